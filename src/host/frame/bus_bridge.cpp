// The guest bus bridge: the diagnostic traces, the read and write callbacks through the
// large-world window and the native sources, the unpack window and the code view.
#include "host/frame/bus_bridge.h"
#include "host/files/host_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/frame/frame_host.h"
#include "host/files/startup_switches.h"
#include "program/page_engine.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/guest_world.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/snes.h"

namespace {

struct Traces {
  bool configured = false;
  std::unique_ptr<uint8_t[]> wram_flags;
  std::unique_ptr<uint32_t[]> wram_last_pc;
  std::unique_ptr<uint16_t[]> wram_wcount;
  KvWramMap map{};
  uint64_t io_until = 0;      // KV_IO_TRACE: frames before it are traced
  int64_t pc_trace_at = -1;   // KV_PC_TRACE
  bool view_watch = false;
  bool cadence = false;         // KV_CADENCE_WATCH with an address trace, from its start frame
  uint64_t cadence_from = 0;
  unsigned read_watch_lines = 0, cadence_lines = 0, word_11b_lines = 0, d7_lines = 0;
  bool map_write = false;
  bool gfx = false;
  unsigned view_lines = 0, map_lines = 0, gfx_lines = 0;
  uint64_t map_hits = 0;
  KvMapWriter writers[16] = {};
  uint32_t writer_count = 0;
  KvUnpackWindow unpack{};
  bool unpack_open = false;     // the unpack trace's window: writes to $7E/$7F recorded
  bool any_read = false, any_write = false;
  bool write_traced = false;    // a write trace other than the unpack window is on
  bool plain_read = false;  // configured and no read trace: the common read's one test
};

Traces s_traces;

Traces &instance() { return s_traces; }

inline Traces &traces() {
  if (!s_traces.configured) kv_bridge_configure_from_env();
  return s_traces;
}

inline bool io_bank(uint32_t address) {
  const uint32_t bank = address >> 16;
  return bank < 0x40 || (bank >= 0x80 && bank < 0xC0);
}

inline uint32_t cur_pc(const KvFrameHost *host) {
  return host->cpu ? static_cast<uint32_t>(host->cpu->k) << 16 | host->cpu->pc : 0;
}

void read_traces(Traces &t, KvFrameHost *host, uint32_t address, uint8_t v) {
  if (t.map.flags) {
    const int32_t i = kv_bridge_wram_index(address);
    if (i >= 0) t.map.flags[i] |= 1;
  }
  const uint16_t off = static_cast<uint16_t>(address);
  if (*host->frames < t.io_until && io_bank(address) &&
      (off == 0x4200 || off == 0x4016 || off == 0x4017 || (off >= 0x4218 && off <= 0x421B)))
    std::fprintf(stderr, "[io f=%llu] READ  %04x = %02x\n", static_cast<unsigned long long>(*host->frames), off, v);
  if (host->pc_capture_after == -2 && io_bank(address) && off == 0x4218 && t.pc_trace_at >= 0 &&
      *host->frames >= static_cast<uint64_t>(t.pc_trace_at)) {
    std::fprintf(stderr, "[pctrace f=%llu] $4218 read = %02x -- capturing next 60 PCs\n",
                 static_cast<unsigned long long>(*host->frames), v);
    host->pc_capture_after = 60;
  }
  if (t.view_watch && (address == 0x7E21B4 || address == 0x7E21B5) && t.view_lines < 400) {
    t.view_lines++;
    const uint32_t pc = cur_pc(host);
    std::fprintf(stderr, "[viewwatch f=%llu] pc=%02x:%04x READ $7e%04x = %02x\n",
                 static_cast<unsigned long long>(*host->frames), pc >> 16, pc & 0xFFFF, off, v);
  }
  if (t.cadence && (off == 0x011B || off == 0x011C) && *host->frames >= t.cadence_from && t.read_watch_lines < 400) {
    t.read_watch_lines++;
    const uint32_t pc = cur_pc(host);
    std::fprintf(stderr, "[readwatch f=%llu] pc=%02x:%04x READ $%04x = %02x\n",
                 static_cast<unsigned long long>(*host->frames), pc >> 16, pc & 0xFFFF, off, v);
  }
}

void write_traces(Traces &t, KvFrameHost *host, uint32_t address, uint8_t v) {
  const uint32_t pc = cur_pc(host);
  const auto frame = static_cast<unsigned long long>(*host->frames);
  if (t.map.flags) {
    const int32_t i = kv_bridge_wram_index(address);
    if (i >= 0) {
      t.map.flags[i] |= 2;
      t.map.last_pc[i] = pc;
      if (t.map.write_count[i] != 0xFFFF) t.map.write_count[i]++;
    }
  }
  const uint16_t off = static_cast<uint16_t>(address);
  if (*host->frames < t.io_until && io_bank(address) &&
      (off == 0x4200 || off == 0x4016 || off == 0x4017 || (off >= 0x4218 && off <= 0x421B)))
    std::fprintf(stderr, "[io f=%llu] WRITE %04x = %02x\n", frame, off, v);
  if (t.unpack_open && (address >> 16 == 0x7E || address >> 16 == 0x7F)) {
    t.unpack.low = std::min(t.unpack.low, address);
    t.unpack.high = std::max(t.unpack.high, address);
    t.unpack.count++;
  }
  if (t.map_write && address >= 0x7F0200 && address <= 0x7F5FBF) {
    if (t.map_hits < 12)
      std::fprintf(stderr, "[mapwrite f=%llu] pc=%02x:%04x $%06x = %02x\n", frame, pc >> 16, pc & 0xFFFF, address, v);
    t.map_hits++;
    uint32_t k = 0;
    while (k < t.writer_count && t.writers[k].pc != pc) k++;
    if (k < t.writer_count) {
      t.writers[k].count++;
    } else if (t.writer_count < 16) {
      t.writers[t.writer_count++] = {pc, 1};
    }
  }
  if (t.view_watch && (address == 0x7E21B4 || address == 0x7E21B5) && t.view_lines < 400) {
    t.view_lines++;
    std::fprintf(stderr, "[viewwatch f=%llu] pc=%02x:%04x WRITE $7e%04x = %02x\n", frame, pc >> 16, pc & 0xFFFF, off, v);
  }
  if (t.cadence && *host->frames >= t.cadence_from) {
    if (((off >= 0x01EB && off <= 0x01EE) || off == 0x007C) && t.cadence_lines < 200) {
      t.cadence_lines++;
      std::fprintf(stderr, "[wramwrite f=%llu] pc=%02x:%04x $%04x = %02x\n", frame, pc >> 16, pc & 0xFFFF, off, v);
    } else if ((off == 0x011B || off == 0x011C) && t.word_11b_lines < 400) {
      t.word_11b_lines++;
      std::fprintf(stderr, "[011bwrite f=%llu] pc=%02x:%04x $%04x = %02x\n", frame, pc >> 16, pc & 0xFFFF, off, v);
    } else if (off == 0x00D7 && t.d7_lines < 200) {
      t.d7_lines++;
      std::fprintf(stderr, "[d7write f=%llu] pc=%02x:%04x $d7 = %02x\n", frame, pc >> 16, pc & 0xFFFF, v);
    }
  }
  if (t.gfx && io_bank(address) && (off == 0x2105 || off == 0x420C || ((off & 0xFF80) == 0x4300 && (off & 0xF) <= 0xA)) &&
      t.gfx_lines < 300) {
    t.gfx_lines++;
    std::fprintf(stderr, "[gfxtrace f=%llu] pc=%02x:%04x WRITE $%04x = %02x\n", frame, pc >> 16, pc & 0xFFFF, off, v);
  }
}

}  // namespace

