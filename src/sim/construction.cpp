// Construction requests and jobs.
#include "sim/construction.h"
#include "sim/construction_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "program/runtime.h"
#include "sim/guest_window.h"
#include "sim/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/sim_services.h"
#include "sim/world_hook.h"
#include "snes/env_switch.h"

// Turns a tool and a drag into a list of cells, runs the game's tool routine on them one after
// another in private memory, and settles the whole outcome at the end. Begin takes the copies,
// Step is called until it returns true, Finish charges and commits, and Free must follow in every
// case. All cells share one copy, so each sees what the earlier ones built. Finish writes that
// copy over the live RAM except for a few kept ranges, so other live changes made since Begin are
// lost.
struct KvConstruction {
  KvConstructionMemory *memory;
  Interp816 *cpu;
  const KvConstructionRequest *request;
  uint32_t funds;
  uint32_t completed;
  uint32_t cell_steps;
  uint8_t started, done, failed, reference;
  uint32_t block_count, block_budget;
};

namespace {

constexpr uint32_t kRomSize = 524288;
// Limits the loop turns of one cell, so a routine that never returns fails the job instead of
// hanging it.
constexpr uint32_t kMaxCellSteps = 200000;

void wr16(uint8_t *w, uint32_t a, uint16_t v) {
  w[a] = uint8_t(v);
  w[a + 1] = uint8_t(v >> 8);
}
uint32_t funds_of(const uint8_t *w) { return uint32_t(w[0x0B9D] | w[0x0B9E] << 8 | w[0x0B9F] << 16); }
void set_funds(uint8_t *w, uint32_t v) {
  w[0x0B9D] = uint8_t(v);
  w[0x0B9E] = uint8_t(v >> 8);
  w[0x0B9F] = uint8_t(v >> 16);
}

}  // namespace

// The window is asked first, since it can answer for any address. An address that nothing here
// serves reads as 0 and sets the fault flag, which stays set and makes the run loops give up. The
// priming code uses the same two bus functions.
uint8_t kv_construction_read_bus(void *user, uint32_t a) {
  KvConstructionMemory *m = static_cast<KvConstructionMemory *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&m->window, a, &v)) return v;
  const uint32_t bank = (a >> 16) & 0xFF, low = a & 0xFFFF;
  // The two RAM banks lie end to end: 7F:0200 becomes offset 0x10200.
  if (bank == 0x7E || bank == 0x7F) return m->wram[(bank - 0x7E) << 16 | low];
  // Banks 00 to 3F and their mirrors 80 to BF show the first 8 KB of RAM and the registers.
  const bool system = (bank & 0x7F) < 0x40;
  if (system && low < 0x2000) return m->wram[low];
  if (system) {
    switch (low) {
      case 0x4214: return uint8_t(m->quotient);
      case 0x4215: return uint8_t(m->quotient >> 8);
      case 0x4216: return uint8_t(m->product);
      case 0x4217: return uint8_t(m->product >> 8);
      default: break;
    }
  }
  // 0x6B is the RTL opcode, so a long call to this address that fetches through the bus returns at
  // once.
  if (a == 0x00842E) return 0x6B;
  if (low >= 0x8000) {
    // Each bank shows 32 KB of ROM in its upper half, so 03:AFB0 is read from offset 0x1AFB0.
    const uint64_t off = uint64_t(bank & 0x7F) * 0x8000 + low - 0x8000;
    if (off < m->rom_size) return m->rom[off];
  }
  m->fault = 1;
  return 0;
}

void kv_construction_write_bus(void *user, uint32_t a, uint8_t v) {
  KvConstructionMemory *m = static_cast<KvConstructionMemory *>(user);
  if (KvWorldGuestWrite(&m->window, a, v)) return;
  const uint32_t bank = (a >> 16) & 0xFF, low = a & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    m->wram[(bank - 0x7E) << 16 | low] = v;
    return;
  }
  const bool system = (bank & 0x7F) < 0x40;
  if (system && low < 0x2000) {
    m->wram[low] = v;
    return;
  }
  if (system) {
    switch (low) {
      case 0x4202: m->multiplicand = v; return;
      // The result is ready at once, with no waiting time modelled. The largest product, 255 * 255
      // = 65025, fits the 16 bits.
      case 0x4203: m->product = uint16_t(m->multiplicand * v); return;
      case 0x4204: m->dividend = uint16_t((m->dividend & 0xFF00) | v); return;
      case 0x4205: m->dividend = uint16_t((m->dividend & 0x00FF) | v << 8); return;
      case 0x4206:
        // Division by zero is no fault: as on the console, it gives quotient 0xFFFF and the
        // dividend as remainder.
        if (v == 0) {
          m->quotient = 0xFFFF;
          m->product = m->dividend;
        } else {
          m->quotient = uint16_t(m->dividend / v);
          // The remainder shares its registers with the product, so a division replaces the last
          // product: 1000 / 7 leaves 142 in the quotient and 6 here.
          m->product = uint16_t(m->dividend % v);
        }
        return;
      default: break;
    }
  }
  m->fault = 1;
}

