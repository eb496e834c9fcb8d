// The translated code's record, as the runs enter it (internal to sim/kernels): a run's
// record, the registers a translated stretch runs on, the entry of each record, and what the
// code keeps for the world it runs on; with the way into a stretch from C++.
//
// It lies below the pre-decoded engine and the translator. The threaded run's top and the
// lean entry enter a stretch through it (the code's `enter`, a pointer the translator fills),
// knowing nothing of how the code was made; the translator (engine_translate.h) makes the
// code and fills this record at bind. A kernel without code has none (KvKernel::code null).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/kernels/engine/engine.h"
#include "sim/world/guest_window.h"

// Where a run of pre-decoded sites stands: the run's arguments and what the general loop
// keeps for it.
struct KvPredecodedRun {
  KvKernel *k;
  KvWorld *world;
  uint8_t *wram;
  const uint8_t *rom;
  uint32_t rom_size;
  uint32_t budget;
  uint32_t world_class;  // KvWorldClass(world), taken once for the call
  uint16_t start_pc;     // the PC the call began at
  uint16_t hook_site;    // out: the site whose hook ran (HookDone)
  // The caller's bus (the record's callbacks before the engine's bus stands in front of
  // them), which the multiplier and divider are reached through.
  void *bus_user;
  Interp816Read bus_read;
  Interp816Write bus_write;
};

// The registers a stretch runs on; written by the threaded run before the call and read back
// after it. The generated code addresses the fields by their offsets.
struct KvJitState {
  uint32_t a, x, y, c;
  uint32_t nz;       // N and Z in the threaded run's lazy form (engine_records.h, nz_of)
  uint32_t left;     // cycles left of the budget (in by enter; kept here around the code's calls)
  uint32_t last;     // the cycles of the last instruction performed (the record's cyclesUsed)
  uint32_t pc;       // out: where the code left
  uint32_t mf;       // out: the accumulator width there
  uint32_t dp;       // D (TCD writes the CPU record's D itself)
  uint32_t dl;       // 1 when D's low byte is not zero (the direct-page cycle)
  uint32_t v;        // V
  uint32_t sp;       // S
  uint8_t *wram;
  const void *body;  // in: the stretch's code
  // The run the code belongs to, for a kernel's own code at a site (the code calls it with
  // the registers in the CPU record, as the threaded run does).
  Interp816 *cpu;
  const struct KvPredecodedRun *run;
  KvWorld *world;         // the run's world and its size class, as the run took them
  uint32_t world_class;
  // out: 1 the run ends where the code left, 2 | site << 8 a world hook ended it there; clear
  // on the way in (kv_kernel_enter_stretch clears it where it finds it set)
  uint32_t end;
  // 1 where every window site of the code is resolved for `world` at its size and the world is
  // active (kv_jit_windows): the code then opens a site's window with no test of the site's own.
  uint32_t windows;
  KvSiteRegs regs;  // the registers passed to and from a native's register form
#ifdef KV_XLATE_GUEST_COUNT
  uint64_t guest;  // out: the guest instructions the code performed (a profiling build's count)
#endif
};

#ifdef KV_XLATE_GUEST_COUNT
// Guest instructions the code performed on this thread (KvKernelTranslatedGuestInstructions).
extern thread_local uint64_t g_kv_translated_guest;
#endif

// No cell in KvJitGrid::cell_key (a key has bits 48 to 62 clear), and the mark of a cell on
// the world's edge there.
constexpr uint64_t kKvJitNoCell = ~uint64_t(0);
constexpr uint32_t kKvJitEdgeCellBit = 63;

// The bytes of one world size class's row in the code's grid-step tables, and the most
// grid-step sites whose way the code's grid record keeps for the world (KvJitGrid::way).
constexpr uint32_t kKvJitGridRowBytes = 192;
constexpr uint32_t kKvJitGridWays = 8;

struct KvKernelEntry {
  const void *body;  // the stretch that begins at this record (null: none), or a call's entry
  uint32_t most;     // the most cycles of the stretch
  uint8_t m;         // the accumulator width it was translated for
  uint8_t call;      // the record is a site whose own code the code calls (only the code enters there)
  // A stretch's top a run may enter first thing (a body, not a call's): the word the CPU
  // record holds at X's flag and the width (`xf | mf << 8`, kv_lean_key) where it may, so that
  // the lean entry tests the record's 16-bit index registers, its width and this in one
  // compare; kKvLeanNone (no record's word) everywhere else.
  uint16_t lean;
};
static_assert(sizeof(KvKernelEntry) == 16, "a return finds its stretch's entry at 16 bytes a record");

