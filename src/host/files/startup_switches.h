// The start-up's environment switches: the record they are read into, once per start-up and
// in the table's order, which the frame engine, the traces and the diagnostics read, and the
// address-trace parser. Their readers are in host/files/switch_readers.h.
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

// What the start-up switches asked for, one field per switch (the switch in capitals; "off"
// and -1 mean the switch is unset or refused). Filled by the readers below, reset with each
// start-up; KvReleaseStartupSwitches frees the bitmap.
struct KvStartupSwitches {
  // Read before the command line (KvReadStartupSwitches).
  uint64_t io_trace_until;           // KV_IO_TRACE: trace I/O registers until this frame; 0 off
  uint64_t pc_trace_from;            // KV_PC_TRACE: first frame of the PC capture; 0 off
  bool pc_trace;                     // KV_PC_TRACE given with a valid frame
  KvAddressTraceList address_trace;  // KV_ADDR_TRACE
  bool address_trace_arm_on_01ed;    // KV_ADDR_TRACE_ARM_ON_01ED: held until $01ED changes
  bool decomp_trace;                 // KV_DECOMP_TRACE: unpacker lines and the unpack trace
  bool gfx_trace;                    // KV_GFX_TRACE: graphics register writes
  bool unlock_all;                   // KV_UNLOCK_ALL: every scenario won in battery RAM
  char wram_map_path[1024];          // KV_WRAM_MAP: where the work-RAM access map goes; "" off
  int64_t wram_dump_pc;              // KV_WRAM_DUMP_PC: 24-bit guest address of the dumps; -1 none
  int scenario_event;                // KV_SCENARIO_EVENT: event index (4 meltdown, 6 UFO); -1 none
  int scenario_countdown;            // KV_SCENARIO_EVENT: the countdown armed into $0C0D
  const char *scenario_name;         // KV_SCENARIO_EVENT: the event's name
  uint64_t scenario_frame;           // KV_SCENARIO_EVENT: the frame it is armed at
  int disaster_bit;                  // KV_DISASTER: bit 0-7 of $0197 to set; -1 none
  uint64_t disaster_frame;           // KV_DISASTER: the frame it is set at
  bool map_write_trace;              // KV_MAP_WRITE_TRACE: writes to the city map
  bool view_watch;                   // KV_VIEW_WATCH: the view position words
  bool cadence_watch;                // KV_CADENCE_WATCH: with the address trace, the cadence words' reads and writes
  int development_speed;             // KV_DEVELOPMENT_SPEED: 0, 1, 2, 3, 5, 10, 20 or 50; -1 none
  bool population_test;              // KV_POPULATION_TEST: population override at its maximum
  int pc_bitmap_bank;                // KV_PC_BITMAP_BANK: bank 0-255, 256 all banks; -1 none
  uint8_t *mx_bitmap;                // KV_MX_BITMAP: 1 MiB of executed addresses per M/X state, or null
  char mx_bitmap_path[1024];         // KV_MX_BITMAP: where that bitmap goes at exit
  uint64_t pc_bitmap_start;          // KV_PC_BITMAP_START: first frame of the executed-PC capture; 0
  int64_t debug_code_at;             // KV_DEBUG_CODE_AT: frame of the debug-menu pad code; -1 none
  // Read when the machine is created (KvReadBeamSwitch).
  bool beam_legacy;                  // KV_BEAM_LEGACY: the core's own line timing, not the host beam
  // Read after the machine is reset (KvReadDisplaySwitches).
  int widescreen;                    // KV_WIDESCREEN: PPU columns drawn at each side, 0..96
  bool ninth;                        // KV_NINTH: the ninth (extra) scenario
  bool ws_lights;                    // KV_WS_LIGHTS: render flag 8 and the title lights; default on
  bool new_renderer;                 // KV_NEW_RENDERER set and not "0": render flag 1
  bool force_legacy;                 // KV_NEW_RENDERER "0": never the widened whole-line renderer
  bool bank_profile;                 // KV_BANK_PROFILE: executed steps counted per bank
  uint8_t bank_profile_page;         // KV_BANK_PROFILE_PAGE: the bank whose pages are counted; 3
  int pc_profile_page;               // KV_PC_PROFILE_PAGE: page of that bank counted by address; -1 none
  bool host_map;                     // KV_HOST_MAP: compose the host city map; default on
};
// The run's record lives in the host record (g_kv_host.switches, host/files/host_state.h).

// The switches are read through the declared list (base/env_switch.h); the number rules
// and the complaint line are the list's.
#include "base/env_switch.h"
