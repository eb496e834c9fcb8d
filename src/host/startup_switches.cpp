#include "host/startup_switches.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_services.h"

KvStartupSwitches g_kv_switches;

namespace {

const char *Env(const char *name) { return std::getenv(name); }

// The digits of a number: "0x" + hex, or decimal (hex for the hex-only switches); false
// when anything else is there or the value does not fit 64 bits.
bool ParseDigits(const char *t, bool hex, uint64_t *out) {
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t += 2;
    hex = true;
  }
  if (!*t) return false;
  uint64_t v = 0;
  for (; *t; ++t) {
    unsigned d;
    if (*t >= '0' && *t <= '9') d = unsigned(*t - '0');
    else if (hex && *t >= 'a' && *t <= 'f') d = unsigned(*t - 'a' + 10);
    else if (hex && *t >= 'A' && *t <= 'F') d = unsigned(*t - 'A' + 10);
    else return false;
    const unsigned base = hex ? 16 : 10;
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

void Ignored(const char *name, const char *value, const char *why) {
  std::fprintf(stderr, "%s: ignored \"%s\" (%s)\n", name, value, why);
}

void IgnoredRange(const char *name, const char *value, int64_t lo, int64_t hi) {
  std::fprintf(stderr, "%s: ignored \"%s\" (want a number from %lld to %lld)\n", name, value, (long long)lo,
               (long long)hi);
}

bool EnvU64(const char *name, uint64_t *out) { return KvSwitchFrame(name, out); }

// One "hex:hex" pair, nothing else: first <= max_first, second <= max_second.
bool ParsePair(const char *tok, unsigned max_first, unsigned max_second, unsigned *first, unsigned *second) {
  const char *colon = std::strchr(tok, ':');
  if (!colon || colon == tok) return false;
  char head[32];
  const size_t n = size_t(colon - tok);
  if (n >= sizeof head) return false;
  std::memcpy(head, tok, n);
  head[n] = 0;
  uint64_t a, b;
  if (!ParseDigits(head, true, &a) || !ParseDigits(colon + 1, true, &b) || a > max_first || b > max_second) return false;
  *first = unsigned(a);
  *second = unsigned(b);
  return true;
}

void ParseAddrTrace(const char *v) {
  char list[256];
  std::snprintf(list, sizeof list, "%s", v);  // the list part is cut at 255 characters
  char *at = std::strchr(list, '@');
  if (at) {
    *at = 0;
    if (!KvParseSwitchFrame(at + 1, &g_kv_switches.addr_trace_from)) {
      Ignored("KV_ADDR_TRACE", at + 1, "want a start frame after @");
      g_kv_switches.addr_trace_from = 0;
    }
  }
  for (char *tok = std::strtok(list, ","); tok && g_kv_switches.addr_trace_count < KV_ADDR_TRACE_MAX;
       tok = std::strtok(nullptr, ",")) {
    unsigned bank = 0, addr = 0;
    if (ParsePair(tok, 0xFF, 0xFFFF, &bank, &addr))
      g_kv_switches.addr_trace[g_kv_switches.addr_trace_count++] = (bank << 16) | addr;
    else
      Ignored("KV_ADDR_TRACE", tok, "want hex bank:address");
  }
}

uint64_t PerfCounter(void) { return SDL_GetPerformanceCounter(); }

}  // namespace

bool KvParseSwitchNumber(const char *text, bool hex, int64_t lo, int64_t hi, int64_t *out) {
  if (!text || !*text) return false;
  const bool negative = *text == '-';
  if (negative && lo >= 0) return false;
  if (*text == '-' || *text == '+') {
    if (*text == '+') return false;
    ++text;
  }
  uint64_t magnitude;
  if (!ParseDigits(text, hex, &magnitude)) return false;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return false;
    const int64_t v = magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
  }
  if (magnitude > uint64_t(INT64_MAX) || int64_t(magnitude) < lo || int64_t(magnitude) > hi) return false;
  *out = int64_t(magnitude);
  return true;
}

bool KvParseSwitchFrame(const char *text, uint64_t *out) { return text && ParseDigits(text, false, out); }

bool KvSwitchNumber(const char *name, bool hex, int64_t lo, int64_t hi, int64_t *out) {
  const char *v = Env(name);
  if (!v || !*v) return false;
  if (KvParseSwitchNumber(v, hex, lo, hi, out)) return true;
  IgnoredRange(name, v, lo, hi);
  return false;
}