namespace {

void map_size(const KvWorld *world, uint32_t *w, uint32_t *h) {
  if (world && world->active == 1) {
    *w = KvWorldWidth(world);
    *h = KvWorldHeight(world);
  } else {
    *w = 120;
    *h = 100;
  }
}

bool single_cell_tool(uint32_t tool) { return tool >= 10 && tool != 13 && tool != 14; }

// The count is checked before any cell is read. Cells are tested against the size of the world
// given now, so a request planned on a larger map can be refused.
bool valid(const KvWorld *world, const uint8_t *rom, uint32_t rom_size, const KvConstructionRequest *r) {
  if (!rom || rom_size != kRomSize || !r || r->tool > 15 || r->count < 1 || r->count > KV_WORLD_MAX_CELLS) return false;
  if (single_cell_tool(r->tool) && r->count != 1) return false;
  uint32_t w, h;
  map_size(world, &w, &h);
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->cells[i].x < 0 || r->cells[i].y < 0 || uint32_t(r->cells[i].x) >= w || uint32_t(r->cells[i].y) >= h)
      return false;
  return true;
}

// Prepares the call for the next cell. RAM and world keep what earlier cells did; only the call's
// words and the processor are set again.
void setup_cell(KvConstruction *job) {
  KvConstructionMemory *m = job->memory;
  const KvConstructionCell &cell = job->request->cells[job->completed];
  uint8_t *w = m->wram;
  // Wraps below 16: x = 5 is stored as 0xFFF5.
  wr16(w, 0x01BD, uint16_t(cell.x - 16));
  wr16(w, 0x01BF, uint16_t(cell.y - 16));
  wr16(w, 0x0205, uint16_t(cell.x));
  wr16(w, 0x0207, uint16_t(cell.y));
  wr16(w, 0x020D, uint16_t(job->request->tool));
  wr16(w, 0x01EB, 0x0080);
  wr16(w, 0x01ED, 0x0080);
  // The return word: RTS adds one to it and lands on 1:7000, where the loop in KvConstructionStep
  // ends, with the stack pointer at 0x1FFF.
  wr16(w, 0x1FFE, 0x6FFF);
  if (m->world) {
    m->world->cells[2] = uint16_t(cell.x);
    m->world->cells[3] = uint16_t(cell.y);
  }
  Interp816 *c = job->cpu;
  interp816_reset(c);
  c->sp = 0x1FFD;
  c->pc = 0x8E28;
  c->dp = 0;
  c->k = 1;
  c->db = 0;
  c->mf = c->xf = 0;
  c->e = 0;
  c->i = 1;
  job->cell_steps = 0;
  m->window = KvWorldGuest{};
  job->started = 1;
}

}  // namespace

// A refused plan leaves the count at 0, which valid() rejects, so it cannot be started by mistake.
bool KvConstructionPlanWorld(KvConstructionRequest *r, const KvWorld *world, uint32_t tool, int x0, int y0, int x1,
                             int y1) {
  if (!r) return false;
  r->tool = 0;
  r->count = 0;
  uint32_t w, h;
  map_size(world, &w, &h);
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && uint32_t(x) < w && uint32_t(y) < h; };
  if (tool >= 16 || !inside(x0, y0) || !inside(x1, y1)) return false;
  r->tool = tool;
  if (single_cell_tool(tool)) {
    r->cells[0] = {x0, y0};
    r->count = 1;
    return true;
  }
  int ex = x1, ey = y1;
  // Tools 1 to 3 give a straight line along the longer side of the drag, and a tie goes
  // horizontal. From (10, 10) to (14, 17) the column stays 10 and eight cells result.
  if (tool >= 1 && tool <= 3) {
    if (std::abs(x1 - x0) < std::abs(y1 - y0)) ex = x0;
    else ey = y0;
  }
  const int step = (tool == 13 || tool == 14) ? 4 : (tool >= 5 && tool <= 9) ? 3 : 1;
  // The division drops a remainder: a drag of 10 cells with step 3 gives nx = 3, so four
  // placements at offsets 0, 3, 6 and 9.
  const int nx = std::abs(ex - x0) / step, ny = std::abs(ey - y0) / step;
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  uint32_t n = 0;
  for (int k = 0; k <= ny; ++k)
    for (int i = 0; i <= nx; ++i) r->cells[n++] = {x0 + sx * step * i, y0 + sy * step * k};
  r->count = n;
  return true;
}

bool KvConstructionPlan(KvConstructionRequest *r, uint32_t tool, int x0, int y0, int x1, int y1) {
  return KvConstructionPlanWorld(r, nullptr, tool, x0, y0, x1, y1);
}

