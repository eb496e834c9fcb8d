// The SA-1's step service (KvProgramSa1Step) through the one 65816 executor.
#include "program/sa1_step.h"

#include "program/exec816.h"
#include "snes/coproc/sa1.h"

// Each call runs the first case that applies, in the order NMI, stopped, unmasked IRQ, waiting,
// plain instruction, so a stopped CPU idles for one cycle whatever is pending.
uint32_t KvProgramSa1Step(Interp816 *cpu) {
  const uint32_t savedPc = g_interp816_cur_pc;
  uint32_t cycles;
  if (cpu->nmiWanted) {
    if (cpu->stopped) {
      cycles = 1;  // the NMI stays pending
    } else {
      cpu->waiting = 0;
      cpu->nmiWanted = 0;
      cycles = kv_exec_interrupt(cpu, 0xFFEA);
    }
  } else if (cpu->stopped) {
    cycles = 1;
  } else if (cpu->irqWanted && !cpu->i) {
    cpu->waiting = 0;
    cycles = kv_exec_interrupt(cpu, 0xFFEE);
  } else if (cpu->waiting && !cpu->irqWanted) {
    cycles = 1;
  } else {
    // With waiting set, this is reached only on a masked IRQ: execution resumes without an
    // interrupt entry.
    cpu->waiting = 0;
    cycles = kv_exec_any(cpu);
  }
  cpu->irqWanted = 0;
  g_interp816_cur_pc = savedPc;
  return cycles;
}

void KvProgramInstallSa1Step(void) { sa1_set_step_service(KvProgramSa1Step); }
