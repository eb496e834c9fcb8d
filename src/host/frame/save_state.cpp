// Save states: see save_state.h for the file and the guarantees.
//
// The header and the machine chain lead the file; every block behind them is a row of
// `kBlocks` (tag, first version, bytes, save, check, apply), and saving, checking, applying
// and the sizes a version takes all walk that one table.
//
// A load runs in two phases. Checking: every block is read into a buffer and checked (the
// development record's fields, the population through its decoder, the world image's size,
// and the machine chain by a trial load into the running machine that is undone at once
// from a snapshot, under the music lock). Nothing the player can see changes. Applying:
// the world image is decoded first (the decoder checks it and leaves the world untouched
// when it refuses: the last point at which a load can still be refused), then the host
// state is reset and every other block, already known good, is put in place.
#include "host/frame/save_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/files/atomic_file.h"
#include "host/frame/beam.h"
#include "host/frame/frame_host.h"
#include "host/frame/host_hdma.h"
#include "host/frame/refresh_clocks.h"
#include "host/files/host_state.h"
#include "host/files/sram_file.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/test_city.h"
#include "sim/storage/run_storage.h"
#include "sim/world/guest_world.h"
#include "sim/world/world.h"
#include "sim/world/world_codec.h"
#include "snes/cpu.h"
#include "snes/le_bytes.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

struct KvStateHeader {
  char magic[4];
  uint32_t version;
  uint32_t latch_bytes;
  uint32_t hdma_bytes;
};
constexpr KvStateHeader kKvStateHeader = {{'K', 'V', 'S', 'T'}, kKvStateVersion, PPU_LATCH_BYTES,
                                          KV_HOST_HDMA_STATE_BYTES};

constexpr uint32_t kWorldHeadBytes = 48;
constexpr uint32_t kMaxRepeats = 50;

KvStateHostHooks s_hooks[KV_STATE_HOOK_OWNERS]{};
KvDevelopment s_spare_development;  // for a frame record without one

using kvle::get16;
using kvle::get32;
using kvle::get64;
using kvle::put16;
using kvle::put32;
using kvle::put64;

// The development record, field by field.
void EncodeDevelopment(const KvDevelopment &d, uint8_t out[kKvStateDevelopmentBytes]) {
  std::memset(out, 0, kKvStateDevelopmentBytes);
  put16(out + 0, d.routine);
  put16(out + 2, d.exit_pc);
  put16(out + 4, d.reentry_pc);
  put16(out + 6, d.skip_from_pc);
  put16(out + 8, d.result_pc);
  put16(out + 10, d.map_offset);
  put16(out + 12, d.entry_d);
  put16(out + 14, d.entry_s);
  put32(out + 16, uint32_t(d.remaining));
  out[20] = d.repeating;
  put64(out + 24, d.runs);
  put64(out + 32, d.repeats);
}
// False when the record cannot be a running lane's (more repeats than the lane makes).
bool DecodeDevelopment(const uint8_t in[kKvStateDevelopmentBytes], KvDevelopment *d) {
  const uint32_t remaining = get32(in + 16);
  if (remaining > kMaxRepeats) return false;
  *d = KvDevelopment{};
  d->routine = get16(in + 0);
  d->exit_pc = get16(in + 2);
  d->reentry_pc = get16(in + 4);
  d->skip_from_pc = get16(in + 6);
  d->result_pc = get16(in + 8);
  d->map_offset = get16(in + 10);
  d->entry_d = get16(in + 12);
  d->entry_s = get16(in + 14);
  d->remaining = int32_t(remaining);
  d->repeating = in[20] & 1;
  d->runs = get64(in + 24);
  d->repeats = get64(in + 32);
  return true;
}

// The records a state covers, from the active frame record (the program's globals where
// a test's record has none).
struct Records {
  KvFrameHost *host;
  Snes *snes;
  Interp816 *cpu;
  Ppu *ppu;
  uint8_t *wram;
  KvWorld *world;
  KvPopulation *population;
  KvDevelopment *development;
};