KvConstruction *KvConstructionBegin(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                                    const KvConstructionRequest *request) {
  if (!wram || !valid(world, rom, rom_size, request)) return nullptr;
  // Value initialization nulls the pointers, which lets KvConstructionFree take a job that is only
  // half built.
  KvConstruction *job = new (std::nothrow) KvConstruction{};
  if (!job) return nullptr;
  job->memory = static_cast<KvConstructionMemory *>(std::calloc(1, sizeof(KvConstructionMemory)));
  if (!job->memory) {
    delete job;
    return nullptr;
  }
  KvConstructionMemory *m = job->memory;
  std::memcpy(m->wram, wram, sizeof m->wram);
  m->rom = rom;
  m->rom_size = rom_size;
  if (world && world->active == 1) {
    m->world = KvWorldCreate();
    if (!m->world) {
      KvConstructionFree(job);
      return nullptr;
    }
    std::memcpy(m->world, world, sizeof(KvWorld));
  }
  job->funds = funds_of(wram);
  // The copy gets the highest 24-bit amount, so whatever is missing later is the cost: 0xFFFF9B
  // left means that 100 was spent. The real funds are kept in the job.
  set_funds(m->wram, 0xFFFFFF);
  job->cpu = interp816_init(m, kv_construction_read_bus, kv_construction_write_bus);
  if (!job->cpu) {
    KvConstructionFree(job);
    return nullptr;
  }
  // Only the pointer is kept, so the request must stay alive and unchanged until the job has
  // ended.
  job->request = request;
  // Read once, so that a job cannot change its path halfway. When set, the lookup and batch
  // shortcuts are off and the unprepared world hooks are used.
  job->reference = KV_ENV_SWITCH("KV_CONSTRUCTION_REFERENCE", KvEnvKind::OnePrefix);
  return job;
}

// True means that the job has ended, not that it succeeded; KvConstructionFinish tells which. The
// budget is counted roughly in instructions, and 0xFFFFFFFF removes the limit.
bool KvConstructionStep(KvConstruction *job, uint32_t budget) {
  if (!job || job->done) return true;
  if (budget == 0) return false;
  const bool unlimited = budget == 0xFFFFFFFFu;
  KvConstructionMemory *m = job->memory;
  Interp816 *c = job->cpu;
  uint64_t used = 0;
  while (job->completed < job->request->count && !job->failed) {
    if (!job->started) setup_cell(job);
    while (!(c->k == 1 && c->pc == 0x7000)) {
      // Leaves in the middle of a cell. The processor, the RAM copy and the started flag stay in
      // the job, so the next call goes on at the same instruction.
      if (!unlimited && used >= budget) return false;
      if (++job->cell_steps > kMaxCellSteps || m->fault || c->stopped || c->waiting) {
        job->failed = 1;
        break;
      }
      if (m->world) {
        if (job->reference) {
          KvWorldGuestStep(m->world, c, m->wram);
          KvWorldGuestBegin(&m->window, m->world, c, m->rom, m->rom_size);
        } else {
          KvWorldGuestStepPrepared(m->world, c, m->wram);
          KvWorldGuestBeginPrepared(&m->window, m->world, c, m->rom, m->rom_size);
        }
      }
      const uint64_t off = uint64_t(c->k & 0x7F) * 0x8000 + c->pc - 0x8000;
      // The test of pc must come first, because below 0x8000 the offset does not point at the code
      // being run.
      if (c->pc >= 0x8000 && off < m->rom_size && m->rom[off] == 0x02) {
        c->pc = uint16_t(c->pc + 2);  // COP: skipped
        ++used;
      } else {
        uint32_t r = 0;
        if (!job->reference && m->world) {
          const uint64_t left = unlimited ? 4096 : budget - used;
          // The shortcuts are charged at half their count plus one, so they may be offered twice
          // what is left. With 100 left the limit is 200, and a result of 200 costs 101, which
          // ends this call's budget.
          const uint32_t kc = left < 2049 ? uint32_t(2 * left) : 4096;
          // Zero from both shortcuts means that neither took over, and the normal path below runs
          // instead.
          if (c->k == 1 && KvTileLookupOwns(c->pc)) r = KvTileLookupStep(m->world, c, m->wram, m->rom, m->rom_size, kc);
          if (!r && c->k == 3) r = KvWorldGuestBatchStep(m->world, c, m->wram, m->rom, m->rom_size, kc);
        }
        if (r) {
          used += r / 2 + 1;
        } else {
          if (job->reference) interp816_runOpcode(c);
          KvProgramExecute(c);
          ++used;
        }
      }
      m->window = KvWorldGuest{};
    }
    if (m->fault || c->sp != 0x1FFF || c->dp != 0) job->failed = 1;
    // A failed cell is counted too, so this number alone does not show success.
    ++job->completed;
    job->started = 0;
    // A budgeted job stops once it costs more than the city has. An unlimited one goes on through
    // the remaining cells, so its cost covers the whole request even when it cannot be paid.
    if (!unlimited && 0xFFFFFFu - funds_of(m->wram) > job->funds) break;
  }
  job->done = 1;
  return true;
}

