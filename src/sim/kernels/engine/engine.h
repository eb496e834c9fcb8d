// The stage-kernel engine: one table-driven core that runs a fixed stretch of the game's
// 65816 code natively under a per-kernel descriptor and per-site policies, charging every
// instruction the cycles of the translated handler (it executes through the executor's
// own instruction bodies) and adding what a kernel adds: world redirections, world hooks,
// native stage offers, index guards, width requirements, the budget and the exits.
//
// A kernel is bound to a ROM image once: a static pass from the routine's entries decodes
// every instruction site and the accumulator width the routine has there (following REP
// and SEP along the flow). When that decode disagrees with the sites and widths the
// descriptor expects (another image, a wrong table) the kernel is disabled and declines
// every call, which is always correct: the game's code then runs.
//
// Contract of a run: the result is the guest cycles spent; 0 means nothing ran and
// nothing changed. An instruction that cannot be taken (guard, width, budget, no block, an
// access outside work RAM, the ROM and the world) ends the run with the CPU record at that
// instruction and nothing of it performed: no such access reaches the machine's bus. A
// native stage offered the rest of the budget must not report more (asserted in debug
// builds); the run ends once the budget is spent, and never runs past it.
//
// The three tiers, lowest first, each held equal to the executor by a differential test and
// each with a switch that leaves its work to the one below, and the tier choice above them:
//   1. the general path (engine.h, engine.cpp): the kernel's record and descriptor, the
//      engine's bus in front of the record's callbacks (engine_internal.h), one instruction
//      performed through the executor's own body (KvKernelPerformOne, KvKernelPerformWindow)
//      and the owned ranges.
//   2. the pre-decoded engine (engine_predecoded.h; engine_decode.cpp makes its records at
//      bind, engine_predecoded.cpp runs them): threaded handlers over one record per site,
//      the long way (engine_predecoded_long.cpp) for a record the handlers do not take.
//      KvKernelSetPredecoded(false) leaves every site to the general loop.
//   3. the translator (engine_translate.h, engine_translate*.cpp): straight stretches of the
//      records made host code at bind. KV_KERNEL_TRANSLATE=0 (KvKernelSetTranslated) leaves
//      them to tier 2; where asmjit or x86-64 is missing it is not built.
//   Between tiers 1 and 2 lies the translated code's record as the runs enter it (engine_code.h,
//   engine_code.cpp): a run's record, a stretch's registers and entries, what the code keeps
//   for a world, the switch and the counters. Tier 2 enters stretches through it; tier 3 makes
//   the code and fills it.
//   the tier choice (engine_run.h, engine_run.cpp), above the three: the bind, the steps and
//      the general loop, which performs an instruction on tier 1's bus, through the fast
//      path of the plain instructions or the executor's own body, when nothing above takes it.
// Where each hands over to the next:
//   - KvKernelBind (engine_run.cpp) runs the static pass, then kv_kernel_predecode and, when
//     the records stand, kv_kernel_translate; kv_kernel_lean_refresh (the translator's) keeps
//     the lean entry's image.
//   - A step (KvKernelStep, KvKernelStepChecked; engine_run.cpp section 5) first tries the
//     lean way: straight into the translated stretch at the PC (lean_entry, lean_run). Else
//     the whole way (run): the guards, the translated code's entry (kv_kernel_enter_translated,
//     the translator's, engine_translate_run.cpp), then the general loop (run_general).
//   - The general loop hands every site with a record to the threaded run first
//     (kv_kernel_run_predecoded); the threaded run's top enters a translated stretch where
//     one starts and its most cycles fit (kv_jit_enter), and takes the records one by one
//     where not. Translated code that meets what it leaves to the engine returns at that
//     site; the threaded run ends with Stop, HookDone (the general loop performs the hook's
//     return) or General (the general loop performs the instruction itself).
// Each hand-over is a direct call in the hot loop but the one into translated code, which is
// the code's own pointer (KvKernelCode::enter). Each tier includes only what lies below it:
// the tier choice the three tiers, the translator the records (engine_predecoded.h) and the
// code's record, the pre-decoded engine the code's record, the general path none of them.
// The bind and the release free the code before the records it stands on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/guest_window.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

