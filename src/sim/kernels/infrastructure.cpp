// The infrastructure kernel.
//
// Sites with the kernel's own handling (bank 3), each performed whole through the world's
// access window opened for the instruction:
//   table reads (LDA/ADC/CMP abs,Y; Y up to 1,023): $A4B3 $A760 $A5A4 $A5BE $A678 $A69E
//     $A5AC $A6A2 $A5C2 $A686 $A559 $A573 $A62A $A650 $A561 $A654 $A577 $A638
//   long loads (the window's bytes, 0 without them): $A514 $A55D $A5A8 $A618 $A62E $A666 $A67C
//   long stores (through the window only): $A4DC $A536 $A57A $A5C5 $A657 $A6A5 $A786
//   JSR $907E (the random draw through the math kernels, multi mode only):
//     $A4A8 $A4BB $A543 $A58E $A5E8 $A755 $A768
//   $A29A  the block-index subroutine, whose body the world hook does; the kernel returns
#include "sim/kernels/infrastructure.h"

#include "sim/world/guest_window.h"
#include "sim/kernels/kernel_services.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

namespace {

constexpr uint32_t kBank3 = 0x18000;  // ROM offset of $03:8000

// The ROM byte at $03:pc, false past the image.
bool rom_byte(const uint8_t *rom, uint32_t rom_size, uint32_t pc, uint8_t *out) {
  if (pc < 0x8000 || pc > 0xFFFF) return false;
  const uint64_t off = uint64_t(kBank3) + pc - 0x8000;
  if (!rom || off >= rom_size) return false;
  *out = rom[off];
  return true;
}

void load(Interp816 *cpu, uint32_t v) {
  if (cpu->mf) {
    cpu->a = uint16_t((cpu->a & 0xFF00) | (v & 0xFF));
    cpu->z = (v & 0xFF) == 0;
    cpu->n = (v >> 7) & 1;
  } else {
    cpu->a = uint16_t(v);
    cpu->z = (v & 0xFFFF) == 0;
    cpu->n = (v >> 15) & 1;
  }
}

// ADC in binary mode (the kernel runs only with d = 0).
void add(Interp816 *cpu, uint32_t v) {
  if (cpu->mf) {
    const uint32_t a = cpu->a & 0xFF, s = a + (v & 0xFF) + cpu->c;
    cpu->v = ((~(a ^ v) & (a ^ s)) >> 7) & 1;
    cpu->c = s > 0xFF;
    load(cpu, s & 0xFF);
  } else {
    const uint32_t a = cpu->a, s = a + (v & 0xFFFF) + cpu->c;
    cpu->v = ((~(a ^ v) & (a ^ s)) >> 15) & 1;
    cpu->c = s > 0xFFFF;
    load(cpu, s & 0xFFFF);
  }
}

void compare(Interp816 *cpu, uint32_t v) {
  const uint32_t mask = cpu->mf ? 0xFF : 0xFFFF, a = cpu->a & mask;
  const uint32_t r = (a - (v & mask)) & mask;
  cpu->c = a >= (v & mask);
  cpu->z = r == 0;
  cpu->n = (r >> (cpu->mf ? 7 : 15)) & 1;
}

uint32_t window_value(const KvWorldGuest &w, bool m) {
  if (!w.data) return 0;
  return m || w.length < 2 ? w.data[0] : uint32_t(w.data[0] | w.data[1] << 8);
}

// ---- the window sites, decoded once per image ------------------------------------------------
//
// Every window site is decoded from the image the kernel was bound to the first time a run
// reaches one after the bind (instruction bytes and the world window's plan), so that a run
// neither reads the instruction again nor has the world decode it.

constexpr uint16_t kFirstSite = 0xA4B3, kLastSite = 0xA786;

struct Site {
  KvWorldGuestSite window;  // the plan, resolved for the world's size on first use
  uint8_t ok;               // the image holds the site (and its operand)
};

struct Sites {
  const uint8_t *rom = nullptr;
  uint32_t rom_size = 0;
  uint32_t generation = 0;
  Site site[kLastSite - kFirstSite + 1];
};
Sites s_sites;

// Forgets every site when the image or the kernels' binding changed since they were made.
__attribute__((noinline)) void sites_for(const uint8_t *rom, uint32_t rom_size) {
  s_sites.rom = rom;
  s_sites.rom_size = rom_size;
  s_sites.generation = KvKernelBindGeneration();
  for (uint32_t i = 0; i <= uint32_t(kLastSite - kFirstSite); ++i) s_sites.site[i].ok = 0;
}

__attribute__((noinline)) void make_site(Site &s, const uint8_t *rom, uint32_t rom_size, uint16_t pc) {
  KvWorldGuestPlan plan;
  s.ok = KvWorldGuestPlanSite(&plan, 3u << 16 | pc, rom, rom_size) ? 1 : 0;
  if (s.ok) KvWorldGuestSiteInit(&s.window, plan);
}

inline Site &site_at(const uint8_t *rom, uint32_t rom_size, uint16_t pc) {
  if (s_sites.rom != rom || s_sites.rom_size != rom_size || s_sites.generation != KvKernelBindGeneration())
    sites_for(rom, rom_size);
  Site &s = s_sites.site[pc - kFirstSite];
  if (!s.ok) make_site(s, rom, rom_size, pc);
  return s;
}

uint32_t table_read(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                    bool) {
  if (cpu->y > 1023 || cpu->pc < kFirstSite || cpu->pc > kLastSite) return KV_SITE_STOP;
  Site &s = site_at(rom, rom_size, cpu->pc);
  if (!s.ok) return KV_SITE_STOP;
  const KvWorldGuestPlan &plan = s.window.plan;
  const uint8_t op = plan.opcode;
  const uint32_t table = plan.operand;
  const bool m = cpu->mf;
  const uint32_t cost = 4 + (m ? 0 : 1) + ((table & 0xFF) + uint32_t(cpu->y) > 255 ? 1 : 0);
  if (left < cost) return KV_SITE_STOP;
  // A table read outside bank $7F (no footprint table here) opens no window: it is not
  // asked for.
  KvWorldGuest w;
  if (cpu->db != 0x7F && !plan.footprint) w.active = 0;
  else KvWorldGuestBeginPlanned(&w, world, cpu, rom, rom_size, plan);
  uint32_t v;
  if (w.active) {
    v = window_value(w, m);
  } else {
    const uint32_t at = table + cpu->y;  // up to $FFFF + 1,023: past the bank is past the table
    uint8_t b0, b1 = 0;
    if (!rom_byte(rom, rom_size, at, &b0) || (!m && !rom_byte(rom, rom_size, at + 1, &b1))) return KV_SITE_STOP;
    v = uint32_t(b0 | b1 << 8);
  }
  switch (op) {
    case 0xB9: load(cpu, v); break;
    case 0x79: add(cpu, v); break;
    case 0xD9: compare(cpu, v); break;
    default: return KV_SITE_STOP;  // not the routine's instruction
  }
  cpu->pc = uint16_t(cpu->pc + 3);
  cpu->cyclesUsed = uint8_t(cost);
  return cost;
}

uint32_t long_access(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                     bool) {
  if (cpu->pc < kFirstSite || cpu->pc > kLastSite) return KV_SITE_STOP;
  Site &s = site_at(rom, rom_size, cpu->pc);
  if (!s.ok) return KV_SITE_STOP;
  const uint8_t op = s.window.plan.opcode;
  const bool m = cpu->mf;
  const uint32_t cost = 6 - (m ? 1 : 0);
  if (left < cost) return KV_SITE_STOP;
  const bool loads = op == 0xAF || op == 0xBF;
  if (!loads && op != 0x8F && op != 0x9F) return KV_SITE_STOP;
  // The window of a resolved site without its record: the bytes themselves.
  if (KvWorldGuestSiteAccess at; KvWorldGuestSiteOpen(world, cpu, rom, rom_size, &s.window, &at)) {
    if (loads) {
      load(cpu, !at.data ? 0 : m ? at.data[0] : uint32_t(at.data[0] | at.data[1] << 8));
    } else if (at.active && at.data) {
      for (uint32_t i = 0; i < 2u - m; ++i) {
        const uint8_t v = uint8_t(cpu->a >> (8 * i));
        if (at.data[i] == v) continue;
        at.data[i] = v;
        if (at.tiles) KvWorldTilesTouch(world, at.tile_offset + i, 1);
      }
    }
    cpu->pc = uint16_t(cpu->pc + 4);
    cpu->cyclesUsed = uint8_t(cost);
    return cost;
  }
  KvWorldGuest w;
  KvWorldGuestBeginSite(&w, world, cpu, rom, rom_size, &s.window);
  if (loads) {
    load(cpu, window_value(w, m));
  } else {
    KvWorldGuestWrite(&w, w.base, uint8_t(cpu->a));
    if (!m) KvWorldGuestWrite(&w, w.base + 1, uint8_t(cpu->a >> 8));
  }
  cpu->pc = uint16_t(cpu->pc + 4);
  cpu->cyclesUsed = uint8_t(cost);
  return cost;
}

// JSR $907E, a random draw, made inside the run through the math kernels; the run goes on at
// the return instead of ending at the call. Without a draw from the math kernels (their
// switches, guards or budget) this is the plain call, and the run ends at $907E.
uint32_t draw(KvWorld *, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
              bool single) {
  return single ? 0 : KvMathCallRawDraw(cpu, wram, rom, rom_size, left);
}

KvKernelPolicy native(uint16_t pc, KvKernelSiteFn fn) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = KV_POLICY_NATIVE;
  p.native = fn;
  // A table read with DB = 3 (never $7F) at a site without a footprint table (none of these
  // has one) reads the image's bank 3 as the instruction does, for Y up to 1,023 and a table
  // word that ends inside the bank: the engine's threaded run performs it itself.
  if (fn == table_read) {
    p.plain_read = 1;
    p.hi = 1023;
  }
  // A long access is the window's (its resolved form, else the general window).
  if (fn == long_access) p.window_long = 1;
  // The draw in its register form where the translated code calls it, whose one pass the
  // code performs itself.
  if (fn == draw) {
    p.native_regs = KvMathCallRawDrawRegs;
    p.native_regs_fits = KvMathRawDrawCallAt;
    p.native_raw_draw = &kKvMathRawDrawForm;
  }
  return p;
}