bool ResolveRecords(Records *r) {
  KvFrameHost *h = kv_frame_active();
  if (!h || !h->snes || !h->cpu || !h->snes->wram || !h->snes->ppu || !h->frames || !h->master_cycles) return false;
  r->host = h;
  r->snes = h->snes;
  r->cpu = h->cpu;
  r->ppu = h->snes->ppu;
  r->wram = h->snes->wram;
  r->world = h->world ? h->world : g_kv_host.world;
  r->population = h->population ? h->population : &g_kv_host.population;
  r->development = h->development ? h->development : &s_spare_development;
  return true;
}

// The machine chain saved into memory (under the music lock: the worker runs the APU).
bool SaveChain(Snes *snes, SaveLoadMemWriter *w) {
  saveload_mem_writer_init(w);
  kv_music_lock();
  const bool ok = snes_saveload_checked(snes, &w->iface, snes_mem_writer_ok);
  kv_music_unlock();
  return ok;
}

struct CountStream {
  SaveLoadInterface iface;
  size_t bytes;
};
void count_transfer(SaveLoadInterface *self, void *, size_t size) { reinterpret_cast<CountStream *>(self)->bytes += size; }

// Runs one member of every installed set, in the owners' order.
void RunHooks(void (*KvStateHostHooks::*member)(void *)) {
  for (const KvStateHostHooks &h : s_hooks)
    if (h.*member) (h.*member)(h.user);
}
void RunHooksReversed(void (*KvStateHostHooks::*member)(void *)) {
  for (int i = KV_STATE_HOOK_OWNERS - 1; i >= 0; --i)
    if (s_hooks[i].*member) (s_hooks[i].*member)(s_hooks[i].user);
}
bool HostMapLive() {
  for (const KvStateHostHooks &h : s_hooks)
    if (h.host_map_live && h.host_map_live(h.user)) return true;
  return false;
}