void kv_bridge_configure_from_env(void) {
  Traces &t = instance();
  t = Traces{};
  t.configured = true;
  const KvStartupSwitches &sw = g_kv_host.switches;
  if (sw.wram_map_path[0]) {
    t.wram_flags.reset(new uint8_t[SNES_WRAM_SIZE]());
    t.wram_last_pc.reset(new uint32_t[SNES_WRAM_SIZE]);
    std::fill_n(t.wram_last_pc.get(), SNES_WRAM_SIZE, 0xFFFFFFFFu);  // all ones: never written
    t.wram_wcount.reset(new uint16_t[SNES_WRAM_SIZE]());
    t.map = {t.wram_flags.get(), t.wram_last_pc.get(), t.wram_wcount.get()};
  }
  t.io_until = sw.io_trace_until;
  if (sw.pc_trace && sw.pc_trace_from <= uint64_t(INT64_MAX)) {
    t.pc_trace_at = static_cast<int64_t>(sw.pc_trace_from);
    kv_frame_active()->pc_capture_after = -2;
  }
  t.view_watch = sw.view_watch;
  t.cadence = sw.cadence_watch && sw.address_trace.count > 0;
  t.cadence_from = sw.address_trace.start_frame;
  t.map_write = sw.map_write_trace;
  t.gfx = sw.gfx_trace;
  t.any_read = t.map.flags || t.io_until || t.pc_trace_at >= 0 || t.view_watch || t.cadence;
  t.write_traced = t.map.flags || t.io_until || t.map_write || t.view_watch || t.gfx || t.cadence;
  t.any_write = t.write_traced;
  t.plain_read = !t.any_read;
}