uint32_t KvConstructionCompleted(const KvConstruction *job) { return job ? job->completed : 0; }

// Returns 0 when committed, 1 when the funds are too low, 2 for a missing or unfinished job and 3
// for a failed one. Live state changes only with 0, though the cost is also reported with 1 and 3.
// Do not call it again after a commit: the copy then holds the real balance, from which a wrong
// cost would be worked out.
int KvConstructionFinish(KvConstruction *job, uint8_t *wram, KvWorld *world, uint32_t *cost_out) {
  if (cost_out) *cost_out = 0;
  if (!job || !job->done || !wram) return 2;
  KvConstructionMemory *m = job->memory;
  const uint32_t cost = 0xFFFFFFu - funds_of(m->wram);
  if (cost_out) *cost_out = cost;
  if (job->failed) return 3;
  if (job->funds < cost) return 1;
  set_funds(m->wram, job->funds - cost);
  // Live bytes the job's setup wrote over: the stack area and the call's words.
  static constexpr struct { uint32_t first, last; } kKeep[] = {
      {0x1C00, 0x1FFF}, {0x01EB, 0x01EE}, {0x01BD, 0x01C0}, {0x020D, 0x020E}, {0x0205, 0x020C}, {0x0425, 0x0426}};
  // Both ends are included, hence the plus one. This must happen before the whole copy goes back,
  // or the live values would be gone.
  for (const auto &k : kKeep) std::memcpy(m->wram + k.first, wram + k.first, k.last - k.first + 1);
  std::memcpy(wram, m->wram, sizeof m->wram);
  if (m->world && world) {
    // The live cursor values go into the copy first, since setup_cell changed two of the cells and
    // the whole copy is about to replace the world.
    std::memcpy(m->world->cells, world->cells, sizeof world->cells);
    std::memcpy(m->world->tile_cursor, world->tile_cursor, sizeof world->tile_cursor);
    // Mark the 512-byte chunks of the map that the job changed, then take the copy whole.
    const uint64_t bytes = uint64_t(KvWorldWidth(world)) * KvWorldHeight(world) * 2;
    const uint8_t *live = reinterpret_cast<const uint8_t *>(world->tiles);
    const uint8_t *copy = reinterpret_cast<const uint8_t *>(m->world->tiles);
    std::vector<uint32_t> changed;
    // The comparison has to run before the copy, after which nothing would differ, and the marking
    // after it, so that the copy cannot overwrite the marks. The last chunk may be short: 24000
    // bytes make 46 full chunks and one of 448.
    for (uint64_t off = 0; off < bytes; off += kKvWorldChunkBytes) {
      const uint64_t n = bytes - off < kKvWorldChunkBytes ? bytes - off : kKvWorldChunkBytes;
      if (std::memcmp(live + off, copy + off, n) != 0) changed.push_back(uint32_t(off));
    }
    std::memcpy(world, m->world, sizeof(KvWorld));
    for (uint32_t off : changed) KvWorldTilesTouch(world, off, kKvWorldChunkBytes);
  }
  return 0;
}

// Also takes null and half-built jobs. KvWorldDestroy receives null when the job had no active
// large world.
void KvConstructionFree(KvConstruction *job) {
  if (!job) return;
  if (job->cpu) interp816_free(job->cpu);
  if (job->memory) {
    KvWorldDestroy(job->memory->world);
    std::free(job->memory);
  }
  delete job;
}

int KvConstructionCommitWorld(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                              const KvConstructionRequest *request, uint32_t *cost_out) {
  if (cost_out) *cost_out = 0;
  // Begin makes the same check but answers only with null. Testing here first keeps a bad request
  // (2) apart from a job that could not be created (3).
  if (!valid(world, rom, rom_size, request)) return 2;
  KvConstruction *job = KvConstructionBegin(wram, world, rom, rom_size, request);
  if (!job) return 3;
  // Without a budget limit the first call already runs to the end, and the step limit per cell
  // bounds its length.
  while (!KvConstructionStep(job, 0xFFFFFFFFu)) {
  }
  const int r = KvConstructionFinish(job, wram, world, cost_out);
  KvConstructionFree(job);
  return r;
}

int KvConstructionCommit(uint8_t *wram, const uint8_t *rom, uint32_t rom_size, const KvConstructionRequest *request,
                         uint32_t *cost_out) {
  return KvConstructionCommitWorld(wram, nullptr, rom, rom_size, request, cost_out);
}