enum KvKernelPolicyKind : uint8_t {
  KV_POLICY_WIDTH = 1,        // the routine's own m is required at this site
  KV_POLICY_HOOK_BEFORE,      // the world hook runs first, then the instruction at the PC it leaves
  KV_POLICY_HOOK_FUSED,       // the hook performs this compare (charged 0); the next instruction runs with it
  KV_POLICY_HOOK_SUBROUTINE,  // the hook does a subroutine's body; the kernel performs its RTS (6 cycles)
  KV_POLICY_STAGE_OFFER,      // a native stage is offered the remaining budget (multi mode, active world)
  KV_POLICY_REDIRECT,         // bank-$7F access through the guest window onto the world
  KV_POLICY_INDEX_GUARD,      // a register must lie within [lo, hi]
  KV_POLICY_NATIVE,           // the kernel's own code for this site (see KvKernelSiteFn)
  KV_POLICY_KERNEL_SITE,      // the kernel's own code takes this site: a run ends before it,
                              // unless the run starts there (then it runs as a plain instruction)
};

enum KvKernelRegister : uint8_t { KV_REG_A, KV_REG_X, KV_REG_Y };

// The stage and site function types (KvKernelStageFn, KV_SITE_STOP) are the contract's.
// A kernel's own entry conditions beyond the descriptor's, tested before anything runs
// (the CPU record still holds the caller's callbacks).
typedef bool (*KvKernelEntryFn)(const KvWorld *world, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size);
typedef uint32_t (*KvKernelSiteFn)(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                   uint32_t rom_size, uint32_t left, bool single);

// A native site that is the move-one-step subroutine, described for translated code to
// perform it itself: from the cell whose column and row bytes lie at `column_byte` and
// `row_byte` in work RAM (rebuilt around the world's current cell, cells[4] and cells[5], as
// KvWorldRebuildByte does), one cell in direction A's low byte (0 to 3: row - 1, column + 1,
// row + 1, column - 1) where the direction is below 4 and that cell lies inside the world,
// which becomes the world's current cell. Its effects, in this order: the bytes of the cell
// (the new one where it moved, else the rebuilt old one) written back; X and Y those bytes;
// A = 1 where it moved, else 0; Z clear where it moved, else set, N clear, C and V kept; M
// and X clear; then the return from what S + 1 holds (PC = that word + 1, S + 2), last
// cycles 6, for `cost` cycles. Only on worlds of class `min_class` and up and where `cost`
// cycles are left, and only at a 16-bit accumulator: elsewhere the site's native decides.
struct KvMoveStepForm {
  uint16_t column_byte, row_byte;
  uint8_t min_class;
  uint32_t cost;
};

// A native site that is an 8-bit compare of a coordinate with the world's size and the BCS
// after it, described for translated code to perform itself: the coordinate is A's low byte
// rebuilt around the world's current cell's column (`cell` 4) or row (5) as KvWorldRebuildByte
// does; C set where it lies outside 0 .. bound - 1 (bound = `size` << (class
// - 1)), Z set where it equals the bound, N clear, V kept; then on at `fall` for 2 cycles, or
// at `taken` for 3 where C is set, the last cycles the same. On worlds of class `min_class`
// and up and at an 8-bit accumulator only; below that class the site's own compare is
// performed, and where the cycles are not left the site's native decides.
struct KvBoundsCompareForm {
  uint16_t fall, taken, size;
  uint8_t cell, min_class;
};

