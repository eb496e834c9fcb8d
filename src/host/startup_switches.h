// The start-up's environment switches: read once per start-up, in the table's order, into
// one record that the frame engine, the traces and the diagnostics read.
#pragma once

#include <cstdint>

// The address trace of KV_ADDR_TRACE: up to 64 guest addresses (K << 16 | PC) traced from a
// start frame on.
struct KvAddressTraceList {
  uint32_t count;           // 0: no trace
  uint32_t address[64];
  uint64_t start_frame;     // 0 unless "@frame" follows the list
};
// Takes "BB:AAAA[,BB:AAAA...][@frame]" apart (hexadecimal banks and offsets). False with a
// short reason in *why and *out cleared when the text is not such a list.
bool KvParseAddressTrace(const char *text, KvAddressTraceList *out, const char **why);

struct KvStartupSwitches {
  uint64_t io_trace_until;  // 0 off
  uint64_t pc_trace_from;   // 0 off
  bool pc_trace;
  KvAddressTraceList address_trace;  // KV_ADDR_TRACE
  bool address_trace_arm_on_01ed;    // KV_ADDR_TRACE_ARM_ON_01ED: held until $01ED changes
  bool decomp_trace;                 // KV_DECOMP_TRACE: unpacker lines and the unpack trace
  bool gfx_trace, unlock_all;
  char wram_map_path[1024];
  int64_t wram_dump_pc;  // -1 none
  int scenario_event;    // -1 none, else event index (4 meltdown, 6 UFO)
  int scenario_countdown;
  const char *scenario_name;
  uint64_t scenario_frame;
  int disaster_bit;  // -1 none
  uint64_t disaster_frame;
  bool map_write_trace, view_watch;
  int development_speed;  // -1 none
  bool population_test;
  int pc_bitmap_bank;  // -1 none, 256 all banks
  uint8_t *mx_bitmap;  // 1 MiB, or null
  char mx_bitmap_path[1024];
  uint64_t pc_bitmap_start;
  int64_t debug_code_at;  // -1 none
  // read after the machine is reset
  bool beam_legacy;
  int widescreen;  // 0..96
  bool ninth, ws_lights;
  bool new_renderer;  // KV_NEW_RENDERER set and not "0": render flag 1
  bool force_legacy;  // KV_NEW_RENDERER "0": never the widened whole-line renderer
  bool bank_profile;
  uint8_t bank_profile_page;  // the bank whose pages are counted
  int pc_profile_page;        // -1 none
  bool host_map;
};
extern KvStartupSwitches g_kv_switches;

// The switches read before the command line (KV_IO_TRACE .. KV_DEBUG_CODE_AT); resets the
// record first. Prints the switches' own lines. Switches of the start-up table whose parts
// read them where they run (the frame engine's, for instance) are not copied here.
void KvReadStartupSwitches(void);
// KV_BEAM_LEGACY, read when the machine is created.
void KvReadBeamSwitch(void);
// The display switches (KV_WIDESCREEN .. KV_HOST_MAP).
void KvReadDisplaySwitches(void);
// Frees what the switches allocated.
void KvReleaseStartupSwitches(void);

// The switches are read through the declared list (snes/env_switch.h); the number rules
// and the complaint line are the list's.
#include "snes/env_switch.h"
