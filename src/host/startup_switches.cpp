#include "host/startup_switches.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_services.h"

KvStartupSwitches g_kv_switches;

namespace {

const char *Env(const char *name) { return std::getenv(name); }

// Number with base detection; false for an unset, empty or non-numeric value.
bool EnvU64(const char *name, uint64_t *out, int base = 0) {
  const char *v = Env(name);
  if (!v || !*v) return false;
  char *end = nullptr;
  unsigned long long x = std::strtoull(v, &end, base);
  if (end == v) return false;
  *out = x;
  return true;
}

bool EnvInt(const char *name, long *out, int base = 0) {
  const char *v = Env(name);
  if (!v || !*v) return false;
  char *end = nullptr;
  long x = std::strtol(v, &end, base);
  if (end == v) return false;
  *out = x;
  return true;
}

void ParseAddrTrace(const char *v) {
  char list[256];
  std::snprintf(list, sizeof list, "%s", v);  // the list part is cut at 255 characters
  char *at = std::strchr(list, '@');
  if (at) {
    *at = 0;
    g_kv_switches.addr_trace_from = std::strtoull(at + 1, nullptr, 0);
  }
  for (char *tok = std::strtok(list, ","); tok && g_kv_switches.addr_trace_count < KV_ADDR_TRACE_MAX;
       tok = std::strtok(nullptr, ",")) {
    unsigned bank = 0, addr = 0;
    if (std::sscanf(tok, "%x:%x", &bank, &addr) == 2)
      g_kv_switches.addr_trace[g_kv_switches.addr_trace_count++] = ((bank & 0xFF) << 16) | (addr & 0xFFFF);
  }
}

void ParseFreeze(const char *v) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s", v);
  for (char *tok = std::strtok(buf, ","); tok && g_kv_switches.freeze_count < KV_FREEZE_MAX;
       tok = std::strtok(nullptr, ",")) {
    unsigned off = 0, val = 0;
    if (std::sscanf(tok, "%x:%x", &off, &val) == 2 && off < 0x20000)
      g_kv_switches.freezes[g_kv_switches.freeze_count++] = KvFreeze{off, uint8_t(val)};
  }
}

uint64_t PerfCounter(void) { return SDL_GetPerformanceCounter(); }

}  // namespace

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
  if (EnvU64("KV_WRAM_DUMP_PC", &u, 16)) {
    s.wram_dump_pc = int64_t(u & 0xFFFFFF);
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
    if (s.scenario_event >= 0) s.scenario_frame = at ? std::strtoull(at + 1, nullptr, 0) : 0;
  }
  if (const char *v = Env("KV_DISASTER"); v && *v) {
    unsigned bit = 0;
    unsigned long long frame = 0;
    if (std::sscanf(v, "%u@%llu", &bit, &frame) == 2 && bit <= 7) {
      s.disaster_bit = int(bit);
      s.disaster_frame = frame;
    } else {
      std::fprintf(stderr, "KV_DISASTER: want <bit 0-7>@<frame>\n");
    }
  }
  s.map_write_trace = KvSwitchNonEmpty("KV_MAP_WRITE_TRACE");
  s.view_watch = KvSwitchNonEmpty("KV_VIEW_WATCH");
  s.development_batch_reference = KvSwitchOnePrefix("KV_DEVELOPMENT_BATCH_REFERENCE");
  long n = 0;
  if (EnvInt("KV_DEVELOPMENT_SPEED", &n)) {
    static const long kSpeeds[] = {0, 1, 2, 3, 5, 10, 20, 50};
    for (long sp : kSpeeds)
      if (n == sp) s.development_speed = int(n);
  }
  s.population_test = KvSwitchOnePrefix("KV_POPULATION_TEST");
  s.menu_preview = KvSwitchNonEmpty("KV_MENU_PREVIEW");
  if (const char *v = Env("KV_FREEZE"); v && *v) ParseFreeze(v);
  if (const char *v = Env("KV_PC_BITMAP_BANK"); v && *v) {
    if (std::strcmp(v, "all") == 0)
      s.pc_bitmap_bank = 256;
    else if (EnvU64("KV_PC_BITMAP_BANK", &u, 16))
      s.pc_bitmap_bank = int(u & 0xFF);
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
  if (EnvU64("KV_DEBUG_CODE_AT", &u)) s.debug_code_at = int64_t(u);
}

void KvReadDisplaySwitches(void) {
  KvStartupSwitches &s = g_kv_switches;
  long n = 0;
  s.widescreen = 0;
  if (EnvInt("KV_WIDESCREEN", &n)) s.widescreen = n < 0 ? 0 : n > 96 ? 96 : int(n);
  s.ninth = KvSwitchNotZero("KV_NINTH");
  s.ws_fill = KvSwitchDefaultOn("KV_WS_FILL");
  s.ws_mirror = EnvInt("KV_WS_MIRROR", &n) ? uint8_t(n) : 0;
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
  uint64_t u = 0;
  s.bank_profile_page = EnvU64("KV_BANK_PROFILE_PAGE", &u, 16) ? uint8_t(u) : 3;
  s.pc_profile_page = EnvU64("KV_PC_PROFILE_PAGE", &u, 16) ? int(u & 0xFF) : -1;
  s.native_bind_reference = KvSwitchOnePrefix("KV_NATIVE_BIND_REFERENCE");
  s.development_profile = KvSwitchOnePrefix("KV_DEVELOPMENT_PROFILE");
  if (s.development_profile) KvDevelopmentSetProfileClock(PerfCounter, SDL_GetPerformanceFrequency());
  s.ws_clamp = EnvInt("KV_WS_CLAMP", &n) ? int(n & 0xFF) : -1;
  s.host_hdma = KvSwitchDefaultOn("KV_HOST_HDMA");
  s.replay_menu = KvSwitchDefaultOn("KV_REPLAY_MENU");
  load_duzu_card();
  load_duzu_map();
  s.replay_free = KvSwitchNotZero("KV_REPLAY_FREE");
  s.ninth_scroll = EnvInt("KV_NINTH_SCROLL", &n) ? int(n) : 160;
  s.host_map = KvSwitchDefaultOn("KV_HOST_MAP");
}
