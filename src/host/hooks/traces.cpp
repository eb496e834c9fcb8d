// Diagnostic traces at guest addresses, on every image: the unpack trace (KV_DECOMP_TRACE),
// one line per block the game's unpacker produced with what it wrote, and the address trace
// (KV_ADDR_TRACE), one line per step at a traced address with the registers and the path
// that led there.
//
// Sections:
//   1. Unpack trace ($00:90EB opens the window, $00:9106 prints and closes it)
//   2. Address trace (hit counts, the PC history ring)
#include <cstdio>

#include "host/frame/bus_bridge.h"
#include "host/files/host_state.h"
#include "host/hooks/hooks_internal.h"
#include "host/files/startup_switches.h"
#include "sim/world/world.h"

namespace {

// ---- 1. Unpack trace ------------------------------------------------------------------------

struct UnpackState {
  bool open = false;
  uint32_t calls = 0;
  uint32_t source = 0;  // DB << 16 | word $0009 at $90EB
  uint32_t output = 0;  // $7E:8000 + word $000E
} s_unpack;

// LoROM file offset of a guest address.
uint32_t FileOffset(uint32_t address) { return (address & 0xFFFF) + ((address >> 1) & 0x7FFF8000u) - 0x8000u; }

void UnpackTrace(KvFrameHost *host, const Interp816 *cpu) {
  if (!g_kv_host.switches.decomp_trace || cpu->k != 0x00) return;
  const uint8_t *w = host->wram;
  if (cpu->pc == 0x90EB) {
    s_unpack.open = true;
    s_unpack.source = uint32_t(cpu->db) << 16 | kv_hook_word(w, 0x0009);
    s_unpack.output = 0x7E8000u + kv_hook_word(w, 0x000E);
    kv_bridge_unpack_window_open();
  } else if (cpu->pc == 0x9106 && s_unpack.open) {
    s_unpack.open = false;
    const KvUnpackWindow window = kv_bridge_unpack_window_close();
    const uint32_t end = uint32_t(cpu->db) << 16 | kv_hook_word(w, 0x0009);
    const uint32_t start_file = FileOffset(s_unpack.source);
    const bool wrote = window.count != 0;
    std::fprintf(stderr,
                 "[decomp #%u f=%llu] src=%02x:%04x..%02x:%04x (file %06x, %u in) dst=%06x wrote=%u range=%06x..%06x\n",
                 ++s_unpack.calls, static_cast<unsigned long long>(*host->frames), s_unpack.source >> 16,
                 s_unpack.source & 0xFFFF, end >> 16, end & 0xFFFF, start_file, FileOffset(end) - start_file,
                 s_unpack.output, window.count, wrote ? window.low : 0, wrote ? window.high : 0);
  }
}

// ---- 2. Address trace -----------------------------------------------------------------------

constexpr uint32_t kHistory = 128;
constexpr uint32_t kLinesPerAddress = 199;    // hit counts up to this print the line
constexpr uint32_t kHistoriesPerAddress = 39; // and up to this the history as well

struct TraceState {
  uint32_t hits[64] = {};
  uint32_t ring[kHistory] = {};
  uint32_t position = 0, fill = 0;
} s_trace;

void AddressTrace(KvFrameHost *host, const Interp816 *cpu) {
  const KvAddressTraceList &list = g_kv_host.switches.address_trace;
  if (!list.count || *host->frames < list.start_frame) return;
  const uint32_t at = kv_hook_at(cpu);
  s_trace.ring[s_trace.position] = at;
  s_trace.position = (s_trace.position + 1) % kHistory;
  if (s_trace.fill < kHistory) s_trace.fill++;
  if (host->address_trace_held) return;
  uint32_t i = 0;
  while (i < list.count && list.address[i] != at) i++;
  if (i == list.count) return;
  const uint32_t hit = s_trace.hits[i]++;
  if (hit > kLinesPerAddress) return;
  std::fprintf(stderr,
               "[addrtrace f=%llu] pc=%02x:%04x a=%04x x=%04x y=%04x s=%04x d=%04x db=%02x m%s x%s p=%02x nmi=%u irq=%u "
               "e=%u wait=%u stop=%u world=%u hit#%u\n",
               static_cast<unsigned long long>(*host->frames), cpu->k, cpu->pc, cpu->a, cpu->x, cpu->y, cpu->sp,
               cpu->dp, cpu->db, cpu->mf ? "8" : "16", cpu->xf ? "8" : "16", interp816_getFlags(cpu), cpu->nmiWanted,
               cpu->irqWanted, cpu->e, cpu->waiting, cpu->stopped, host->world ? unsigned(host->world->active) : 0u,
               hit);
  if (hit > kHistoriesPerAddress) return;
  std::fprintf(stderr, "  pc history (oldest..newest, this pc last):\n");
  for (uint32_t n = 0; n < s_trace.fill; ++n) {
    const uint32_t pc = s_trace.ring[(s_trace.position + kHistory - s_trace.fill + n) % kHistory];
    std::fprintf(stderr, "    %02x:%04x\n", pc >> 16, pc & 0xFFFF);
  }
}

}  // namespace

namespace {
// The unpack trace's sites (the address trace watches an address of the switch's choosing).
constexpr KvHookSite kTraceSites[] = {{0x0090EB}, {0x009106}};
}  // namespace
const KvHookSites kKvTraceHookSites = KvHookSitesOf(kTraceSites);

void kv_trace_hooks_step(KvFrameHost *host, Interp816 *cpu) {
  UnpackTrace(host, cpu);
  AddressTrace(host, cpu);
}

void kv_trace_hooks_reset(void) {
  if (s_unpack.open) kv_bridge_unpack_window_close();
  s_unpack = UnpackState{};
  s_trace = TraceState{};
}