void Say(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Say(const char *path, const char *fmt, ...) {
  char reason[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "state: %s %s\n", path, reason);
}

bool Unnamed() {
  std::fprintf(stderr, "state: no file name was given\n");
  return false;
}

// A load's blocks, read and checked.
struct Staged {
  uint32_t version = 0;  // 0: headerless
  std::vector<uint8_t> chain;
  uint8_t cpu[INTERP816_SAVE_SIZE] = {};
  uint64_t frames = 0;
  uint8_t latches[PPU_LATCH_BYTES] = {};
  uint64_t master_cycles = 0;
  uint8_t hdma[KV_HOST_HDMA_STATE_BYTES] = {};
  KvDevelopment development{};
  std::unique_ptr<KvPopulation> population;
  const uint8_t *world = nullptr;  // in WorldStaging()
  uint32_t world_bytes = 0;
};

// Where a load's world image waits for its decoder: one buffer for the whole run, since an
// image is up to 51.7 MB and a fresh one per load would be committed, page by page, anew.
// Its pages stay with the program after the first load of a large world.
uint8_t *WorldStaging() {
  static uint8_t *const staging = static_cast<uint8_t *>(KvRunStorage(KvWorldEncodedSize()));
  return staging;
}

// What a block's check reads from: the open file's stream, its path (for the refusal line)
// and its size with the bytes its blocks take (the world block's at its head's 48).
struct CheckContext {
  const char *path;
  KvStateStream *stream;
  uint64_t size;
  uint64_t expected;
};

// ---- The blocks behind the machine chain ----------------------------------------------------
//
// Each block: its tag, the first version that holds it (0: the headerless form too), its
// bytes (the world's: its head, the least it takes), and its three steps:
//   save   streams the running records' block into the file being written;
//   check  reads the block into the staged load and checks it (false: refused, its line
//          printed); nothing of the running game changes;
//   apply  puts the staged block in place. Only a block with `refusable` set may still
//          refuse there: it is applied before anything else is touched.

uint64_t U64From(KvStateStream *s) {
  uint8_t b[8] = {};
  file_sli_read(&s->iface, b, 8);
  return get64(b);
}
void U64To(KvStateStream *s, uint64_t value) {
  uint8_t b[8];
  put64(b, value);
  file_sli_write(&s->iface, b, 8);
}

void SaveCpu(const Records &r, KvStateStream *s) { interp816_saveload(r.cpu, &s->iface); }
bool CheckCpu(const CheckContext &c, Staged *st) {
  file_sli_read(&c.stream->iface, st->cpu, sizeof st->cpu);
  return true;
}
bool ApplyCpu(const Records &r, const Staged &st) {
  SaveLoadMemReader cpu;
  saveload_mem_reader_init(&cpu, st.cpu, sizeof st.cpu);
  interp816_saveload(r.cpu, &cpu.iface);
  return true;
}

void SaveFrames(const Records &r, KvStateStream *s) { U64To(s, *r.host->frames); }
bool CheckFrames(const CheckContext &c, Staged *st) {
  st->frames = U64From(c.stream);
  return true;
}
bool ApplyFrames(const Records &r, const Staged &st) {
  *r.host->frames = st.frames;
  return true;
}

void SaveLatches(const Records &r, KvStateStream *s) {
  uint8_t latches[PPU_LATCH_BYTES];
  ppu_packLatches(r.ppu, latches);
  file_sli_write(&s->iface, latches, sizeof latches);
}
bool CheckLatches(const CheckContext &c, Staged *st) {
  file_sli_read(&c.stream->iface, st->latches, sizeof st->latches);
  return true;
}
bool ApplyLatches(const Records &r, const Staged &st) {
  ppu_unpackLatches(r.ppu, st.latches);
  return true;
}

void SaveMasterCycles(const Records &r, KvStateStream *s) { U64To(s, *r.host->master_cycles); }
bool CheckMasterCycles(const CheckContext &c, Staged *st) {
  st->master_cycles = U64From(c.stream);
  return true;
}
bool ApplyMasterCycles(const Records &r, const Staged &st) {
  *r.host->master_cycles = st.master_cycles;
  return true;
}

void SaveHdma(const Records &r, KvStateStream *s) {
  uint8_t hdma[KV_HOST_HDMA_STATE_BYTES];
  kv_hdma_serialize(&r.host->hdma, hdma);
  file_sli_write(&s->iface, hdma, sizeof hdma);
}
bool CheckHdma(const CheckContext &c, Staged *st) {
  file_sli_read(&c.stream->iface, st->hdma, sizeof st->hdma);
  return true;
}
bool ApplyHdma(const Records &r, const Staged &st) {
  kv_hdma_deserialize(&r.host->hdma, st.hdma);
  return true;
}

// u32 40, then the record field by field.
void SaveDevelopment(const Records &r, KvStateStream *s) {
  uint8_t n[4];
  put32(n, kKvStateDevelopmentBytes);
  file_sli_write(&s->iface, n, 4);
  uint8_t dev[kKvStateDevelopmentBytes];
  EncodeDevelopment(*r.development, dev);
  file_sli_write(&s->iface, dev, sizeof dev);
}
bool CheckDevelopment(const CheckContext &c, Staged *st) {
  uint8_t n[4] = {}, dev[kKvStateDevelopmentBytes] = {};
  file_sli_read(&c.stream->iface, n, 4);
  file_sli_read(&c.stream->iface, dev, sizeof dev);
  if (c.stream->ok && (get32(n) != kKvStateDevelopmentBytes || !DecodeDevelopment(dev, &st->development))) {
    Say(c.path, "has a damaged development block; nothing was loaded");
    return false;
  }
  return true;
}
bool ApplyDevelopment(const Records &r, const Staged &st) {
  *r.development = st.development;
  return true;
}

// Encoded straight into its place in the file.
void SavePopulation(const Records &r, KvStateStream *s) {
  if (s->ok && s->position + KV_POPULATION_RECORD_SIZE <= s->capacity) {
    KvPopulationEncode(r.population, s->out + s->position);
    s->position += KV_POPULATION_RECORD_SIZE;
  } else {
    s->ok = 0;
  }
}
bool CheckPopulation(const CheckContext &c, Staged *st) {
  std::vector<uint8_t> image(KV_POPULATION_RECORD_SIZE);
  file_sli_read(&c.stream->iface, image.data(), image.size());
  st->population = std::make_unique<KvPopulation>();
  if (c.stream->ok && !KvPopulationDecode(st->population.get(), image.data(), image.size())) {
    Say(c.path, "has a damaged population block; nothing was loaded");
    return false;
  }
  return true;
}
bool ApplyPopulation(const Records &r, const Staged &st) {
  *r.population = *st.population;
  return true;
}

// Encoded straight into its place in the file, which ends with it.
void SaveWorld(const Records &r, KvStateStream *s) {
  const uint32_t bytes = KvWorldEncodedSize();
  if (!s->ok || s->position + bytes != s->capacity || !KvWorldEncode(r.world, s->out + s->position, bytes)) {
    s->ok = 0;
    return;
  }
  s->position += bytes;
}
bool CheckWorld(const CheckContext &c, Staged *st) {
  KvStateStream *s = c.stream;
  if (!s->ok) return true;
  uint8_t world_head[kWorldHeadBytes] = {};
  file_sli_read(&s->iface, world_head, sizeof world_head);
  const uint32_t bytes = get32(world_head + 20);
  if (bytes < kWorldHeadBytes || bytes > KvWorldEncodedSize()) {
    Say(c.path, "has a large-world block of %u bytes (48 to %u allowed); nothing was loaded", bytes,
        KvWorldEncodedSize());
    return false;
  }
  if (c.size != c.expected - kWorldHeadBytes + bytes) {
    Say(c.path, "is %llu bytes, but its blocks take %llu; nothing was loaded", static_cast<unsigned long long>(c.size),
        static_cast<unsigned long long>(c.expected - kWorldHeadBytes + bytes));
    return false;
  }
  uint8_t *world = WorldStaging();
  st->world = world;
  st->world_bytes = bytes;
  std::memcpy(world, world_head, kWorldHeadBytes);
  file_sli_read(&s->iface, world + kWorldHeadBytes, bytes - kWorldHeadBytes);
  return true;
}
// The one block whose decoder checks it as it loads: a refusal leaves the world as it was.
bool ApplyWorld(const Records &r, const Staged &st) { return KvWorldDecode(r.world, st.world, st.world_bytes); }

struct KvStateBlock {
  const char *tag;    // as the refusal lines name it
  uint32_t since;     // the first version holding it; 0: the headerless form too
  uint64_t bytes;     // fixed; the world's: its head, the least it takes
  bool sized_by_head; // the file's size follows from the block's head
  bool refusable;     // its apply may still refuse (applied before the host state is reset)
  void (*save)(const Records &r, KvStateStream *s);
  bool (*check)(const CheckContext &c, Staged *st);
  bool (*apply)(const Records &r, const Staged &st);
};

// In file order.
constexpr KvStateBlock kBlocks[] = {
    {"CPU", 0, INTERP816_SAVE_SIZE, false, false, SaveCpu, CheckCpu, ApplyCpu},
    {"frame counter", 0, 8, false, false, SaveFrames, CheckFrames, ApplyFrames},
    {"PPU latch", 1, PPU_LATCH_BYTES, false, false, SaveLatches, CheckLatches, ApplyLatches},
    {"master-cycle", 1, 8, false, false, SaveMasterCycles, CheckMasterCycles, ApplyMasterCycles},
    {"host HDMA", 1, KV_HOST_HDMA_STATE_BYTES, false, false, SaveHdma, CheckHdma, ApplyHdma},
    {"development", 2, 4 + kKvStateDevelopmentBytes, false, false, SaveDevelopment, CheckDevelopment,
     ApplyDevelopment},
    {"population", 3, KV_POPULATION_RECORD_SIZE, false, false, SavePopulation, CheckPopulation, ApplyPopulation},
    {"large-world", 4, kWorldHeadBytes, true, true, SaveWorld, CheckWorld, ApplyWorld},
};

bool Holds(const KvStateBlock &b, uint32_t version) { return b.since <= version; }

// The bytes the blocks of `version` (0: the headerless form) take behind the machine chain:
// exactly, or at least where a block gives its own size.
constexpr uint64_t TailBytes(uint32_t version) {
  uint64_t n = 0;
  for (const KvStateBlock &b : kBlocks)
    if (b.since <= version) n += b.bytes;
  return n;
}
static_assert(TailBytes(0) == INTERP816_SAVE_SIZE + 8);
static_assert(TailBytes(1) == INTERP816_SAVE_SIZE + 8 + PPU_LATCH_BYTES + 8 + KV_HOST_HDMA_STATE_BYTES);
static_assert(TailBytes(kKvStateVersion) == TailBytes(3) + kWorldHeadBytes);

// Reads and checks every block of the file; false (with its line printed) when refused.
bool ReadStaged(const char *path, const Records &r, size_t chain_bytes, Staged *st) {
  const uint64_t largest = kKvStateHeaderBytes + chain_bytes + TailBytes(kKvStateVersion) - kWorldHeadBytes +
                          KvWorldEncodedSize();
  KvInputFile f;
  const KvReadStatus status = f.Open(path, largest);
  if (status == KvReadStatus::Missing || status == KvReadStatus::Denied ||
      (status == KvReadStatus::Error && f.Errno() != 0)) {
    Say(path, "cannot be opened (%s); nothing was loaded", std::strerror(f.Errno()));
    return false;
  }
  if (status == KvReadStatus::TooLarge) {
    Say(path, "is %llu bytes, more than any state of this build holds; nothing was loaded",
        static_cast<unsigned long long>(f.Size()));
    return false;
  }
  if (status != KvReadStatus::Ok) {
    Say(path, "cannot be read (%s); nothing was loaded", KvReadStatusText(status));
    return false;
  }
  const uint64_t size = f.Size();
  KvStateStream s{};
  s.iface.func = file_sli_read;
  s.in = &f;
  s.ok = 1;

  uint8_t head[kKvStateHeaderBytes] = {};
  const bool whole_head = size >= kKvStateHeaderBytes && f.ReadAt(0, head, sizeof head);
  uint64_t expected = 0;
  if (whole_head && std::memcmp(head, "KVST", 4) == 0) {
    st->version = get32(head + 4);
    const uint32_t latches = get32(head + 8), hdma = get32(head + 12);
    if (st->version < 1 || st->version > kKvStateVersion || latches != PPU_LATCH_BYTES ||
        hdma != KV_HOST_HDMA_STATE_BYTES) {
      std::fprintf(stderr,
                   "state: %s is from a build with another layout (version %u, %u latch bytes, %u HDMA bytes); save "
                   "it again with this build\n",
                   path, st->version, latches, hdma);
      return false;
    }
    s.position = kKvStateHeaderBytes;
    expected = kKvStateHeaderBytes + chain_bytes + TailBytes(st->version);
    // Version 4 holds a world image of a size its head gives: at least its head here.
    if (st->version < 4 ? size != expected : size < expected) {
      Say(path, "is %llu bytes, but its blocks take %s%llu; nothing was loaded", static_cast<unsigned long long>(size),
          st->version < 4 ? "" : "at least ", static_cast<unsigned long long>(expected));
      return false;
    }
  } else {
    // The old headerless form, only at its one exact size: anything else without the
    // header (a cartridge image, a text file) is not a state.
    expected = chain_bytes + TailBytes(0);
    if (size != expected) {
      Say(path, "is not a save state (no \"KVST\" header, %llu bytes); nothing was loaded",
          static_cast<unsigned long long>(size));
      return false;
    }
    std::fprintf(stderr,
                 "state: %s is in the old format, without the PPU port latches; uploads right after loading can come "
                 "out wrong. Save it again with this build.\n",
                 path);
  }

  try {
    st->chain.resize(chain_bytes);
  } catch (const std::bad_alloc &) {
    Say(path, "cannot be loaded: out of memory; nothing was loaded");
    return false;
  }
  file_sli_read(&s.iface, st->chain.data(), chain_bytes);
  const CheckContext check{path, &s, size, expected};
  for (const KvStateBlock &b : kBlocks)
    if (Holds(b, st->version) && !b.check(check, st)) return false;
  if (!s.ok || s.position != size) {
    Say(path, "could not be read in full; nothing was loaded");
    return false;
  }

  // The machine chain: a trial load into the running machine, undone at once from a
  // snapshot taken under the same hold of the music lock. The checked load refuses a bad
  // chain without changing anything; the snapshot undoes a good one.
  bool accepted = false, restored = true;
  SaveLoadMemWriter snapshot;
  saveload_mem_writer_init(&snapshot);
  // Room for the whole chain at once rather than grown by doubling (and copying) as it comes.
  if ((snapshot.data = static_cast<uint8_t *>(std::malloc(chain_bytes)))) snapshot.capacity = chain_bytes;
  kv_music_lock();
  if (snes_saveload_checked(r.snes, &snapshot.iface, snes_mem_writer_ok) && snapshot.size == chain_bytes) {
    SaveLoadMemReader trial;
    saveload_mem_reader_init(&trial, st->chain.data(), st->chain.size());
    accepted = snes_saveload_checked(r.snes, &trial.iface, snes_mem_reader_ok);
    if (accepted) {
      SaveLoadMemReader back;
      saveload_mem_reader_init(&back, snapshot.data, snapshot.size);
      restored = snes_saveload_checked(r.snes, &back.iface, snes_mem_reader_ok);
    }
  }
  kv_music_unlock();
  saveload_mem_writer_free(&snapshot);
  if (!restored) {
    // Cannot happen for a snapshot of this very machine short of memory running out.
    Say(path, "could not be checked: the running machine could not be put back; the game may be damaged");
    return false;
  }
  if (!accepted) {
    Say(path, "has machine blocks this build refuses; nothing was loaded");
    return false;
  }
  return true;
}

// Host state outside the machine, cleared before a loaded state is applied.
void ResetHostState(const Records &r) {
  RunHooks(&KvStateHostHooks::load_reset);
  KvFrameHost *h = r.host;
  h->escape_save_active = 0;
  h->pointer_saved = 0;
  if (h->scenario_event) *h->scenario_event = KvScenarioEvent{};
  KvSram_Hold();
}

}  // namespace

