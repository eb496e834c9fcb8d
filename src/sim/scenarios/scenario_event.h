// In-game scenario events: a disaster of the game's scenarios (nuclear meltdown, UFO attack
// or any of the seven scenario disaster types) started inside a free city. Arming makes the
// game believe for a moment that a scenario with that disaster runs; a few program sites are
// patched while the event is armed; the UFO message is served natively; once the game has
// taken the event over the saved scenario words go back.
#pragma once

#include <cstdint>

#include "base/hook_sites.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// One static instance held by the host; zeroed when a state is loaded.
struct KvScenarioEvent {
  uint8_t active;              // 1 while an event is armed
  uint16_t saved_3e;           // guest word $003E when armed
  uint16_t saved_0040;         // guest word $0040 when armed
  uint16_t saved_0c0d;         // guest word $0C0D when armed
  uint16_t duration;           // the value armed into $0C0D (never 0)
  uint32_t type;               // 0..6: the disaster number put into $0040 (4 meltdown, 6 UFO)
  uint8_t ufo_pending;         // 1 while a UFO event has not shown its message
  uint8_t ufo_shown;
  int32_t target_column;       // meltdown target, -1 when there is none
  int32_t target_row;
  uint8_t cell_saved;          // the world's simulation cell pair is parked below
  uint16_t saved_column, saved_row;
};

inline constexpr uint32_t kKvScenarioEventMeltdown = 4;
inline constexpr uint32_t kKvScenarioEventUfo = 6;

// Arms an event; false when the event or WRAM is missing, the type is above 6, the duration
// is 0 or an event is already armed.
bool KvScenarioEventArm(KvScenarioEvent *event, uint8_t *wram, KvWorld *world, int type, int duration);
// Ends the event once the game changed $0C0D: the saved words go back; true when it ended.
bool KvScenarioEventTick(KvScenarioEvent *event, uint8_t *wram);
// The per-instruction patches; called before each guest instruction. Their addresses are
// kKvScenarioEventSites.
void KvScenarioEventStep(KvScenarioEvent *event, Interp816 *cpu, uint8_t *wram, KvWorld *world);
extern const KvHookSites kKvScenarioEventSites;
// The UFO message window $0F:FD00..$0F:FEFF while the word $0397 is 48.
bool KvScenarioEventMessageRead(const uint8_t *wram, uint32_t address, uint8_t *out);

// ---- The host's scheduled and menu arming ----

// What arm_scenario_event works on; bound by the host once its records exist.
struct KvScenarioEventHost {
  KvScenarioEvent *event;
  uint8_t *wram;
  KvWorld *world;
  const uint64_t *frames;  // the guest frame counter
};
void KvScenarioEventBindHost(const KvScenarioEventHost *host);
// Arms through the bound host records and prints the "[menu]" line of the outcome.
void arm_scenario_event(int type, int duration, const char *name);
// The name given to the last successful arming ("scenario event" before any).
const char *KvScenarioEventName(void);

// A parsed KV_SCENARIO_EVENT value.
struct KvScenarioEventSchedule {
  int type;          // 4 or 6
  int duration;      // 1 or 16
  const char *name;  // "nuclear meltdown" or "UFO"
  uint64_t frame;    // the frame to arm at (0: the first frame)
};
// Parses "meltdown" / "ufo" with an optional "@frame" (decimal, "0x" hexadecimal, or octal
// after a leading 0). False with the reason in `why` (a static text) when refused.
bool KvScenarioEventParse(const char *value, KvScenarioEventSchedule *out, const char **why);
