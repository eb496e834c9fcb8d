// The start-up switches read into the host record's copy (KvReadStartupSwitches,
// KvReadBeamSwitch, KvReadDisplaySwitches), the record's release, and the Duzu card's pieces
// of the packet patch.
#include "host/files/switch_readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/files/content_patch.h"
#include "host/files/host_state.h"
#include "host/files/platform.h"
#include "host/files/startup_switches.h"
#include "base/env_switch.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/scenarios.h"

// Fills the switch record in g_kv_host in three stages and supplies the Duzu patch pieces.
// KvReadStartupSwitches has to run first: it releases and clears the whole record, so anything the
// beam or display reader had stored would be lost. The display stage also hands
// kv_duzu_patch_pieces over as a callback before it loads the Duzu card and map. Refused values
// mostly leave a field at its "off" value and print a line.
bool kv_duzu_patch_pieces(const KvDuzuPatchPiece **pieces, uint32_t *count) {
  // The pieces carry copies of their bytes, so that they outlive the packet table (which
  // KvContentPatchFree takes away); they stay until the next call.
  static KvDuzuPatchPiece s_pieces[256];
  static std::vector<uint8_t> s_bytes;
  // A negative count has the packet table loaded first; a count of zero does not, and the search
  // then finds nothing.
  if (g_kv_content_patch.kvpk_count < 0) kvpk_load();
  for (int i = 0; i < g_kv_content_patch.kvpk_count; ++i) {
    const KvpkPacket &p = g_kv_content_patch.kvpk[i];
    // The first packet with this address is used and later ones are not looked at.
    if (p.address != 0xFFFFFF) continue;
    const uint32_t n = p.span_count < 256 ? p.span_count : 256;
    // The buffer gets its full size before any copying, because the pieces point into it and
    // growing it later could move it under them. Spans of 3, 0 and 5 bytes give a total of 8 and
    // start at 0, 3 and 3, the empty one with a null pointer.
    size_t total = 0;
    for (uint32_t k = 0; k < n; ++k) total += p.spans[k].length;
    s_bytes.assign(total, 0);
    size_t at = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const KvpkSpan &span = p.spans[k];
      if (span.length) std::memcpy(s_bytes.data() + at, span.bytes, span.length);
      s_pieces[k] = KvDuzuPatchPiece{span.offset, span.length, span.length ? s_bytes.data() + at : nullptr};
      at += span.length;
    }
    *pieces = s_pieces;
    *count = n;
    return true;
  }
  return false;
}

void KvReleaseStartupSwitches(void) {
  // Freed before the record is cleared, which would lose the pointer. Afterwards it is null, so a
  // second release does no harm.
  std::free(g_kv_host.switches.mx_bitmap);
  g_kv_host.switches = KvStartupSwitches{};
}