void KvStateSetHostHooks(KvStateHookOwner owner, const KvStateHostHooks *hooks) {
  if (owner < 0 || owner >= KV_STATE_HOOK_OWNERS) return;
  s_hooks[owner] = hooks ? *hooks : KvStateHostHooks{};
}

void KvStateReleaseHostHooks(void) {
  for (int owner = 0; owner < KV_STATE_HOOK_OWNERS; ++owner) KvStateSetHostHooks(KvStateHookOwner(owner), nullptr);
}

void file_sli_read(SaveLoadInterface *stream, void *buffer, size_t count) {
  auto *s = reinterpret_cast<KvStateStream *>(stream);
  if (!s->ok || count == 0) return;
  if (!s->in || !buffer || !s->in->ReadAt(s->position, buffer, count)) {
    s->ok = 0;
    return;
  }
  s->position += count;
}

void file_sli_write(SaveLoadInterface *stream, void *buffer, size_t count) {
  auto *s = reinterpret_cast<KvStateStream *>(stream);
  if (!s->ok || count == 0) return;
  if (!s->out || !buffer || s->position > s->capacity || count > s->capacity - s->position) {
    s->ok = 0;
    return;
  }
  std::memcpy(s->out + s->position, buffer, count);
  s->position += count;
}

size_t KvStateChainBytes(void) {
  Records r{};
  if (!ResolveRecords(&r)) return 0;
  CountStream c{{count_transfer}, 0};
  kv_music_lock();
  snes_saveload_checked(r.snes, &c.iface, nullptr);
  kv_music_unlock();
  return c.bytes;
}

