// What the dispatcher routes, and what it offers the layers it routes to: the callee, row and
// kernel types and the step function types. The native stages declare their rows in these
// types and the stage kernels their records; the dispatcher (sim/routing/kernel_dispatch.h) gathers
// both into its table. This header includes nothing above world/, so a stage or a kernel never
// includes the router's header: the few services of the dispatcher they call are declared
// here, and a stage reaches a kernel only through the dispatcher's calls below.
#pragma once

#include <cstdint>

#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// ---- The callees -------------------------------------------------------------------------------
//
// Every callee in the calling convention of the dispatcher (the ROM is the 512 KiB image;
// callees that take none ignore it).

typedef bool (*KvDispatchOwnsFn)(uint32_t pc);
typedef uint32_t (*KvDispatchStepFn)(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t budget);
typedef uint32_t (*KvDispatchInstructionFn)(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom);

struct KvKernel;
struct KvKernelDescriptor;

// One stage kernel. A kernel is either written by hand (the three functions) or run by the
// table-driven engine of sim/kernels/engine/engine.h (a descriptor and the record it is bound
// into; the functions stay null), or both: an engine kernel with sites of its own gives its
// descriptor and record for the binding and its three functions, which the dispatcher
// calls. Engine kernels are bound to the ROM image by KvDispatchBindRom; one that is not
// bound, or whose decode disagreed, owns nothing.
struct KvDispatchKernel {
  KvDispatchOwnsFn owns;  // null: owns nothing (unless an engine kernel)
  KvDispatchStepFn step;
  KvDispatchInstructionFn instruction;
  const KvKernelDescriptor *descriptor;  // engine kernels: the routine's description
  KvKernel *engine;                      // engine kernels: the record it is bound into
};

// The stage kernels' slots (the table's members of the same names).
enum KvKernelSlot : uint8_t {
  KV_KERNEL_POSTPASS,
  KV_KERNEL_SWEEP,
  KV_KERNEL_ZONING,
  KV_KERNEL_SERVICE,
  KV_KERNEL_SMOOTHING,
  KV_KERNEL_DENSITY,
  KV_KERNEL_POWER_TRAVERSAL,
  KV_KERNEL_LAND,
  KV_KERNEL_TRANSPORT,
  KV_KERNEL_INFRASTRUCTURE,
  KV_KERNEL_TILE_LOOKUP,  // bank $01
  KV_KERNEL_SLOTS
};

// ---- The native stages -------------------------------------------------------------------------
//
// A native stage in the dispatcher's calling convention, under the name the tests and the
// diagnostics know it by.
struct KvStageCallee {
  const char *name;
  KvDispatchStepFn step;  // null: declines
};

// One row of the native stages: the bank-3 PCs it takes, first to last (with `at`, only the
// sites within for which it holds), the stages tried there in order (the first that takes
// the step wins) and the smallest world class it serves. Rows of one PC stand in falling
// class and the first the world's class reaches is the PC's row; rows of different PCs never
// overlap. A row may stand before a kernel slot: that kernel's own step in the choice leaves
// the row's PCs to the row, and with `then_kernel` the kernel runs after the stages when it
// owns the PC.
struct KvStageRow {
  uint16_t first, last;
  bool (*at)(uint32_t pc) = nullptr;  // null: every PC from first to last
  uint8_t min_class = 0;
  int8_t before = -1;                 // a KvKernelSlot; -1: none
  bool then_kernel = false;
  KvStageCallee callees[3] = {};
};

// A stage file's rows, declared beside the stage's code; the dispatcher gathers them into one
// table in PC order at start-up and checks it.
struct KvStageRows {
  const KvStageRow *rows;
  uint32_t count;
};
extern const KvStageRows kKvServiceStageRows, kKvSweepStageRows, kKvHousingStageRows, kKvZoneArtStageRows,
    kKvCrimeStageRows, kKvDensityStageRows, kKvLandStageRows, kKvSmoothingStageRows, kKvPowerStageRows,
    kKvNetworkStageRows;

// The stages that take no ROM, or neither ROM nor work RAM, in the dispatcher's convention.
template <uint32_t (*Fn)(KvWorld *, Interp816 *, uint8_t *, uint32_t)>
uint32_t KvStageWithoutRom(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *, uint32_t b) {
  return Fn(w, c, m, b);
}
template <uint32_t (*Fn)(KvWorld *, Interp816 *, uint32_t)>
uint32_t KvStageCpuOnly(KvWorld *w, Interp816 *c, uint8_t *, const uint8_t *, uint32_t b) {
  return Fn(w, c, b);
}
// The stages that take the image's length with it. The dispatcher runs a stage only on the
// whole 512 KiB image (its entries refuse any other length), so that is the length they get.
inline constexpr uint32_t kKvStageRomSize = 524288;
template <uint32_t (*Fn)(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t)>
uint32_t KvStageWholeRom(KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  return Fn(w, c, m, r, kKvStageRomSize, b);
}