void KvReadStartupSwitches(void) {
  KvReleaseStartupSwitches();
  KvStartupSwitches &s = g_kv_host.switches;
  // The release left zeros, but zero is a real choice for these fields (bit 0, bank 0, frame 0),
  // so "none" has to be -1.
  s.wram_dump_pc = -1;
  s.scenario_event = -1;
  s.disaster_bit = -1;
  s.development_speed = -1;
  s.pc_bitmap_bank = -1;
  s.debug_code_at = -1;

  KvSwitchFrame(KvSw("KV_IO_TRACE"), &s.io_trace_until);
  s.pc_trace = KvSwitchFrame(KvSw("KV_PC_TRACE"), &s.pc_trace_from);
  if (const char *v = KvSwitchText(KvSw("KV_ADDR_TRACE")); v && *v) {
    const char *why = nullptr;
    // A refused list comes back cleared, and its count of 0 means no trace.
    if (!KvParseAddressTrace(v, &s.address_trace, &why)) KvSwitchIgnored(KvSw("KV_ADDR_TRACE"), v, why);
  }
  s.address_trace_arm_on_01ed = KvSwitchOn(KvSw("KV_ADDR_TRACE_ARM_ON_01ED"));
  s.gfx_trace = KvSwitchOn(KvSw("KV_GFX_TRACE"));
  s.decomp_trace = KvSwitchOn(KvSw("KV_DECOMP_TRACE"));
  s.unlock_all = KvSwitchOn(KvSw("KV_UNLOCK_ALL"));
  if (const char *v = KvSwitchText(KvSw("KV_WRAM_MAP")); v && *v) {
    // Strictly shorter than the field, which leaves room for the terminating zero.
    if (std::strlen(v) < sizeof s.wram_map_path)
      std::strcpy(s.wram_map_path, v);
    else
      std::fprintf(stderr, "KV_WRAM_MAP: path too long, ignored\n");
  }
  int64_t n = 0;
  if (KvSwitchNumber(KvSw("KV_WRAM_DUMP_PC"), &n)) {
    s.wram_dump_pc = n;
    std::fprintf(stderr, "KV_WRAM_DUMP_PC: dumps fire at guest %02X:%04X\n", unsigned(n >> 16) & 0xFF,
                 unsigned(n) & 0xFFFF);
  }
  if (const char *v = KvSwitchText(KvSw("KV_SCENARIO_EVENT")); v && *v) {
    KvScenarioEventSchedule event{};
    const char *why = nullptr;
    if (KvScenarioEventParse(v, &event, &why)) {
      s.scenario_event = event.type, s.scenario_countdown = event.duration, s.scenario_name = event.name;
      s.scenario_frame = event.frame;
    } else if (std::strchr(v, '@') && (std::strncmp(v, "meltdown", 8) == 0 || std::strncmp(v, "ufo", 3) == 0)) {
      KvSwitchIgnored(KvSw("KV_SCENARIO_EVENT"), v, why);
    } else {
      std::fprintf(stderr, "KV_SCENARIO_EVENT: expected meltdown|ufo\n");
    }
  }
  if (const char *v = KvSwitchText(KvSw("KV_DISASTER")); v && *v) {
    const char *at = std::strchr(v, '@');
    char bit_text[32] = "";
    // "3@600" puts "3" into bit_text and reads the frame from "600", giving bit 3 at frame 600.
    if (at && size_t(at - v) < sizeof bit_text) {
      std::memcpy(bit_text, v, size_t(at - v));
      bit_text[at - v] = 0;
    }
    int64_t bit = 0;
    uint64_t frame = 0;
    if (at && KvParseSwitchNumber(bit_text, false, 0, 7, &bit) && KvParseSwitchFrame(at + 1, &frame)) {
      s.disaster_bit = int(bit);
      s.disaster_frame = frame;
    } else {
      std::fprintf(stderr, "KV_DISASTER: want <bit 0-7>@<frame>\n");
    }
  }
  s.map_write_trace = KvSwitchOn(KvSw("KV_MAP_WRITE_TRACE"));
  s.view_watch = KvSwitchOn(KvSw("KV_VIEW_WATCH"));
  s.cadence_watch = KvSwitchOn(KvSw("KV_CADENCE_WATCH"));
  if (KvSwitchNumber(KvSw("KV_DEVELOPMENT_SPEED"), &n)) {
    static const int64_t kSpeeds[] = {0, 1, 2, 3, 5, 10, 20, 50};
    for (int64_t sp : kSpeeds)
      if (n == sp) s.development_speed = int(n);
    // A number that is not in the table, such as 4, leaves the field at -1, and that is what
    // triggers the complaint.
    if (s.development_speed < 0)
      KvSwitchIgnored(KvSw("KV_DEVELOPMENT_SPEED"), KvSwitchText(KvSw("KV_DEVELOPMENT_SPEED")),
                      "want 0, 1, 2, 3, 5, 10, 20 or 50");
  }
  s.population_test = KvSwitchOn(KvSw("KV_POPULATION_TEST"));
  if (const char *v = KvSwitchText(KvSw("KV_PC_BITMAP_BANK")); v && *v) {
    // Tested before the number is read, since "all" is a word; 256 lies just past the last bank,
    // 255.
    if (std::strcmp(v, "all") == 0)
      s.pc_bitmap_bank = 256;
    else if (KvSwitchNumber(KvSw("KV_PC_BITMAP_BANK"), &n))
      s.pc_bitmap_bank = int(n);
  }
  if (const char *v = KvSwitchText(KvSw("KV_MX_BITMAP")); v && *v) {
    if (std::strlen(v) >= sizeof s.mx_bitmap_path) {
      std::fprintf(stderr, "KV_MX_BITMAP: path too long, ignored\n");
    } else {
      // The path is stored only once the zeroed 1 MiB is there, so a failed allocation leaves both
      // the pointer null and the path empty.
      s.mx_bitmap = static_cast<uint8_t *>(std::calloc(1u << 20, 1));
      if (!s.mx_bitmap)
        std::fprintf(stderr, "KV_MX_BITMAP: out of memory\n");
      else
        std::strcpy(s.mx_bitmap_path, v);
    }
  }
  KvSwitchFrame(KvSw("KV_PC_BITMAP_START"), &s.pc_bitmap_start);
  uint64_t at = 0;
  // A frame above INT64_MAX would turn negative in the signed field, where -1 means none, so it is
  // dropped.
  if (KvSwitchFrame(KvSw("KV_DEBUG_CODE_AT"), &at) && at <= uint64_t(INT64_MAX)) s.debug_code_at = int64_t(at);
}

void KvReadBeamSwitch(void) { g_kv_host.switches.beam_legacy = KvSwitchOn(KvSw("KV_BEAM_LEGACY")); }

void KvReadDisplaySwitches(void) {
  KvStartupSwitches &s = g_kv_host.switches;
  int64_t n = 0;
  s.widescreen = 0;
  // Clamped to 0..96: -5 gives 0 and 200 gives 96.
  if (KvSwitchNumber(KvSw("KV_WIDESCREEN"), &n)) s.widescreen = n < 0 ? 0 : n > 96 ? 96 : int(n);
  s.ninth = KvSwitchOn(KvSw("KV_NINTH"));
  s.ws_lights = KvSwitchOn(KvSw("KV_WS_LIGHTS"));
  const char *renderer = KvSwitchText(KvSw("KV_NEW_RENDERER"));
  // Unset or empty text leaves both renderer flags false, "0" sets only force_legacy, and other
  // text sets only new_renderer, so the two are never true together.
  s.new_renderer = renderer && *renderer && std::strcmp(renderer, "0") != 0;
  s.force_legacy = renderer && std::strcmp(renderer, "0") == 0;
  s.bank_profile = KvSwitchOn(KvSw("KV_BANK_PROFILE"));
  // Without a usable number the bank falls back to 3, so bank 0 has to be asked for.
  s.bank_profile_page = KvSwitchNumber(KvSw("KV_BANK_PROFILE_PAGE"), &n) ? uint8_t(n) : 3;
  s.pc_profile_page = KvSwitchNumber(KvSw("KV_PC_PROFILE_PAGE"), &n) ? int(n) : -1;
  if (KvSwitchOn(KvSw("KV_DEVELOPMENT_PROFILE")))
    KvDevelopmentSetProfileClock(kv_platform_counter, kv_platform_frequency());
  // The base path and the piece callback are set ahead of the two loads, so that they are in place
  // when those run.
  KvDuzuSetSources(kv_platform_base_path(), kv_duzu_patch_pieces);
  load_duzu_card();
  load_duzu_map();
  s.host_map = KvSwitchOn(KvSw("KV_HOST_MAP"));
}