bool save_state(const char *path) {
  Records r{};
  if (!path || !*path) return Unnamed();
  if (!ResolveRecords(&r)) {
    Say(path, "was not written: no game is running");
    return false;
  }

  // The machine as the game has it: the host's reversible VRAM patches come out for it.
  RunHooks(&KvStateHostHooks::save_unpatch);
  SaveLoadMemWriter chain;
  const bool chain_ok = SaveChain(r.snes, &chain);
  RunHooksReversed(&KvStateHostHooks::save_repatch);

  const uint32_t world_bytes = KvWorldEncodedSize();
  const uint64_t total = kKvStateHeaderBytes + chain.size + TailBytes(kKvStateVersion) - kWorldHeadBytes + world_bytes;
  std::unique_ptr<uint8_t[]> file(chain_ok ? new (std::nothrow) uint8_t[total] : nullptr);
  if (!file) {
    saveload_mem_writer_free(&chain);
    Say(path, "was not written: %s", chain_ok ? "out of memory" : "the machine could not be saved");
    return false;
  }
  KvStateStream s{};
  s.iface.func = file_sli_write;
  s.out = file.get();
  s.capacity = total;
  s.ok = 1;

  uint8_t head[kKvStateHeaderBytes];
  std::memcpy(head, kKvStateHeader.magic, 4);
  put32(head + 4, kKvStateHeader.version);
  put32(head + 8, kKvStateHeader.latch_bytes);
  put32(head + 12, kKvStateHeader.hdma_bytes);
  file_sli_write(&s.iface, head, sizeof head);
  file_sli_write(&s.iface, chain.data, chain.size);
  saveload_mem_writer_free(&chain);
  for (const KvStateBlock &b : kBlocks) b.save(r, &s);
  if (!s.ok || s.position != total) {
    Say(path, "was not written: the large world could not be encoded");
    return false;
  }
  std::string error;
  const bool existed = ::access(path, F_OK) == 0;
  if (!KvWriteFileAtomic(path, std::span<const uint8_t>(file.get(), total), &error)) {
    Say(path, "was not written (%s)%s", error.c_str(), existed ? "; the previous file is kept" : "");
    return false;
  }
  return true;
}