void kv_bridge_unpack_window_open(void) {
  Traces &t = traces();
  t.unpack = KvUnpackWindow{0xFFFFFFFFu, 0, 0};
  t.unpack_open = true;
  t.any_write = true;
}

KvUnpackWindow kv_bridge_unpack_window_close(void) {
  Traces &t = traces();
  const KvUnpackWindow w = t.unpack_open ? t.unpack : KvUnpackWindow{0xFFFFFFFFu, 0, 0};
  t.unpack_open = false;
  t.any_write = t.write_traced;
  return w;
}

int32_t kv_bridge_wram_index(uint32_t address) {
  const uint32_t bank = address >> 16, off = address & 0xFFFF;
  if (bank == 0x7E) return static_cast<int32_t>(off);
  if (bank == 0x7F) return static_cast<int32_t>(off + 0x10000);
  if ((bank < 0x40 || (bank >= 0x80 && bank < 0xC0)) && off < 0x2000) return static_cast<int32_t>(off);
  return -1;
}

namespace {

// The whole source chain of bus_read.
uint8_t read_through_sources(KvFrameHost *host, uint32_t address) {
  uint8_t byte = 0;
  // The native sources, each behind a cheap test: the window only while it is bound, the
  // city set-up substitutions only while its row word $0B57 is 3, the message sources only
  // inside their windows $0F:FC00-$0F:FEFF (and the $8F mirror).
  if (host->world_guest && host->world_guest->active) [[unlikely]] {
    if (KvWorldGuestRead(host->world_guest, address, &byte)) return byte;
  }
  const uint8_t *wram = host->wram;
  if (wram) [[likely]] {
    // The row word first: it rules the city set-up source out on almost every read.
    if (wram[0x0B57] == 3 && wram[0x0B58] == 0 && host->rom_is_us && host->cpu) [[unlikely]] {
      if (KvCitySetupRomRead(host->rom, host->rom_size, wram, cur_pc(host), address, &byte)) return byte;
    }
    if (KvJourneyMenuRead(address, wram[0x0014], &byte)) return byte;
  }
  if ((address & 0x7FFFFF) - 0x0FFC00u < 0x300u) [[unlikely]] {
    if (host->rom_is_us && wram && KvScenarioEventMessageRead(wram, address, &byte)) return byte;
    if (host->rom_is_us && host->world && KvMarsScenarioMessageRead(host->world, address, &byte)) return byte;
    if (host->population &&
        (host->population->ten_million_reached || host->population->hundred_million_reached == 1) &&
        KvPopulationMilestoneRead(host->population, address, &byte))
      return byte;
    if (host->world && host->world->journey_flag == 1 &&
        KvJourneyMessageRead(host->world->journey_message, address, &byte))
      return byte;
  }
  byte = snes_readFast(host->snes, address);
  Traces &t = traces();
  if (t.any_read) read_traces(t, host, address, byte);
  return byte;
}

// The journey menu answers reads at these offsets only, in whichever bank: its pointer
// words $A182/$A183, its line counts $D34C and $D359, and its sprite list from $FB4C on.
inline bool journey_menu_offset(uint32_t address) {
  const uint32_t off = address & 0xFFFF;
  return off >= 0xA182u && (off >= 0xFB4Cu || off <= 0xA183u || off == 0xD34Cu || off == 0xD359u);
}

// A read no source but the journey menu can answer: no world window bound, no city set-up
// row, outside the message windows, and the traces configured with none on reads.
inline bool common_read(const KvFrameHost *host, uint32_t address) {
  const uint8_t *wram = host->wram;
  return !(host->world_guest && host->world_guest->active) && wram &&
         !(wram[0x0B57] == 3 && wram[0x0B58] == 0 && host->rom_is_us && host->cpu) &&
         (address & 0x7FFFFF) - 0x0FFC00u >= 0x300u && s_traces.plain_read;
}

// bus_read in full: the host brought up to date, the sources in order, the machine.
[[gnu::noinline]] uint8_t read_in_full(uint32_t address) {
  KvFrameHost *host = kv_frame_active();
  if (!common_read(host, address)) return read_through_sources(host, address);
  uint8_t byte;
  if (KvJourneyMenuRead(address, host->wram[0x0014], &byte)) return byte;
  return snes_readFast(host->snes, address);
}

}  // namespace