struct KvKernelPolicy {
  uint16_t pc;
  uint8_t kind;
  uint8_t min_class;       // hooks and redirects act from this size class up (0 = every class)
  uint8_t reg;             // index guard: the register
  uint8_t refuse_outside;  // redirect: an access outside the world refuses (else reads 0, drops writes)
  uint8_t end_after;       // stage offer: a taken stage ends the call
  uint8_t clear_bits;      // index guard: bits the register must have clear (a table of words: 1)
  uint32_t lo, hi;         // index guard bounds
  KvKernelStageFn stage;   // stage offer
  KvKernelSiteFn native;   // native site
  // Native site: an absolute,Y read of the routine's own bank (LDA, ADC or CMP) whose native
  // performs exactly that instruction whenever the data bank is the routine's, Y is at most
  // `hi` and the operand stays inside the bank (else it ends the run). The threaded run then
  // performs the instruction itself; anything else still calls the native.
  uint8_t plain_read = 0;
  // Native site: a long load or store (LDA/STA long or long,X) whose native performs exactly
  // the access through the world window's resolved site (KvWorldGuestSiteOpen, the general
  // window where the site has no resolved form), for 6 - m cycles when that many are left
  // (else it ends the run). The translated code then performs the access of a resolved form
  // itself and calls the native for anything else.
  uint8_t window_long = 0;
  // Native site: the same code in its register form (KvKernelSiteRegsFn), which the translated
  // code calls with its registers instead of the CPU record (null: none, it calls `native`).
  KvKernelSiteRegsFn native_regs = nullptr;
  // Native site with a register form: whether the form stands for the site on the image bound
  // (null: on every image); where it does not, the translated code calls `native`.
  bool (*native_regs_fits)(const uint8_t *rom, uint32_t rom_size, uint16_t pc) = nullptr;
  // Native site with a register form: the flags of P it sets (N, V, Z and C as P holds them;
  // N and Z go together) wherever it performs something, never reading them: the translated
  // code passes them clear and takes them from the form's P after a call that performed
  // (0: the form leaves P as it came in).
  uint8_t native_regs_flags = 0;
  // Native site that is a step on the world's grid (KvGridStepForm): the translated code
  // performs it itself where the form is enabled at bind (null: it calls the native).
  const KvGridStepForm *native_grid_step = nullptr;
  // World hook doing a subroutine's body that is a read of one cell (KvCellReadForm, whose
  // `site` is this policy's PC): the translated code performs it itself where the form is
  // enabled at bind (null: it calls the hook).
  const KvCellReadForm *hook_cell_read = nullptr;
  // World hook doing a subroutine's body that is the 2 x 2 block index (KvBlockIndexForm,
  // whose `site` is this policy's PC): likewise.
  const KvBlockIndexForm *hook_block_index = nullptr;
  // Native site that is the move-one-step subroutine (KvMoveStepForm): the translated code
  // performs it itself at a 16-bit accumulator (null: it calls the native).
  const KvMoveStepForm *native_move_step = nullptr;
  // Native site that is a compare with the world's size and its branch
  // (KvBoundsCompareForm): the translated code performs it itself at an 8-bit accumulator
  // (null: it calls the native).
  const KvBoundsCompareForm *native_bounds = nullptr;
  // Native site with a register form that is the raw random routine's call (KvRawDrawForm):
  // the translated code performs it itself where the form is enabled at bind and the register
  // form fits the image (null: it calls the register form).
  const KvRawDrawForm *native_raw_draw = nullptr;
  // Native site with a register form that answers KV_SITE_STOP exactly where the site's code
  // ends the run: the translated code ends the run there itself instead of leaving the site to
  // that code, which would only give the same answer.
  uint8_t native_regs_stop_ends = 0;
  // Native site: the native ends the run at once in single-instruction mode (KV_SITE_STOP),
  // so that a single step there takes nothing: the step declines before it sets up a run.
  uint8_t single_stop = 0;
};

struct KvKernelRange {
  uint16_t first, last;
};

struct KvKernelWidth {
  uint16_t pc;
  uint8_t m;
};

// The accumulator width a called subroutine returns with, where it is not the width of the
// call (a subroutine that changes it, or one whose body a world hook does).
struct KvKernelCallReturn {
  uint16_t target;
  uint8_t m;
};

struct KvKernelDescriptor {
  const char *name;
  uint8_t bank;                 // K of the routine (DB must equal it too unless db_any)
  uint8_t db_any;
  uint8_t needs_active_world;
  uint8_t loop_form;            // re-test e, d and the stack window at every dispatch
  const char *reference_switch; // a listed switch (KvSwitchName(KvSw(...))): "1..." turns the kernel off; may be null
  const KvKernelRange *owned;   // PC ranges owned (Owns)
  size_t owned_count;
  const uint16_t *entries;      // routine entries for the static pass, with their m
  const uint8_t *entry_m;
  size_t entry_count;
  const KvKernelRange *extra;   // further blocks reachable only inside a call (shared subroutines)
  size_t extra_count;
  uint16_t d_min, d_max, sp_min, sp_max;
  uint32_t single_budget;       // budget of the single-instruction step (0xFFFFFFFF unlimited)
  const KvKernelPolicy *policies;
  size_t policy_count;
  const KvKernelWidth *widths;  // the widths the routine must have at listed sites
  size_t width_count;
  uint32_t expected_sites;      // instruction sites the static pass must find (0: not checked)
  uint8_t math_registers;       // 1: the multiplier and divider ($4202-$4206, $4214-$4217 of the
                                // system banks) go through the record's callbacks; any other
                                // access outside work RAM, the ROM and the world ends the run
  uint8_t widths_enforced;      // every site of the width list requires its m at run time
  const KvKernelCallReturn *call_returns;  // for the static pass
  size_t call_return_count;
  KvKernelEntryFn entry;        // further entry conditions (may be null)
  uint8_t index16;              // 1: a run begins only with 16-bit index registers (x = 0), which
                                // the run's own guards test (no entry function is needed for it)
};

// The bit of KvKernel::flags that marks a KV_POLICY_KERNEL_SITE (one load at every dispatch).
inline constexpr uint8_t KV_KERNEL_FLAG_OWN_SITE = 0x80;

