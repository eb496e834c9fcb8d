// The routine stretches that no native code covers and the dispatcher's own bus: a stretch runs
// through the translated program with the world's accesses going through the guest window and
// the per-instruction world hook, offering each step to the choice where the spatial
// continuation may take it.
#include "sim/routing/dispatch_internal.h"

#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"

namespace kv_dispatch_detail {

bool spatial_continuation_enabled() { return !KvSpatialContinuationReference(); }

// Asks the owner table about the PC, so run_stretch calls know_owners first. Both address ranges
// end four bytes short of a stretch's stop: 0xA09B before 0xA09F, 0xA121 before 0xA125.
bool in_stretch_continuation(uint16_t pc) {
  return owned(KV_KERNEL_LAND, pc) || owned(KV_KERNEL_TRANSPORT, pc) || pc == 0x9D30 || (pc >= 0xA040 && pc <= 0xA09B) ||
         (pc >= 0xA0C6 && pc <= 0xA121);
}

// Returns the cycles spent, 0 when the PC already stands at `stop`. A new pass starts only with
// more than 12 cycles left, so `budget - sum` cannot wrap below zero.
uint32_t run_stretch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                     uint16_t stop) {
  KvKernelFrame frame{world, cpu, wram, rom, KvWorldGuest{}};
  void *const saved_user = cpu->user;
  const Interp816Read saved_read = cpu->read;
  const Interp816Write saved_write = cpu->write;
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
  // The frame lives on this call's stack, so the CPU's own user pointer and handlers must be back
  // in place before returning.
  cpu->user = &frame;
  cpu->read = kernel_read;
  cpu->write = kernel_write;
  cpu->readWord = nullptr;
  cpu->writeWord = nullptr;
  uint32_t sum = 0;
  do {
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc == stop) break;
    uint32_t r = 0;
    const uint16_t pc = cpu->pc;
    know_owners(pc);
    if (spatial_continuation_enabled() && cpu_ready(cpu) && !cpu->waiting && !cpu->stopped &&
        in_stretch_continuation(pc))
      r = native_kernel(world, cpu, wram, rom, budget - sum);
    // The margins are strict: at 0xA04A with budget 200 and 40 spent, 160 remain and the
    // translated step runs instead.
    if (!r && ((pc == 0x9DCA && budget - sum > 192) || ((pc == 0xA04A || pc == 0xA0D0) && budget - sum > 160)))
      r = KvWorldGuestFastStep(world, cpu, wram, rom, kRomSize);
    if (!r) {
      // The window is open for one translated instruction only and emptied afterwards; while open,
      // it gets first refusal of each access.
      KvWorldGuestBeginPrepared(&frame.window, world, cpu, rom, kRomSize);
      r = KvProgramStep(cpu);
      if (!r) {
        if (cpu->k == 3) KvWorldGuestInterpreterCount(cpu->pc);
        r = KvProgramExecute(cpu);
      }
      frame.window = KvWorldGuest{};
    }
    sum += r;
  } while (cpu->pc != stop && sum + 12 < budget);
  cpu->user = saved_user;
  cpu->read = saved_read;
  cpu->write = saved_write;
  cpu->readWord = saved_rw;
  cpu->writeWord = saved_ww;
  return sum;
}

}  // namespace kv_dispatch_detail

uint8_t kernel_read(void *user, uint32_t a) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&f->window, a, &v)) return v;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) return f->wram[a - 0x7E0000];
  // Each bank's upper half is a 32 KiB ROM page: 0x03A040 reads offset 3 * 0x8000 + 0x2040 =
  // 0x1A040. Masking the bank to four bits keeps the offset below kRomSize.
  if (a & 0x8000) return f->rom[(bank & 0x0F) * 0x8000 + (a & 0x7FFF)];
  return f->wram[a & 0xFFFF];
}

// Decodes addresses as kernel_read does, except that a write to the ROM half which the window
// declines is dropped.
void kernel_write(void *user, uint32_t a, uint8_t v) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  if (KvWorldGuestWrite(&f->window, a, v)) return;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) {
    f->wram[a - 0x7E0000] = v;
  } else if (!(a & 0x8000)) {
    f->wram[a & 0xFFFF] = v;
  }
}