// ---- What the kernels call of the stages ------------------------------------------------------

// A native stage a kernel offers its remaining budget to (the engine's stage offers).
typedef uint32_t (*KvKernelStageFn)(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// A kernel's own code at one site, called after the site's guards with the cycles left.
// It returns the cycles of what it performed (then the run dispatches on the new PC), 0
// to have the instruction performed plainly, or KV_SITE_STOP to end the run before the
// instruction. It must change nothing unless it performs something whole.
inline constexpr uint32_t KV_SITE_STOP = 0xFFFFFFFFu;
// The same code in a register form, for translated code that holds the registers in host
// registers: A, X, Y and S passed in `regs` (P packed beside them, with D and X clear as the
// translated code always runs, and the site's PC), and A, X, Y, S, PC and the last
// instruction's cycles given back there where it performs something, with P's N, V, Z and C
// as the site's code leaves them (its kernel policy names the flags a form sets: those it
// never reads, and they may come in clear). It
// performs exactly what the site's code performs with those registers (never a single step),
// leaves M, X, D, I, DB and K as they are (where the site's code would change M, X, D or I it
// leaves the site to that code) and writes no register field of the CPU record, whose other
// fields (I, D, DB, the pending interrupts) it may read. Returns what the site's code returns, or KV_SITE_STOP
// where it leaves the site to that code: the translated code goes out at the site untouched,
// and the threaded run calls the site's code there. `regs` is untouched where nothing is
// performed.
struct KvSiteRegs {
  uint32_t a, x, y, sp;  // 16-bit values
  uint32_t pc;           // in: the site; out: where the run goes on
  uint32_t p;            // N V M X D I Z C; out: N, V, Z and C as the site's code leaves them
  uint32_t last;         // out: the cycles of the last instruction performed (the record's cyclesUsed)
};
typedef uint32_t (*KvKernelSiteRegsFn)(KvWorld *world, const Interp816 *cpu, uint8_t *wram, KvSiteRegs *regs,
                                       uint32_t left);

// A native site that is one step on the world's grid, described for translated code to
// perform it itself: from the cell whose column and row bytes lie at `column_byte` and
// `row_byte` in work RAM (on worlds of 480 x 400 and up rebuilt around the world's current
// cell, cells[4] and cells[5], as KvWorldRebuildByte does), one cell in direction A's low byte
// (0 to 3: row - 1, column + 1, row + 1, column - 1), both cells inside the world, for
// `cost[direction]` cycles (plus `small_extra` on the 240 x 200 world) and a subroutine's
// return. It declines (nothing changed) where the direction is above 3, an IRQ is pending and
// not masked, S lies outside 2..$1FFD, either cell is off the world or the cost does not fit.
// Its effects, in this order: P at S, `residue` at S - 2; the world's tile cursor at twice the
// neighbour's index; at `words` the row x 32 and then the column x 2 (16-bit words); A = the
// neighbour's tile & `tile_mask`, X = twice its index (low 16 bits), Y = the row's low byte;
// then the return from what S + 1 holds (PC = that word + 1, S + 2), last cycles 6. The site's
// record and register forms must do exactly this; `enabled` says whether they do the step at
// all (false: they decline everywhere, and so must the translated code).
struct KvGridStepForm {
  uint16_t column_byte, row_byte, words, residue, tile_mask;
  uint32_t cost[4], small_extra;
  bool (*enabled)(void);
};

// A native site that is the call of the game's raw random routine, described for translated
// code to perform in one pass what the site's register form performs where it performs: the
// call and the whole routine, where its stores and the bytes it reads lie apart. With S and
// D the registers at the call (S the return address's top byte), s0 = S - 2 in `sp_lo` ..
// `sp_hi`, D in `d_lo` .. `d_hi`, the frame word D - 2 apart from the stack bytes S - 6 .. S,
// neither those nor the frame word on the state's 14 bytes from `state`, DB = `bank`, no
// interrupt pending but an IRQ P masks, no WAI or STP, and `cost` cycles left (plus `page`
// where D - 2 has a low byte other than 0): X | D << 16 at S - 6, then D's high byte, P and
// the call's last address (PC + 2) from S - 3; the six words from `state` summed from the last
// to the first with the carry chained from 1 into the first; the twelve bytes at `state`
// moved up two; the sum at D - 2, then at `state`; A = the sum, PC = PC + 3, last cycles 6;
// S, X, Y and P as they were. Elsewhere the register form declines (KV_SITE_STOP) and so must
// the code. `enabled` says whether the form performs at all (false: it declines everywhere).
struct KvRawDrawForm {
  uint16_t state;
  uint16_t sp_lo, sp_hi, d_lo, d_hi;
  uint16_t cost, page;
  uint8_t bank;
  bool (*enabled)(void);
};

// A world hook's subroutine body that reads one cell of the world, described for translated
// code to perform it itself (KvWorldGuestStepPrepared at `site` in bank `bank`, on an active
// world): the column and row are A's low and high bytes rebuilt around the world's current
// cell (cells[4] and cells[5], as KvWorldRebuildByte does), on the world of size class c
// (width 240 << (c - 1), height 200 << (c - 1)). Its effects: the world's tile cursor at
// twice the cell's index, kKvWorldNoCursor where the cell lies off the world; at `words` the
// row x 32 and then the column x 2 (16-bit words); X = twice the index (low 16 bits; $FFFF
// off the world); A = the cell's tile word (0 off the world); M clear; N and Z from A (16
// bits); C set where twice the index lies above $FFFF; the subroutine's return is then the
// kernel's. `enabled` says whether the hook does exactly this at the site (false: the
// translated code calls the hook).
struct KvCellReadForm {
  uint16_t site, words;
  uint8_t bank;
  bool (*enabled)(void);
};

// A world hook's subroutine body that gives the index of the 2 x 2 block a cell lies in,
// described for translated code to perform it itself (KvWorldGuestStepPrepared at `site` in
// bank `bank`, on an active world): the column and row are A's low and high bytes, on worlds
// of size class 2 and up each rebuilt in block units around the current cell's block
// (cells[4] / 2, cells[5] / 2) as the value within 64 of it that equals the byte modulo 128
// (where the byte lies 64 from it modulo 128: the value 64 above where the byte less the
// block is 0 or more, else the one 64 below); the index is column + row x (width / 2). Its
// effects: the world's block index (slot 0) and at `words` the row and then the column
// (16-bit words); A = X = the index (low 16 bits); M set; N and Z from the index's low 16
// bits; C clear; the subroutine's return is then the kernel's. `enabled` says whether the
// hook does exactly this at the site (false: the translated code calls the hook).
struct KvBlockIndexForm {
  uint16_t site, words;
  uint8_t bank;
  bool (*enabled)(void);
};

// ---- What the dispatcher offers the stages and the kernels ----------------------------------------

// The dispatcher's own steps over the stretches no native code covers (a stage that leaves a
// stretch to them calls them), on the dispatcher's bus.
uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget);
uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget);
uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size);