// A descriptor bound to a ROM image.
struct KvKernel {
  const KvKernelDescriptor *descriptor;
  bool enabled;
  int reference;              // cached switch: 0 not read yet, 1 unset, 2 set (kernel off)
  uint32_t sites;             // decoded instruction sites
  // Per PC of the bank, from the bind: bit 0 a block starts here, bit 1 m known,
  // bit 2 the known m, bit 3 has a policy, bit 4 the m is required, bit 5 an accumulator
  // immediate, bit 6 owned, bit 7 (KV_KERNEL_FLAG_OWN_SITE) the policy is
  // KV_POLICY_KERNEL_SITE; policy index in `policy`.
  uint8_t *flags;             // 65,536 entries
  uint16_t *policy;           // 65,536 entries (index into the descriptor's policies)
  uint8_t *opcode;            // 65,536 entries
  const uint8_t *rom;         // the image of the last successful bind (for kernels that take none)
  uint32_t rom_size;          // its length (0: no successful bind)
  // The sites pre-decoded at bind (engine_predecoded.h): `site` maps a PC to its record in
  // `ops` (0: none). Used only on the image they were decoded from.
  struct KvKernelOp *ops;
  uint16_t *site;             // 65,536 entries
  // The records' straight stretches translated to host code at bind (engine_translate.h;
  // null: none, the threaded engine runs every record).
  struct KvKernelCode *code;
  // The image the lean entry may take, and its length: `rom` and `rom_size` only where every
  // guard that changes with the bind alone holds (translated, enabled, its reference switch
  // read and unset, no entry test of its own, an active world needed and DB the routine's
  // bank); null and 0 otherwise. Kept by kv_kernel_lean_refresh at every writer of those
  // fields, so the entry tests one pair.
  const uint8_t *lean_rom;
  uint32_t lean_rom_size;
  // What the lean entry tests the CPU record against, from the descriptor (kept with the
  // image): K and DB as one word (the bank in both bytes), D and S as their bounds' low end
  // and span (one unsigned compare each), the code's entries by record.
  uint16_t lean_bank;
  uint32_t lean_d_min, lean_d_span, lean_s_min, lean_s_span;
  const struct KvKernelEntry *lean_entries;
};

// ---- Descriptor defaults ------------------------------------------------------------------

// A list of a descriptor and its count, set from one array.
template <class T, size_t N>
constexpr void KvKernelList(const T *&list, size_t &count, const T (&array)[N]) {
  list = array;
  count = N;
}

// A bank-$03 stage kernel's descriptor with what the simulation's routines share: an active
// world, the loop form, the direct page within $0020-$1FC0, the stack within $0100-$1FFD and
// an unlimited single-instruction step. The kernel's file adds its lists and what differs.
constexpr KvKernelDescriptor KvBank3Descriptor(const char *name, const char *reference_switch) {
  KvKernelDescriptor d{};
  d.name = name;
  d.bank = 3;
  d.needs_active_world = 1;
  d.loop_form = 1;
  d.reference_switch = reference_switch;
  d.d_min = 0x0020;
  d.d_max = 0x1FC0;
  d.sp_min = 0x0100;
  d.sp_max = 0x1FFD;
  d.single_budget = 0xFFFFFFFFu;
  return d;
}

// Counts every bind and release: whatever follows the kernels' binding is kept with the
// generation it was made at. Read inline, as the dispatcher asks at every step.
extern uint32_t kv_kernel_bind_generation;
inline uint32_t KvKernelBindGeneration(void) { return kv_kernel_bind_generation; }

bool KvKernelOwns(const KvKernel *kernel, uint16_t pc);
// Whether a PC lies in the descriptor's owned ranges (bound or not).
bool KvKernelDescriptorOwns(const KvKernelDescriptor *descriptor, uint16_t pc);

// One instruction at K:PC through the executor's bodies on the kernel memory map (work
// RAM for banks $7E/$7F and the low 8 KiB, the ROM image; a null ROM reads the ROM area
// through the record's read callback), performed only when its cycles fit `left`. Returns
// its cycles, or 0 with nothing changed (also for an opcode the kernels never take: BRK,
// COP, RTI, WAI, STP, XCE, PLB, block moves, and for an instruction that reaches any other
// address, which is not made).
uint32_t KvKernelPerformOne(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left);
// The same with `window` offered every access first (its data written only when the
// instruction is performed), so a kernel's own site can redirect an operand or a map or
// field access onto the world exactly as the guest window does for the translated program.
uint32_t KvKernelPerformWindow(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                               const KvWorldGuest *window);