uint8_t bus_read(void *user, uint32_t address) {
  (void)user;
  // The common read goes straight to the machine: no world window bound, no city set-up
  // row, outside the message windows and the journey menu's offsets, and no read trace.
  // Anything else takes the whole chain.
  const KvFrameHost *host = g_kv_frame_active;
  if (!common_read(host, address) || journey_menu_offset(address)) [[unlikely]] return read_in_full(address);
  return snes_readFast(host->snes, address);
}

void bus_write(void *user, uint32_t address, uint8_t value) {
  (void)user;
  KvFrameHost *host = kv_frame_active();
  Traces &t = traces();
  if (t.any_write) write_traces(t, host, address, value);
  if (host->world_guest && host->world_guest->active && KvWorldGuestWrite(host->world_guest, address, value)) return;
  snes_write(host->snes, address, value);
}

namespace {

// The cartridge the code view describes, by its ROM buffer and load generation.
struct BoundView {
  const uint8_t *rom = nullptr;
  uint32_t generation = 0;
};
BoundView s_bound_view;

// Code bytes of banks $00 and $01 that a source other than the machine may answer: the
// journey menu's offsets and the message windows (whatever the state, so the test is fixed).
bool code_substitutes(uint32_t address) {
  return journey_menu_offset(address) || (address & 0x7FFFFF) - 0x0FFC00u < 0x300u;
}

// Whether bus_read answers code reads from the machine now: the bound cartridge is the
// active host's (and not reloaded since) and no world window is bound (it can answer an instruction's own operand).
// The city set-up source answers only addresses of banks $02 and $03 and the row word,
// and the traces only watch.
bool code_plain(void) {
  const KvFrameHost *host = g_kv_frame_active;
  return host->snes && host->snes->cart && host->snes->cart->rom == s_bound_view.rom &&
         cart_rom_generation() == s_bound_view.generation && !(host->world_guest && host->world_guest->active);
}

}  // namespace

void kv_bridge_bind_code_view(void) {
  const KvFrameHost *host = g_kv_frame_active;
  const Cart *cart = host->snes ? host->snes->cart : nullptr;
  const uint32_t generation = cart_rom_generation();
  if (!cart || !cart->rom || cart->type != CART_LOROM) {
    if (s_bound_view.rom) KvProgramSetCodeView(nullptr);
    s_bound_view = {};
    return;
  }
  if (KvProgramCodeViewRom() == cart->rom && s_bound_view.rom == cart->rom && s_bound_view.generation == generation)
    return;
  const KvProgramCodeView view{bus_read, cart->rom, cart->romSize, code_substitutes, code_plain};
  KvProgramSetCodeView(&view);
  s_bound_view = {cart->rom, generation};
}

bool kv_bridge_code_view_plain(void) { return code_plain(); }

const KvWramMap *kv_bridge_wram_map(void) {
  Traces &t = traces();
  return t.map.flags ? &t.map : nullptr;
}

uint32_t kv_bridge_map_writers(const KvMapWriter **out, uint64_t *hits) {
  Traces &t = traces();
  if (out) *out = t.writers;
  if (hits) *hits = t.map_hits;
  return t.writer_count;
}
