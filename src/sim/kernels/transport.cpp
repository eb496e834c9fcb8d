// The transport kernel.
//
// Sites with the kernel's own handling (bank 3):
//   $849E $A29A        subroutines whose body the world hook does; the kernel returns
//   $8FF4              the move-one-step subroutine, done by the hook on 480 x 400 and up
//   $B370              the native neighbour step (multi mode only; a decline ends the run)
//   $B325              JSR $907E: the random draw through the math kernels (multi mode only)
//   $B22C $B23B        the traffic value's load and store onto field 4 of the world
//   $B420 $B425        the map-bounds compares against the world's size (480 x 400 and up)
//   $B280 $B28A        the offset tables: X from 0 to 11
//   $B3BB $B3C0 $B3C5 $B3CA  the tile-range tables: X = 0, 2 or 4
#include "sim/kernels/transport.h"

#include "sim/kernels/kernel_services.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/network_steps.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {


// The register holders the sites' code works on: the CPU record (the record forms) or a
// register form's registers, with P packed there.
void set_last(Interp816 *cpu, uint8_t cycles) { cpu->cyclesUsed = cycles; }
void set_last(KvSiteRegs *regs, uint8_t cycles) { regs->last = cycles; }

// The subroutine's return after the hook did its body.
template <class Regs>
void rts(Regs *r, const uint8_t *wram) {
  r->pc = uint16_t(kv_wram_bank0_word(wram, uint32_t(r->sp) + 1) + 1);
  r->sp = uint16_t(r->sp + 2);
  set_last(r, 6);
}

// $8FF4: the move-one-step subroutine on worlds of 480 x 400 and up; below, the run stops.
template <class Regs>
uint32_t move_step_on(KvWorld *world, Regs *r, uint8_t *wram, uint32_t left) {
  if (KvWorldGeometryOf(world).shift < 1 || left < 6) return KV_SITE_STOP;
  KvWorldGuestMoveStep(world, r, wram);  // the run has the world active and K = 3
  rts(r, wram);
  return 6;
}
uint32_t move_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left, bool) {
  return move_step_on(world, cpu, wram, left);
}
// The register form: the step leaves M and X clear, so an 8-bit accumulator (or 8-bit index
// registers) is left to the record form.
uint32_t move_step_regs(KvWorld *world, const Interp816 *, uint8_t *wram, KvSiteRegs *regs, uint32_t left) {
  if (regs->p & 0x30) return KV_SITE_STOP;
  return move_step_on(world, regs, wram, left);
}

// $B325: JSR $907E, the step's random draw, made inside the run through the math kernels; the
// run goes on at the return $B328 instead of ending at the call. Without a draw from the math
// kernels (KV_MATH_REFERENCE, their own switches, guards or budget) this is the plain call, and
// the run ends at $907E.
uint32_t draw(KvWorld *, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
              bool single) {
  return single ? 0 : KvMathCallRawDraw(cpu, wram, rom, rom_size, left);
}

// The compare's width (8-bit accumulator or not) and its flags: C and Z as given, N clear.
bool acc8(const Interp816 *cpu) { return cpu->mf; }
bool acc8(const KvSiteRegs *regs) { return regs->p & 0x20; }
void set_compare(Interp816 *cpu, bool c, bool z) {
  cpu->c = c;
  cpu->z = z;
  cpu->n = 0;
}
void set_compare(KvSiteRegs *regs, bool c, bool z) { regs->p = (regs->p & ~0x83u) | uint32_t(c) | uint32_t(z) << 1; }

// $B420 (column) and $B425 (row): CMP #imm and the BCS after it as one step on worlds of
// 480 x 400 and up, the coordinate rebuilt around the world's anchor as the world hook's
// compare rebuilds it (a byte 128 above the anchor lies above it).
template <class Regs>
uint32_t bounds_on(KvWorld *world, Regs *r, uint32_t left) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  if (g.shift < 1) return 0;  // the game's operands are the world's size
  if (!acc8(r)) return KV_SITE_STOP;
  const bool column = r->pc == 0xB420;
  const int32_t value = KvWorldRebuildByte(r->a & 0xFF, column ? world->cells[4] : world->cells[5]);
  const int32_t bound = int32_t(column ? g.width : g.height);
  const uint8_t c = value < 0 || value >= bound;
  if (left < 2u + c) return KV_SITE_STOP;
  set_compare(r, c, value == bound);
  r->pc = column ? uint16_t(0xB424 + 8 * c) : uint16_t(0xB429 + 3 * c);
  set_last(r, uint8_t(2 + c));
  return 2u + c;
}
uint32_t bounds(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  return bounds_on(world, cpu, left);
}
uint32_t bounds_regs(KvWorld *world, const Interp816 *, uint8_t *, KvSiteRegs *regs, uint32_t left) {
  return bounds_on(world, regs, left);
}

