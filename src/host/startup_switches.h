// The start-up's environment switches: read once per start-up, in the table's order, into
// one record that the frame engine, the traces and the diagnostics read.
#pragma once

#include <cstdint>

enum : int { KV_ADDR_TRACE_MAX = 64 };

struct KvStartupSwitches {
  uint64_t io_trace_until;  // 0 off
  uint64_t pc_trace_from;   // 0 off
  bool pc_trace;
  uint32_t addr_trace[KV_ADDR_TRACE_MAX];
  int addr_trace_count;
  uint64_t addr_trace_from;
  bool gfx_trace, decomp_trace, unlock_all, mute_city_warnings;
  char wram_map_path[1024];
  int64_t wram_dump_pc;  // -1 none
  int scenario_event;    // -1 none, else event index (4 meltdown, 6 UFO)
  int scenario_countdown;
  const char *scenario_name;
  uint64_t scenario_frame;
  int disaster_bit;  // -1 none
  uint64_t disaster_frame;
  bool map_write_trace, view_watch, development_batch_reference;
  int development_speed;  // -1 none
  bool population_test, menu_preview;
  int pc_bitmap_bank;  // -1 none, 256 all banks
  uint8_t *mx_bitmap;  // 1 MiB, or null
  char mx_bitmap_path[1024];
  uint64_t pc_bitmap_start;
  int64_t debug_code_at;  // -1 none
  // read after the machine is reset
  bool beam_legacy;
  int widescreen;  // 0..96
  bool ninth, ws_fill, ws_lights, ws_title, ws_menu, ws_obj_clip, ws_margin_obj, ws_vehicles, ws_oam;
  uint8_t ws_mirror;
  bool force_legacy_margins;
  bool bank_profile;
  uint8_t bank_profile_page;
  int pc_profile_page;  // -1 none
  bool native_bind_reference, development_profile;
  int ws_clamp;  // -1: per-frame choice
  bool host_hdma, replay_menu, replay_free;
  int ninth_scroll;
  bool host_map;
};
extern KvStartupSwitches g_kv_switches;

// The switches read before the command line (KV_IO_TRACE .. KV_DEBUG_CODE_AT); resets the
// record first. Prints the switches' own lines.
void KvReadStartupSwitches(void);
// The display switches (KV_WIDESCREEN .. KV_HOST_MAP) and KV_BEAM_LEGACY.
void KvReadDisplaySwitches(void);
// Frees what the switches allocated.
void KvReleaseStartupSwitches(void);

// Value tests of the switch table: set and not empty; set, not empty and not beginning with
// "0"; beginning with "1"; on unless set to a value beginning with "0".
bool KvSwitchNonEmpty(const char *name);
bool KvSwitchNotZero(const char *name);
bool KvSwitchOnePrefix(const char *name);
bool KvSwitchDefaultOn(const char *name);

// Numbers of the switch table. A value is one whole number: "0x" and hexadecimal digits, or
// decimal digits (hex-only switches take hexadecimal digits with or without "0x"); a sign
// only where the range allows negative values. Nothing may follow the number.
bool KvParseSwitchNumber(const char *text, bool hex, int64_t lo, int64_t hi, int64_t *out);
bool KvParseSwitchFrame(const char *text, uint64_t *out);  // 0 .. 2^64 - 1, no sign
// The switch `name` read with the rules above: false and nothing stored when it is unset
// or empty, or when its value is not such a number in [lo, hi]; the last case prints
// "<name>: ignored "<value>" (...)" on one line.
bool KvSwitchNumber(const char *name, bool hex, int64_t lo, int64_t hi, int64_t *out);
bool KvSwitchFrame(const char *name, uint64_t *out);