// The frame the dispatcher hands the CPU record as its user pointer while a stretch runs.
struct KvKernelFrame {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;
  KvWorldGuest window;
};
uint8_t kernel_read(void *frame, uint32_t address);
void kernel_write(void *frame, uint32_t address, uint8_t value);

// The step of the default table's stage of that name (null: none, or not built).
KvDispatchStepFn KvDispatchDefaultStage(const char *name);
// KV_SPATIAL_CONTINUATION_REFERENCE ("1..."): no native continuation of the guest stretches
// (the smoothing cell's start instructions decline too).
bool KvSpatialContinuationReference(void);

// The kernel steps that the development batch and the network steps run inside their own
// batches, as the dispatcher hands them out (dispatch_table.cpp): a stage calls a kernel
// only through these.
struct KvStageKernelCalls {
  bool (*zoning_owns)(uint32_t pc);
  KvDispatchStepFn zoning_control;  // the zone-control step
  uint32_t (*zoning_quality)(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
  KvDispatchStepFn zoning_accelerated;      // the development batch's budgeted Zoning body
  bool (*zone_control_reference)(void);     // KV_ZONE_CONTROL_REFERENCE: the control step is off
  bool (*math_rng_owns)(uint32_t pc);
  bool (*math_divide_owns)(uint32_t pc);
  uint32_t (*math_batch)(Interp816 *cpu, uint8_t *wram, uint32_t budget);
  bool (*infrastructure_reference)(void);  // KV_INFRASTRUCTURE_REFERENCE: the kernel and its steps are off
};
const KvStageKernelCalls &KvDispatchStageKernels(void);