// A subroutine whose body the world hook does (with the world active, at every class); the
// kernel performs its RTS, and the run goes on at the return. The block index, which the
// translated code performs itself.
KvKernelPolicy hook_subroutine(uint16_t pc) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = KV_POLICY_HOOK_SUBROUTINE;
  p.refuse_outside = 1;
  p.hook_block_index = &kKvWorldBlockIndexForm;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    native(0xA4B3, table_read),  native(0xA760, table_read),  native(0xA5A4, table_read),
    native(0xA5BE, table_read),  native(0xA678, table_read),  native(0xA69E, table_read),
    native(0xA5AC, table_read),  native(0xA6A2, table_read),  native(0xA5C2, table_read),
    native(0xA686, table_read),  native(0xA559, table_read),  native(0xA573, table_read),
    native(0xA62A, table_read),  native(0xA650, table_read),  native(0xA561, table_read),
    native(0xA654, table_read),  native(0xA577, table_read),  native(0xA638, table_read),
    native(0xA514, long_access), native(0xA55D, long_access), native(0xA5A8, long_access),
    native(0xA618, long_access), native(0xA62E, long_access), native(0xA666, long_access),
    native(0xA67C, long_access), native(0xA4DC, long_access), native(0xA536, long_access),
    native(0xA57A, long_access), native(0xA5C5, long_access), native(0xA657, long_access),
    native(0xA6A5, long_access), native(0xA786, long_access),
    native(0xA4A8, draw),        native(0xA4BB, draw),        native(0xA543, draw),
    native(0xA58E, draw),        native(0xA5E8, draw),        native(0xA755, draw),
    native(0xA768, draw),
    hook_subroutine(0xA29A),
};

