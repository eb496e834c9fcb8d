// Kernel dispatcher.
#include "sim/kernel_dispatch.h"

#include <cstdio>

#include "program/runtime.h"
#include "sim/guest_runtime.h"
#include "sim/kernels/engine.h"
#include "sim/kernels/kernel_services.h"
#include "sim/world_hook.h"
#include "snes/env_switch.h"

namespace {

constexpr uint32_t kRomSize = 524288;

struct Stretch {
  uint16_t start, stop;
};
constexpr Stretch kStretches[] = {{0x9C77, 0x9CB0}, {0x9CDF, 0x9DC9}, {0x9EB0, 0x9F47}, {0xA040, 0xA09F},
                                  {0xA0C6, 0xA125}};

bool spatial_continuation_enabled() {
  return !KV_ENV_SWITCH("KV_SPATIAL_CONTINUATION_REFERENCE", KvEnvKind::OnePrefix);
}

uint16_t rd16(const uint8_t *wram, uint32_t at) { return uint16_t(wram[at & 0x1FFFF] | wram[(at + 1) & 0x1FFFF] << 8); }

bool cpu_ready(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->nmiWanted &&
         (!cpu->irqWanted || cpu->i);
}

// Layout diagnostics, each kind a limited number of lines.
void layout(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, uint32_t rom_size, uint32_t budget) {
  if (!KV_ENV_SWITCH("KV_KERNEL_LAYOUT", KvEnvKind::OnePrefix) || cpu->k != 3) return;
  static int crime = 16, kernel = 24, diffusion = 12, field = 12;
  const uint16_t pc = cpu->pc, D = cpu->dp;
  const unsigned p = interp816_getFlags(cpu);
  if ((pc == 0x9F47 || pc == 0x9EB0) && crime > 0) {
    --crime;
    std::fprintf(stderr, "[crime layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, rd16(wram, D + 8u),
                 rd16(wram, D + 10u), p);
  } else if ((pc == 0x9C3B || pc == 0x9CDF || pc == 0x9D30) && kernel > 0) {
    --kernel;
    std::fprintf(stderr, "[kernel layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, rd16(wram, D + 8u),
                 rd16(wram, D + 10u), p);
  } else if ((pc == 0xA09F || pc == 0xA040) && diffusion > 0) {
    --diffusion;
    std::fprintf(stderr,
                 "[diffusion layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d rom=%zu budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, size_t(rom_size), budget, rd16(wram, D),
                 rd16(wram, D + 2u), p);
  } else if (pc == 0xB676 && field > 0) {
    --field;
    std::fprintf(stderr, "[field layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d budget=%u index=%u/%u flags=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, budget, cpu->x, world->field_index, p);
  }
}

// The per-PC choice among the stage kernels and native stages. The built kernels are the
// engine's registered descriptors, consulted in their registration order.
uint32_t native_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (KvKernel *k = KvKernelFind(3, cpu->pc)) return KvKernelStep(k, world, cpu, wram, rom, kRomSize, budget);
  return 0;
}

bool in_stretch_continuation(uint16_t pc) {
  return pc == 0x9D30 || (pc >= 0xA040 && pc <= 0xA09B) || (pc >= 0xA0C6 && pc <= 0xA121) || KvKernelFind(3, pc);
}

uint32_t run_stretch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                     uint16_t stop) {
  KvKernelFrame frame{world, cpu, wram, rom, KvWorldGuest{}};
  void *const saved_user = cpu->user;
  const Interp816Read saved_read = cpu->read;
  const Interp816Write saved_write = cpu->write;
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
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
    if (spatial_continuation_enabled() && cpu_ready(cpu) && !cpu->waiting && !cpu->stopped &&
        in_stretch_continuation(pc))
      r = native_kernel(world, cpu, wram, rom, budget - sum);
    if (!r && ((pc == 0x9DCA && budget - sum > 192) || ((pc == 0xA04A || pc == 0xA0D0) && budget - sum > 160)))
      r = KvWorldGuestFastStep(world, cpu, wram, rom, kRomSize);
    if (!r) {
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

bool preconditions(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size, uint32_t budget) {
  return world && cpu && wram && rom && rom_size == kRomSize && budget && cpu_ready(cpu);
}

}  // namespace

uint8_t kernel_read(void *user, uint32_t a) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&f->window, a, &v)) return v;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) return f->wram[a - 0x7E0000];
  if (a & 0x8000) return f->rom[(bank & 0x0F) * 0x8000 + (a & 0x7FFF)];
  return f->wram[a & 0xFFFF];
}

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

uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget) {
  if (world && cpu && wram) layout(world, cpu, wram, rom_size, budget);
  if (!preconditions(world, cpu, wram, rom, rom_size, budget)) return 0;
  if (world->active != 1) {
    // Postpass and Sweep run without an active world: a registered kernel that does not
    // need one may still take the PC.
    KvKernel *k = KvKernelFind(3, cpu->pc);
    return k && !k->descriptor->needs_active_world ? KvKernelStep(k, world, cpu, wram, rom, rom_size, budget) : 0;
  }
  if (uint32_t r = native_kernel(world, cpu, wram, rom, budget)) return r;
  for (const Stretch &s : kStretches)
    if (cpu->pc == s.start) return run_stretch(world, cpu, wram, rom, budget, s.stop);
  return 0;
}

uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget) {
  uint32_t r = KvWorldGuestKernelStep(world, cpu, wram, rom, rom_size, budget);
  if (!r) return 0;
  while (r + 32 < budget) {
    if (cpu->k == 3 && (cpu->pc == 0xA02F || cpu->pc == 0xA0B5 || cpu->pc == 0xA14D || cpu->pc == 0xA1CC)) return r;
    if (!cpu_ready(cpu) || cpu->waiting || cpu->stopped) return r;
    const uint32_t n = native_kernel(world, cpu, wram, rom, budget - r);
    if (!n) return r;
    r += n;
  }
  return r;
}

uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size) {
  if (!world || !cpu || !wram || !rom || rom_size != kRomSize || cpu->nmiWanted || (cpu->irqWanted && !cpu->i))
    return 0;
  if (cpu->k == 1 || cpu->k == 3) {
    KvKernel *k = KvKernelFind(cpu->k, cpu->pc);
    if (k && (world->active == 1 || !k->descriptor->needs_active_world))
      return KvKernelInstructionStep(k, world, cpu, wram, rom, rom_size);
  }
  return 0;
}