KvKernelPolicy policy(uint16_t pc, uint8_t kind, KvKernelSiteFn native = nullptr) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  p.refuse_outside = 1;
  p.native = native;
  if (kind == KV_POLICY_INDEX_GUARD) {
    p.reg = KV_REG_X;
    p.lo = 0;
    p.hi = 11;
  }
  return p;
}

// The tile-range tables hold three words: X must be 0, 2 or 4.
KvKernelPolicy range_table(uint16_t pc) {
  KvKernelPolicy p = policy(pc, KV_POLICY_INDEX_GUARD);
  p.hi = 4;
  p.clear_bits = 1;
  return p;
}

// The cell read and the block index, which the translated code performs itself.
KvKernelPolicy cell_read(uint16_t pc) {
  KvKernelPolicy p = policy(pc, KV_POLICY_HOOK_SUBROUTINE);
  p.hook_cell_read = &kKvWorldCellReadForm;
  return p;
}
KvKernelPolicy block_index(uint16_t pc) {
  KvKernelPolicy p = policy(pc, KV_POLICY_HOOK_SUBROUTINE);
  p.hook_block_index = &kKvWorldBlockIndexForm;
  return p;
}

// The neighbour site with its register form, which the translated code calls.
KvKernelPolicy neighbour(uint16_t pc) {
  KvKernelPolicy p = policy(pc, KV_POLICY_NATIVE, KvTransportNeighborSite);
  p.native_regs = KvTransportNeighborSiteRegs;
  p.native_regs_stop_ends = 1;
  p.native_grid_step = &kKvTransportNeighborForm;
  p.single_stop = 1;
  return p;
}

// The draw site with its register form, whose one pass the translated code performs itself.
KvKernelPolicy draw_site(uint16_t pc) {
  KvKernelPolicy p = policy(pc, KV_POLICY_NATIVE, draw);
  p.native_regs = KvMathCallRawDrawRegs;
  p.native_regs_fits = KvMathRawDrawCallAt;
  p.native_raw_draw = &kKvMathRawDrawForm;
  return p;
}

// The move-one-step subroutine as move_step_on performs it, for the translated code.
constexpr KvMoveStepForm kMoveStepForm = {.column_byte = 0x0B85, .row_byte = 0x0B86, .min_class = 2, .cost = 6};

// The bounds compares as bounds_on performs them, for the translated code.
constexpr KvBoundsCompareForm kColumnBounds = {.fall = 0xB424, .taken = 0xB42C, .size = 240, .cell = 4, .min_class = 2};
constexpr KvBoundsCompareForm kRowBounds = {.fall = 0xB429, .taken = 0xB42C, .size = 200, .cell = 5, .min_class = 2};

// A site with a register form that changes the flags `flags` of P (see KvKernelPolicy).
KvKernelPolicy with_flags(uint16_t pc, KvKernelSiteFn native, KvKernelSiteRegsFn regs, uint8_t flags) {
  KvKernelPolicy p = policy(pc, KV_POLICY_NATIVE, native);
  p.native_regs = regs;
  p.native_regs_flags = flags;
  return p;
}

// The move-one-step site: its register form gives back N and Z; the translated code performs
// it itself.
KvKernelPolicy move_site(uint16_t pc) {
  KvKernelPolicy p = with_flags(pc, move_step, move_step_regs, 0x82);
  p.native_move_step = &kMoveStepForm;
  return p;
}

