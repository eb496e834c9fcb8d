// The flow-changed step of a blocks-mode run: one step of the instruction at K:PC, through
// the runtime, then the run's fallback and after hooks.
#include "program/blocks_frame.h"

#include "program/runtime.h"

void KvProgramFlowChanged(Interp816 *cpu, KvProgramBlockFrame *frame) {
  if (!cpu || !frame) return;
  uint32_t r = KvProgramStep(cpu);
  if (r == 0) r = frame->fallback(frame->user, cpu);
  if (r == 0) r = 1;
  frame->instructions++;
  frame->keepRunning = frame->after(frame->user, cpu, r) ? 1 : 0;
}