bool load_state(const char *path) {
  Records r{};
  if (!path || !*path) return Unnamed();
  const size_t chain_bytes = ResolveRecords(&r) ? KvStateChainBytes() : 0;
  if (chain_bytes == 0) {
    Say(path, "cannot be loaded: no game is running; nothing was loaded");
    return false;
  }

  // 1. Checking: nothing of the running game changes.
  Staged st;
  if (!ReadStaged(path, r, chain_bytes, &st)) return false;

  // 2. The blocks that their decoders check as they load (the world image): a refusal
  //    leaves that record as it was and nothing else has changed yet.
  for (const KvStateBlock &b : kBlocks)
    if (b.refusable && Holds(b, st.version) && !b.apply(r, st)) {
      Say(path, "has a damaged %s block; nothing was loaded", b.tag);
      return false;
    }

  // 3. Applying. Every block left is known good.
  KvFrameHost *h = r.host;
  ResetHostState(r);
  kv_music_lock();
  SaveLoadMemReader chain;
  saveload_mem_reader_init(&chain, st.chain.data(), st.chain.size());
  const bool machine_ok = snes_saveload_checked(r.snes, &chain.iface, snes_mem_reader_ok);
  kv_music_reset_locked();
  kv_music_unlock();
  kv_beam_sanitize(r.snes);
  KvPpuVramChanged();  // the whole VRAM was replaced: caches built from it are stale

  // The native simulation's host state, re-derived from the loaded guest memory.
  KvDevelopmentReset(r.development);
  reset_refresh_clocks();
  h->city_presentation_pending = h->city_fade_started = h->city_black_seen = 0;
  KvMapSizeMenuSet(false);
  if (st.version < 4) KvWorldReset(r.world);
  if (h->world_guest) *h->world_guest = KvWorldGuest{};
  KvPopulationImport(r.population, r.wram);

  // The blocks the file holds, known good, over the resets above.
  for (const KvStateBlock &b : kBlocks)
    if (!b.refusable && Holds(b, st.version)) b.apply(r, st);

  // Re-derived whatever the blocks held.
  KvWorldYearMirror(r.world, r.wram);
  if (r.world->test_city == 1) KvTestCityRepairName(r.wram);
  r.ppu->brightnessCache = 255;  // INIDISP never gives it: the table is rebuilt on the next line
  if (h->custom_renderer) {
    KvRendererResetCamera(h->custom_renderer);
    KvRendererResetHistory(h->custom_renderer);
  }
  h->scroll_repeat = 0;
  h->scroll_multiplier = 1;
  RunHooks(&KvStateHostHooks::load_rederive);
  KvSram_Release();
  KvVehicles_Reset();

  if (!machine_ok) {
    // Checked above against this very machine; only memory running out gets here.
    Say(path, "could not be applied after it was checked; the game may be damaged");
    return false;
  }

  kv_music_city_milestone(uint32_t(KvPopulationMusicMilestone(r.population)));
  const bool map_live = HostMapLive();
  kv_music_lock();
  kv_music_restore_locked(r.wram[0x0008], map_live ? ((r.wram[0x0195] >> 3) & 1) != 0 : true);
  kv_music_unlock();
  h->build_active = 0;
  RunHooks(&KvStateHostHooks::load_finish);
  return true;
}