// A bounds compare: its register form gives back N, Z and C; the translated code performs
// it itself.
KvKernelPolicy bounds_site(uint16_t pc, const KvBoundsCompareForm &form) {
  KvKernelPolicy p = with_flags(pc, bounds, bounds_regs, 0x83);
  p.native_bounds = &form;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    cell_read(0x849E), block_index(0xA29A),
    move_site(0x8FF4), neighbour(0xB370),
    draw_site(0xB325),
    policy(0xB22C, KV_POLICY_REDIRECT),        policy(0xB23B, KV_POLICY_REDIRECT),
    bounds_site(0xB420, kColumnBounds),        bounds_site(0xB425, kRowBounds),
    policy(0xB280, KV_POLICY_INDEX_GUARD),     policy(0xB28A, KV_POLICY_INDEX_GUARD),
    range_table(0xB3BB),                       range_table(0xB3C0),
    range_table(0xB3C5),                       range_table(0xB3CA),
};

constexpr KvKernelRange kOwned[] = {{0xB1A5, 0xB2BD}, {0xB2D6, 0xB36F}, {0xB3A4, 0xB3E8}, {0xB401, 0xB42E},
                                    {0x849E, 0x849E}, {0x84C3, 0x84C3}, {0x8FF4, 0x8FF4}, {0x9034, 0x9034},
                                    {0xA29A, 0xA29A}, {0xA2B8, 0xA2B8}, {0xB370, 0xB370}};
// The return instructions of the shared subroutines: reached only when a run comes back
// from the guest subroutine.
constexpr KvKernelRange kExtra[] = {{0x84C3, 0x84C3}, {0x9034, 0x9034}, {0xA2B8, 0xA2B8}};
// The routine's entry and the neighbour subroutine's exits ($B3AB: no neighbour, where the
// general path's neighbour step hands the run back).
constexpr uint16_t kEntries[] = {0xB1A5, 0xB3A4, 0xB3AB};
constexpr uint8_t kEntryM[] = {0, 0, 0};

constexpr KvKernelWidth kWidths[] = {
    {0xB231, 1}, {0xB235, 1}, {0xB239, 1}, {0xB420, 1}, {0xB425, 1}, {0xB429, 1}, {0xB42C, 1},
    {0xB1AB, 0}, {0xB1DD, 0}, {0xB1EC, 0}, {0xB1F1, 0}, {0xB1FB, 0}, {0xB211, 0}, {0xB214, 0},
    {0xB219, 0}, {0xB271, 0}, {0xB2AC, 0}, {0xB2BA, 0}, {0xB2DC, 0}, {0xB2E1, 0}, {0xB2F7, 0},
    {0xB306, 0}, {0xB314, 0}, {0xB31E, 0}, {0xB328, 0}, {0xB331, 0}, {0xB34B, 0}, {0xB34E, 0},
    {0xB35C, 0}, {0xB364, 0}, {0xB36C, 0}, {0xB3A4, 0}, {0xB3AB, 0}, {0xB3CF, 0}, {0xB3D4, 0},
    {0xB3DA, 0}, {0xB3E5, 0}, {0xB404, 0}, {0xB407, 0}, {0xB40C, 0}, {0xB411, 0}, {0xB416, 0},
};

// Widths after the calls whose body a hook does: the cell read and the move-one-step leave a
// 16-bit accumulator, the block index an 8-bit one.
constexpr KvKernelCallReturn kCallReturns[] = {{0x849E, 0}, {0x8FF4, 0}, {0xA29A, 1}};

constexpr KvKernelDescriptor kDescriptor = [] {
  KvKernelDescriptor d = KvBank3Descriptor("Transport", KvSwitchName(KvSw("KV_TRANSPORT_REFERENCE")));
  KvKernelList(d.owned, d.owned_count, kOwned);
  KvKernelList(d.entries, d.entry_count, kEntries);
  d.entry_m = kEntryM;
  KvKernelList(d.extra, d.extra_count, kExtra);
  d.single_budget = 12;
  KvKernelList(d.policies, d.policy_count, kPolicies);
  KvKernelList(d.widths, d.width_count, kWidths);
  d.widths_enforced = 1;
  d.expected_sites = 273;
  KvKernelList(d.call_returns, d.call_return_count, kCallReturns);
  d.index16 = 1;
  return d;
}();

KvKernel s_kernel{};

}  // namespace

KV_ENGINE_KERNEL(Transport, kDescriptor, s_kernel)

const KvKernelDescriptor *KvTransportDescriptor(void) { return &kDescriptor; }

KV_ENGINE_KERNEL_BOUND_STEPS(Transport, s_kernel)