bool KvSwitchFrame(const char *name, uint64_t *out) {
  const char *v = Env(name);
  if (!v || !*v) return false;
  if (KvParseSwitchFrame(v, out)) return true;
  Ignored(name, v, "want a frame number");
  return false;
}

bool KvSwitchNonEmpty(const char *name) {
  const char *v = Env(name);
  return v && *v;
}
bool KvSwitchNotZero(const char *name) {
  const char *v = Env(name);
  return v && *v && *v != '0';
}
bool KvSwitchOnePrefix(const char *name) {
  const char *v = Env(name);
  return v && *v == '1';
}
bool KvSwitchDefaultOn(const char *name) {
  const char *v = Env(name);
  return !(v && *v == '0');
}

void KvReleaseStartupSwitches(void) {
  std::free(g_kv_switches.mx_bitmap);
  g_kv_switches = KvStartupSwitches{};
}

void KvReadStartupSwitches(void) {
  KvReleaseStartupSwitches();
  KvStartupSwitches &s = g_kv_switches;
  s.wram_dump_pc = -1;
  s.scenario_event = -1;
  s.disaster_bit = -1;
  s.development_speed = -1;
  s.pc_bitmap_bank = -1;
  s.debug_code_at = -1;
  s.pc_profile_page = -1;
  s.ws_clamp = -1;
  s.ninth_scroll = 160;
  s.bank_profile_page = 3;

  EnvU64("KV_IO_TRACE", &s.io_trace_until);
  s.pc_trace = EnvU64("KV_PC_TRACE", &s.pc_trace_from);
  if (const char *v = Env("KV_ADDR_TRACE"); v && *v) ParseAddrTrace(v);
  s.gfx_trace = KvSwitchNonEmpty("KV_GFX_TRACE");
  s.decomp_trace = KvSwitchNonEmpty("KV_DECOMP_TRACE");
  s.unlock_all = KvSwitchNonEmpty("KV_UNLOCK_ALL");
  s.mute_city_warnings = KvSwitchOnePrefix("KV_MUTE_CITY_WARNINGS");
  if (const char *v = Env("KV_WRAM_MAP"); v && *v) {
    if (std::strlen(v) < sizeof s.wram_map_path)
      std::strcpy(s.wram_map_path, v);
    else
      std::fprintf(stderr, "KV_WRAM_MAP: path too long, ignored\n");
  }
  uint64_t u = 0;
  int64_t n = 0;
  if (KvSwitchNumber("KV_WRAM_DUMP_PC", true, 0, 0xFFFFFF, &n)) {
    u = uint64_t(n);
    s.wram_dump_pc = n;
    std::fprintf(stderr, "KV_WRAM_DUMP_PC: dumps fire at guest %02X:%04X\n", unsigned(u >> 16) & 0xFF,
                 unsigned(u) & 0xFFFF);
  }
  if (const char *v = Env("KV_SCENARIO_EVENT"); v && *v) {
    const char *at = std::strchr(v, '@');
    if (std::strncmp(v, "meltdown", 8) == 0) {
      s.scenario_event = 4, s.scenario_countdown = 1, s.scenario_name = "nuclear meltdown";
    } else if (std::strncmp(v, "ufo", 3) == 0) {
      s.scenario_event = 6, s.scenario_countdown = 16, s.scenario_name = "UFO";
    } else {
      std::fprintf(stderr, "KV_SCENARIO_EVENT: expected meltdown|ufo\n");
    }
    if (s.scenario_event >= 0 && at && !KvParseSwitchFrame(at + 1, &s.scenario_frame)) {
      Ignored("KV_SCENARIO_EVENT", v, "want a frame after @");
      s.scenario_event = -1;
    }
  }
  if (const char *v = Env("KV_DISASTER"); v && *v) {
    const char *at = std::strchr(v, '@');
    char bit_text[32] = "";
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
  s.map_write_trace = KvSwitchNonEmpty("KV_MAP_WRITE_TRACE");
  s.view_watch = KvSwitchNonEmpty("KV_VIEW_WATCH");
  s.development_batch_reference = KvSwitchOnePrefix("KV_DEVELOPMENT_BATCH_REFERENCE");
  if (KvSwitchNumber("KV_DEVELOPMENT_SPEED", false, 0, 50, &n)) {
    static const int64_t kSpeeds[] = {0, 1, 2, 3, 5, 10, 20, 50};
    for (int64_t sp : kSpeeds)
      if (n == sp) s.development_speed = int(n);
    if (s.development_speed < 0) Ignored("KV_DEVELOPMENT_SPEED", Env("KV_DEVELOPMENT_SPEED"), "want 0, 1, 2, 3, 5, 10, 20 or 50");
  }
  s.population_test = KvSwitchOnePrefix("KV_POPULATION_TEST");
  s.menu_preview = KvSwitchNonEmpty("KV_MENU_PREVIEW");
  if (const char *v = Env("KV_PC_BITMAP_BANK"); v && *v) {
    if (std::strcmp(v, "all") == 0)
      s.pc_bitmap_bank = 256;
    else if (KvSwitchNumber("KV_PC_BITMAP_BANK", true, 0, 0xFF, &n))
      s.pc_bitmap_bank = int(n);
  }
  if (const char *v = Env("KV_MX_BITMAP"); v && *v) {
    if (std::strlen(v) >= sizeof s.mx_bitmap_path) {
      std::fprintf(stderr, "KV_MX_BITMAP: path too long, ignored\n");
    } else {
      s.mx_bitmap = static_cast<uint8_t *>(std::calloc(1u << 20, 1));
      if (!s.mx_bitmap)
        std::fprintf(stderr, "KV_MX_BITMAP: out of memory\n");
      else
        std::strcpy(s.mx_bitmap_path, v);
    }
  }
  EnvU64("KV_PC_BITMAP_START", &s.pc_bitmap_start);
  if (KvSwitchNumber("KV_DEBUG_CODE_AT", false, 0, INT64_MAX, &n)) s.debug_code_at = n;
}

void KvReadDisplaySwitches(void) {
  KvStartupSwitches &s = g_kv_switches;
  int64_t n = 0;
  s.widescreen = 0;
  if (KvSwitchNumber("KV_WIDESCREEN", false, INT64_MIN, INT64_MAX, &n)) s.widescreen = n < 0 ? 0 : n > 96 ? 96 : int(n);
  s.ninth = KvSwitchNotZero("KV_NINTH");
  s.ws_fill = KvSwitchDefaultOn("KV_WS_FILL");
  s.ws_mirror = KvSwitchNumber("KV_WS_MIRROR", false, 0, 0xFF, &n) ? uint8_t(n) : 0;
  s.ws_lights = KvSwitchDefaultOn("KV_WS_LIGHTS");
  s.ws_title = KvSwitchDefaultOn("KV_WS_TITLE");
  s.ws_menu = KvSwitchDefaultOn("KV_WS_MENU");
  s.ws_obj_clip = KvSwitchNotZero("KV_WS_OBJ_CLIP");
  s.ws_margin_obj = KvSwitchDefaultOn("KV_WS_MARGIN_OBJ");
  s.ws_vehicles = KvSwitchDefaultOn("KV_WS_VEHICLES");
  s.ws_oam = KvSwitchDefaultOn("KV_WS_OAM");
  s.force_legacy_margins = false;
  if (const char *v = Env("KV_NEW_RENDERER"); v && *v) s.force_legacy_margins = std::strcmp(v, "0") == 0;
  s.bank_profile = KvSwitchNotZero("KV_BANK_PROFILE");
  s.bank_profile_page = KvSwitchNumber("KV_BANK_PROFILE_PAGE", true, 0, 0xFF, &n) ? uint8_t(n) : 3;
  s.pc_profile_page = KvSwitchNumber("KV_PC_PROFILE_PAGE", true, 0, 0xFF, &n) ? int(n) : -1;
  s.native_bind_reference = KvSwitchOnePrefix("KV_NATIVE_BIND_REFERENCE");
  s.development_profile = KvSwitchOnePrefix("KV_DEVELOPMENT_PROFILE");
  if (s.development_profile) KvDevelopmentSetProfileClock(PerfCounter, SDL_GetPerformanceFrequency());
  s.ws_clamp = KvSwitchNumber("KV_WS_CLAMP", false, 0, 0xFF, &n) ? int(n) : -1;
  s.host_hdma = KvSwitchDefaultOn("KV_HOST_HDMA");
  s.replay_menu = KvSwitchDefaultOn("KV_REPLAY_MENU");
  load_duzu_card();
  load_duzu_map();
  s.replay_free = KvSwitchNotZero("KV_REPLAY_FREE");
  s.ninth_scroll = KvSwitchNumber("KV_NINTH_SCROLL", false, INT32_MIN, INT32_MAX, &n) ? int(n) : 160;
  s.host_map = KvSwitchDefaultOn("KV_HOST_MAP");
}