constexpr KvKernelRange kOwned[] = {{0xA493, 0xA6B7}, {0xA70C, 0xA7DF}};
// The shared block-index subroutine and its return: decoded for the routines' runs, which reach
// them through their JSR, and not owned (the dispatcher gives $A29A to the Transport kernel).
constexpr KvKernelRange kExtra[] = {{0xA29A, 0xA29A}, {0xA2B8, 0xA2B8}};
constexpr uint16_t kEntries[] = {0xA493, 0xA503, 0xA53B, 0xA5D6, 0xA70C, 0xA73D, 0xA78B, 0xA7DA};
constexpr uint8_t kEntryM[] = {0, 0, 0, 0, 0, 0, 0, 0};

constexpr KvKernelWidth kWidths[] = {
    {0xA518, 1}, {0xA51F, 1}, {0xA722, 1}, {0xA730, 1}, {0xA7D2, 1},
    {0xA49B, 0}, {0xA4A3, 0}, {0xA4AB, 0}, {0xA4B6, 0}, {0xA4BE, 0}, {0xA4C9, 0}, {0xA4CC, 0}, {0xA4D1, 0},
    {0xA4D6, 0}, {0xA4E4, 0}, {0xA4E7, 0}, {0xA4F0, 0}, {0xA4FE, 0}, {0xA530, 0}, {0xA53E, 0}, {0xA546, 0},
    {0xA54E, 0}, {0xA585, 0}, {0xA589, 0}, {0xA591, 0}, {0xA599, 0}, {0xA5D2, 0}, {0xA5DB, 0}, {0xA5E3, 0},
    {0xA5EB, 0}, {0xA5F3, 0}, {0xA5F6, 0}, {0xA5FB, 0}, {0xA603, 0}, {0xA606, 0}, {0xA60B, 0}, {0xA61C, 0},
    {0xA61F, 0}, {0xA632, 0}, {0xA63B, 0}, {0xA66A, 0}, {0xA66D, 0}, {0xA680, 0}, {0xA689, 0}, {0xA6B0, 0},
    {0xA6B4, 0}, {0xA712, 0}, {0xA738, 0}, {0xA750, 0}, {0xA758, 0}, {0xA763, 0}, {0xA76B, 0}, {0xA776, 0},
    {0xA77B, 0}, {0xA780, 0}, {0xA794, 0}, {0xA799, 0}, {0xA7A1, 0}, {0xA7A6, 0}, {0xA7AF, 0}, {0xA7B5, 0},
    {0xA7BE, 0}, {0xA7C4, 0}, {0xA7CA, 0},
};

// The block-index subroutine (done by the world hook) returns with an 8-bit accumulator.
constexpr KvKernelCallReturn kCallReturns[] = {{0xA29A, 1}};

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Infrastructure", KvSwitchName(KvSw("KV_INFRASTRUCTURE_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.single_budget = 12;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.widths_enforced = 1;
  d.expected_sites = 320 + 2;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  d.index16 = 1;
  return d;
}();

KvKernel s_kernel{};

}  // namespace

KV_ENGINE_KERNEL(Infrastructure, kDescriptor, s_kernel)

const KvKernelDescriptor *KvInfrastructureDescriptor(void) { return &kDescriptor; }

KV_ENGINE_KERNEL_BOUND_STEPS(Infrastructure, s_kernel)

bool KvInfrastructureReference(void) {
  static const bool off = KvKernelSwitchedOff(kDescriptor);
  return off;
}