// The CPU record's word at X's flag: the width above it.
static_assert(offsetof(Interp816, mf) == offsetof(Interp816, xf) + 1, "the lean key reads X's flag and the width as one word");
constexpr uint16_t kKvLeanNone = 0xFFFF;
inline uint16_t kv_lean_word(const Interp816 *cpu) {
  uint16_t w;
  std::memcpy(&w, &cpu->xf, sizeof w);
  return w;
}
// The word of a record in native 16-bit-index mode at the width m.
inline uint16_t kv_lean_key(uint8_t m) {
  const uint8_t bytes[2] = {0, m};
  uint16_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

// What the code's in-line opening of a window site (a map or field site) reads of the site
// once its offset's index is known: the constant part of the offset (KvWorldGuestSite::add)
// and the last offset at which the site's access of `length` bytes (its record's width) lies
// inside the array its window reaches (KvWorldGuestSite::limit less the length), taken
// wherever the sites are all resolved for a world at once (kv_jit_windows), so that the
// offset is made and both ends of the array tested with one address and one unsigned
// compare. `length` 0: a site the code does not open in line.
struct KvJitWindowReach {
  int64_t add;
  int64_t last;
  uint32_t length;
};

// What the code's grid steps keep for the world the code's window sites were last resolved
// for (KvKernelCode::windows_world), begun again with them: where the world's size class's
// row lies in each grid-step table (the class less one times kKvJitGridRowBytes), the world's
// columns and rows, those less two (a cell whose column less one and row less one lie below
// them has its four neighbours on the world), and the cell a grid step last rebuilt around the
// world's current cell (kKvJitNoCell: none). The cell's key is the current cell (column | row
// << 16) shifted up 16 with the cell's column and row bytes below, and bit kKvJitEdgeCellBit
// set where the cell has a neighbour off the world; the column and row it gave beside it.
// The key holds all the rebuild reads (the world's size stays with the record), so a cell
// whose key matches is the rebuilt one, whatever was stored since. With the cell, what a
// step from it in each direction (up, right, down, left) finds: the neighbour's index (row x
// columns + column), its two words as the step stores them (the column x 2 above the row x
// 32's 16 bits), the low byte of its row; so that a step from a kept cell reads its
// neighbour by the direction alone.
struct KvJitGrid {
  uint64_t row;
  uint32_t columns, rows;
  uint32_t inner_columns, inner_rows;
  uint64_t cell_key;
  int32_t cell_column, cell_row;
  int32_t next_index[4];
  uint32_t next_words[4];
  uint8_t next_rows[4];
  // Per grid-step site of the code (KvKernelCode::grid_table): where its table's row for the
  // world's class lies, so that the site finds its way with one load.
  uint64_t way[kKvJitGridWays];
};

// What the code's performed random draws keep: the S and D the last draw's tests of them
// passed with and the cycles it took there (its tests and cost depend on S and D alone, with
// the translation's form). Clear (S 0) at first, which no draw has where S is at least 1.
struct KvJitDraw {
  uint32_t s, d, cost;
};

struct KvKernelCode {
  // Into the state's body with the registers from the state and back there; returns what is
  // left of the budget.
  uint32_t (*enter)(KvJitState *state);
  // The same with the registers, D, V, the width, the PC and the last cycles read from the CPU
  // record `cpu` and written back there on the way out (the state keeps the PC and `end`),
  // `left` cycles of the budget and work RAM given (kv_jit_state_record begins the state).
  // Its arguments in the order a kernel's step holds them (the record and work RAM where the
  // step was given them), so that the lean way moves none but what is left.
  uint32_t (*enter_record)(KvJitState *state, uint32_t left, Interp816 *cpu, uint8_t *wram);
  KvKernelEntry *entry;  // by record index (KvKernel::site)
  void *pages;
  size_t page_bytes;
  uint32_t stretches, records;
  // The world window's sites of the long accesses the code performs itself (one a site),
  // resolved for the world on first use, or all at once on entering the code (kv_jit_windows).
  struct KvWorldGuestSite *window_sites;
  uint32_t window_site_count;
  KvJitWindowReach *window_reach;  // one a window site, beside them
  // The world and size flags (KvWorldGuestSizes) the sites were last all resolved for at once,
  // and that world's size class there (KvWorldClass), which the size flags alone give.
  mutable const KvWorld *windows_world;
  mutable uint32_t windows_sizes;
  mutable uint32_t windows_class;
  // The grid steps' record for that world (KvJitGrid), which the code reads and writes.
  mutable KvJitGrid grid;
  mutable KvJitDraw draw;  // the performed draws' record, which the code reads and writes
  // The grid-step sites' tables (their first class's row) whose ways the grid record keeps.
  const uint8_t *grid_table[kKvJitGridWays];
  uint32_t grid_tables;
  // The lean entry's run record and code state (engine_run.cpp, lean_run), kept here so that a
  // run writes only what changes from run to run (work RAM, the budget, the PC it begins at,
  // the stretch's body, the code's end): the kernel and its image where the lean image is set
  // (kv_kernel_lean_refresh), the world, its size class and the windows' answer where the
  // window sites are resolved for a world at once (kv_jit_windows_resolve), which the lean
  // entry finds done for the run's world before it takes this. One run at a time uses them:
  // no kernel's step is taken inside its own (debug builds hold it with `lean_busy`).
  mutable KvPredecodedRun lean_run;
  mutable KvJitState lean_state;
#ifndef NDEBUG
  mutable bool lean_busy;
#endif
};

// Whether the code's window sites may be opened without their own tests on this entry (see
// KvJitState::windows): they are resolved here for the run's world where they were not all
// resolved for it at its size, and the reach of those the code opens in line worked out.
// Neither the world nor its size changes within a run, and only the code's own calls resolve
// the sites otherwise (for the same world), so this holds until the code leaves. The world's
// size class is left in `windows_class`. A world on which an array the code opens in line is
// shorter than its access (no offset inside) has its sites tested one by one (the calls), and
// is resolved again at every entry. The resolve is out of line (kv_jit_windows_resolve, false
// where such an array is met), so that the threaded run, which enters the code from its loop,
// keeps no more of it than the test.
// The grid steps' record begun again for a world of size class `world_class` (kv_jit_windows_resolve).
inline void kv_jit_grid_begin(const KvKernelCode *code, uint32_t world_class) {
  code->grid.row = uint64_t(world_class - 1) * kKvJitGridRowBytes;
  code->grid.columns = 240u << (world_class - 1);
  code->grid.rows = 200u << (world_class - 1);
  code->grid.inner_columns = code->grid.columns - 2;
  code->grid.inner_rows = code->grid.rows - 2;
  code->grid.cell_key = kKvJitNoCell;
  for (uint32_t i = 0; i < code->grid_tables; ++i)
    code->grid.way[i] = uint64_t(uintptr_t(code->grid_table[i])) + code->grid.row;
}
bool kv_jit_windows_resolve(const KvKernelCode *code, const KvWorld *world, uint32_t sizes);
inline uint32_t kv_jit_windows(const KvKernelCode *code, const KvWorld *world) {
  const uint32_t sizes = KvWorldGuestSizes(world);
  if ((code->windows_world != world || code->windows_sizes != sizes) && !kv_jit_windows_resolve(code, world, sizes))
    return 0;
  return world->active == 1;
}

// The state for entering `body` of `code` (the run's kernel's) with every register in the
// CPU record (enter_record is given the record, what is left and work RAM, and reads the
// rest from the record), `windows` as kv_jit_windows answers for the run's world (which has
// left the world's class in the code's record). Of the run record `run` the code reads only
// the world and the image.
inline void kv_jit_state_windows(KvJitState &st, const KvKernelCode *code, const KvPredecodedRun *run,
                                 const void *body, uint32_t windows) {
  st.body = body;
  st.run = run;
  st.world = run->world;
  st.end = 0;
  st.windows = windows;
  st.world_class = code->windows_class;
#ifdef KV_XLATE_GUEST_COUNT
  st.guest = 0;
#endif
}
inline void kv_jit_state_record(KvJitState &st, const KvKernelCode *code, const KvPredecodedRun *run,
                                const void *body) {
  kv_jit_state_windows(st, code, run, body, kv_jit_windows(code, run->world));
}
// The state for entering `body` of `code` by enter, with the registers given (the others
// from the CPU record) and `left` cycles of the budget.
inline void kv_jit_state_begin(KvJitState &st, const KvKernelCode *code, Interp816 *cpu, const KvPredecodedRun *run,
                               uint8_t *wram, const void *body, uint32_t a, uint32_t x, uint32_t y, uint32_t c,
                               uint32_t nz, uint32_t mf, uint32_t sp, uint32_t left) {
  kv_jit_state_record(st, code, run, body);
  st.cpu = cpu, st.left = left, st.wram = wram;
  st.a = a, st.x = x, st.y = y, st.c = c, st.nz = nz, st.last = cpu->cyclesUsed;
  st.pc = cpu->pc, st.mf = mf, st.dp = cpu->dp, st.dl = (cpu->dp & 0xFF) != 0, st.v = cpu->v;
  st.sp = sp;
}

// Into the stretch `je` from C++ (the run's top, the lean entry, with `st` begun for it).
// Every way into translated code holds what the code was made for: native mode, binary
// arithmetic, 16-bit index registers, the width the stretch was translated for, S inside the
// stack window, D a 16-bit value the code's registers agree on, the stretch's most cycles
// within what is left. Debug builds check it here; the ways in from the code itself (a
// return, a native's next site) are checked by the code at each stretch's top in those
// builds.
inline uint32_t kv_jit_enter(const KvKernelCode *code, const KvKernelEntry &je, KvJitState &st,
                             const KvKernelDescriptor *d) {
  assert(!st.cpu->e && !st.cpu->d && !st.cpu->xf && "translated code entered outside native binary 16-bit-index mode");
  assert(st.mf == je.m && !je.call && st.left >= je.most && "translated code entered at another width or budget");
  assert(st.sp >= d->sp_min && st.sp <= d->sp_max && "translated code entered with S outside the stack window");
  assert(st.dp == st.cpu->dp && st.dl == ((st.dp & 0xFF) != 0) && "translated code entered with D out of step");
  assert(st.dp <= d->d_max && "translated code entered with D past its bound");
  assert(st.a <= 0xFFFF && st.x <= 0xFFFF && st.y <= 0xFFFF && "translated code entered with a register past 16 bits");
  (void)je, (void)d;
  const uint32_t left = code->enter(&st);
#ifdef KV_XLATE_GUEST_COUNT
  g_kv_translated_guest += st.guest;
#endif
  return left;
}

// Into the stretch `je` from the CPU record `cpu` with `left` cycles of the budget (the lean
// entry, with `st` begun by kv_jit_state_record): what kv_jit_enter holds, checked on the
// record. Returns what is left.
inline uint32_t kv_jit_enter_record(const KvKernelCode *code, const KvKernelEntry &je, KvJitState &st, Interp816 *cpu,
                                    uint32_t left, uint8_t *wram, const KvKernelDescriptor *d) {
  assert(!cpu->e && !cpu->d && !cpu->xf && "translated code entered outside native binary 16-bit-index mode");
  assert(cpu->mf == je.m && !je.call && left >= je.most && "translated code entered at another width or budget");
  assert(cpu->sp >= d->sp_min && cpu->sp <= d->sp_max && "translated code entered with S outside the stack window");
  assert(cpu->dp <= d->d_max && "translated code entered with D past its bound");
  (void)je, (void)d;
  const uint32_t out = code->enter_record(&st, left, cpu, wram);
#ifdef KV_XLATE_GUEST_COUNT
  g_kv_translated_guest += st.guest;
#endif
  return out;
}

#ifdef KV_XLATE_EXIT_STATS
// A profiling build's note of where translated code was entered (`from`) and where it left
// (`pc`, the record's kind there) after `cyc` cycles, printed at exit.
void kv_xlate_exit_note(uint32_t from, uint32_t pc, uint32_t cyc, uint32_t kind);
#endif
// Whether binds translate and runs enter the translated code (KvKernelSetTranslated; -1 until
// the first bind reads KV_KERNEL_TRANSLATE).
extern int g_kv_kernel_translate;
// Stretches entered on this thread (KvKernelTranslatedEntries).
extern constinit thread_local uint64_t g_kv_translated_entries;
