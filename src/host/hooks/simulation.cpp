// Simulation, saved cities and scenarios: the hooks that tie the game's simulation and city
// lifecycle to the native simulation. The extra scenarios (Duzu and the Mars colony), the
// journey and milestone messages, the construction and clipboard jobs that the pointer layer
// prepared, the power and population bookkeeping, the power fix after a
// load, the every-step calls, and the bank-03 city lifecycle: map loads, saved cities (their
// side files and the test city), new cities.
//
// Sections:
//   1. Extra scenarios
//   2. Journey, milestones, power, population mirror
//   3. Construction and clipboard jobs at the city loop ($01:897F)
//   4. Every step, before the large world's step preparation
//   5. Power fix after a load
//   6. City lifecycle, after the step preparation (KvFrameHooks::saved_city)
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/files/content_patch.h"
#include "host/menus/menu_state.h"
#include "host/files/side_files.h"
#include "host/files/sram_file.h"
#include "host/frame/lanes.h"
#include "host/frame/refresh_clocks.h"
#include "host/widescreen/widescreen.h"
#include "host/files/host_state.h"
#include "host/hooks/hooks_internal.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/notices.h"
#include "mapgen/mapgen.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/scenarios.h"
#include "sim/scenarios/test_city.h"
#include "sim/tools/clipboard.h"
#include "sim/tools/construction.h"
#include "sim/world/world.h"
#include "sim/world/world_gen.h"
#include "snes/cart.h"

namespace {

unsigned long long Frame(const KvFrameHost *host) { return static_cast<unsigned long long>(*host->frames); }

// ---- 1. Extra scenarios ---------------------------------------------------------------------

void DuzuRows(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  // Word 0x0040 holds the chosen scenario. Most rows below act on 8, so for other scenarios the
  // game's values stay as they are.
  const uint16_t scenario = kv_hook_word(w, 0x0040);
  switch (cpu->pc) {
    case 0xC518:
      if (w[0x003E] == 3 && scenario == 8) cpu->a = 0x0809;
      break;
    case 0xC548:
      if (scenario == 8 && w[0x003E] == 3)
        cpu->pc = kv_hook_word(w, 0x0DEB) < 2 || kv_hook_word(w, 0x0DED) < 500 ? 0xC5AC : 0xC5A7;
      break;
    // Cleared at the start of a scenario load; kv_sim_hooks_duzu_swap sets it again at $03:CE5E if
    // the map is really put in.
    case 0xCE2E: g_kv_hook_state.duzu_city = 0; break;
    case 0xCEC8:
      if (scenario == 8) {
        kv_hook_put(w, 0x0C0D, 0x0102);
        // CityLoaded takes a year from this same word when a world has none, so 2047 is the city's
        // year.
        kv_hook_put(w, 0x0B53, 2047);
        kv_hook_put(w, 0x0DEB, 1);
        kv_hook_put(w, 0x0CA5, 1);
        kv_hook_put32(w, 0x0BA5, 3400);
      }
      break;
    case 0xCF31:
      // Either flag will do, because the swap at $03:CE5E clears the armed flag in the moment it
      // sets the city flag.
      if (scenario == 8 && (g_kv_hook_state.duzu_map_armed || g_kv_hook_state.duzu_city)) {
        kv_hook_put32(w, 0x0B5B, 0x15221C04);  // DUZU in the game's letter code
        w[0x0B5F] = 29;
        kv_hook_put32(w, 0x0B60, 0);
      }
      break;
    case 0xDDB6:
      // Puts the selector back on column 4, entry 0, the same pair that $03:DE4D tests for arming.
      if (scenario == 8) w[0x0052] = 4, w[0x0054] = 0;
      g_kv_hook_state.duzu_map_armed = 0;
      g_kv_hook_state.duzu_city = 0;
      // The tilemap is extended before the cards are placed, since the added card needs the new
      // room.
      selector_extend_tilemap(host);
      place_translated_cards();
      duzu_place_card();
      break;
    case 0xDDC3:
      if (w[0x0079] == 3) w[0x0079] = 4;
      break;
    case 0xDE1C:
      // The low bit of 0x0054 picks between the two extra scenarios in column 4: 0 gives 8 and 1
      // gives 9.
      if (w[0x0052] == 4) w[0x0040] = uint8_t(8 + (w[0x0054] & 1)), w[0x0041] = 0;
      break;
    case 0xDE31:
      if (w[0x0052] == 4) kv_hook_put(w, 0x0022, g_kv_hook_state.ninth_scroll);
      break;
    // Set from the current selection in both directions, so picking another scenario also disarms
    // this one.
    case 0xDE4D: g_kv_hook_state.duzu_map_armed = w[0x0052] == 4 && w[0x0054] == 0; break;
    case 0xDEBB:
      if (scenario == 8) {
        kv_hook_put(w, 0x025D, uint16_t(336 - kv_hook_word(w, 0x0016)));
        w[0x025F] = 39;
      }
      break;
    case 0xE30A:
      if (cpu->y == 16 && w[0x003E] == 3) {
        cpu->a |= 0x0100;
        cpu->pc = 0xE30D;
      }
      break;
    default: break;
  }
}

void MarsRows(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  // Called before the bank test because it receives the cpu and checks for itself; the two
  // addresses handled below are in bank 03.
  KvMarsScenarioSelectorStep(cpu, w, g_kv_host.ninth);
  if (cpu->k != 0x03) return;
  if (cpu->pc == 0xDDB6) {
    // One 32-bit write fills both selector words: the low half puts 4 in 0x0052 and the high half
    // puts 1 in 0x0054. That is the pair the arming test below expects.
    if (kv_hook_word(w, 0x0040) == 9) kv_hook_put32(w, 0x0052, 0x00010004);
    KvMarsScenarioSetArmed(false);
  } else if (cpu->pc == 0xDE4D) {
    const bool armed = kv_hook_word(w, 0x0052) == 4 && kv_hook_word(w, 0x0054) == 1;
    KvMarsScenarioSetArmed(armed);
    // The game is told scenario 8 instead of 9. From here on the armed flag is what tells the
    // colony apart, so it must be set before the number is changed.
    if (armed) w[0x0040] = 8, w[0x0041] = 0;
  }
}

// ---- 2. Journey, milestones, power, population mirror ----------------------------------------

bool Quiet(const uint8_t *w) { return kv_hook_word(w, 0x00D7) == 0 && kv_hook_word(w, 0x0379) == 0; }

// A null population counts as nothing pending, which lets Bank01City call this without a test of
// its own.
bool MilestonePending(const KvPopulation *p) { return p && (p->ten_million_pending || p->hundred_million_pending); }

void JourneyGrowth(KvFrameHost *host) {
  uint8_t *w = host->wram;
  KvPopulation *population = host->population;
  if (!host->world || !population || !population->active || !Quiet(w)) return;
  // The map may not grow while a construction plan or job exists or the native power pass is
  // between its two marks, because these work on the map at its present size.
  if (g_kv_menus.build_pending || g_kv_menus.build_work || host->build_active || host->native_power_active) return;
  if (!KvJourneyExpand(host->world, w, population)) return;
  // After an expansion everything that remembers the old map is reset: clocks, development, world
  // window and renderer history. New state that depends on the map's size belongs in this group.
  reset_refresh_clocks();
  if (host->development) KvDevelopmentReset(host->development);
  kv_world_window_clear(host);
  if (host->custom_renderer) KvRendererResetHistory(host->custom_renderer);
  std::fprintf(stderr, "[journey] frame %llu expanded to %ux%u at population %llu\n", Frame(host),
               unsigned(KvWorldWidth(host->world)), unsigned(KvWorldHeight(host->world)),
               static_cast<unsigned long long>(population->population));
}

void Bank01City(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  KvWorld *world = host->world;
  KvPopulation *population = host->population;
  const bool cityStep = kv_hook_dpdb0(cpu) && host_map_screen_live(host);
  // Message 4 is shared by the journey message and the population milestones. The flag or the
  // pending marks tell which of them is meant.
  const bool message4 = kv_hook_word(w, 0x0397) == 4;
  switch (cpu->pc) {
    case 0x897F:
      // The journey message waits until no dialog is up and both message words are empty, so it
      // cannot replace a message already queued.
      if (world && cityStep && Quiet(w) && kv_hook_word(w, 0x0391) == 0 && kv_hook_word(w, 0x0395) == 0 &&
          kv_hook_word(w, 0x0397) == 0 && world->journey_message && !world->journey_flag) {
        world->journey_flag = 1;
        // The low half writes 1 to 0x0395 and the high half writes 4 to 0x0397.
        kv_hook_put32(w, 0x0395, 0x00040001);  // message 4: the journey message source answers
      }
      break;
    case 0xA63C:
      // Ends the journey message after it has been shown; clearing both fields lets milestones
      // queue again and keeps the message from coming back.
      if (world && world->journey_flag && message4) world->journey_flag = 0, world->journey_message = 0;
      if (MilestonePending(population) && message4) {
        // The marks are cleared before the music call, so one milestone starts its music once.
        population->ten_million_pending = population->hundred_million_pending = 0;
        kv_music_city_milestone(uint32_t(KvPopulationMusicMilestone(population)));
      }
      break;
    case 0xE59B:
      // The replacement applies only when the host queued message 4; with neither owner the game's
      // own value stays in cpu->a.
      if ((world && world->journey_flag && message4) || (MilestonePending(population) && message4)) cpu->a = 0xFD00;
      break;
    case 0x8976:
      // No milestone is queued while the journey message is up, as both would claim message 4. The
      // queue call stands last in the condition, so it runs only when the rest holds.
      if (population && cityStep && !(world && world->journey_flag) && KvPopulationQueueMilestone(population, w))
        std::fprintf(stderr, "[milestone] %s at population %llu\n",
                     population->hundred_million_pending ? "Zizazizududu" : "Redozedered",
                     static_cast<unsigned long long>(population->population));
      break;
    default: break;
  }
}

void Bank03City(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  switch (cpu->pc) {
    case 0xC112:
      // In journey mode the value 4 in 0x0CA5 raises no message: the message word is emptied and
      // the game's code up to $C118 is skipped.
      if (host->world && host->world->journey_mode == 1 && kv_hook_word(w, 0x0CA5) == 4) {
        kv_hook_put(w, 0x0397, 0);
        cpu->pc = 0xC118;
      }
      break;
    case 0x8016: JourneyGrowth(host); break;
    case 0x80EB:
      if (host->power_refresh) KvPowerRefreshObserve(host->power_refresh, *host->frames, w[0x0193]);
      if (KvPowerDiagOn())
        std::fprintf(stderr, "[power native] frame %llu game speed %u tick %u\n", Frame(host), unsigned(w[0x0193]),
                     unsigned(kv_hook_word(w, 0x0B51)));
      break;
    case 0xB1A4:
      // Closes the span opened at $03:AFB0. JourneyGrowth refuses to expand the map while this
      // flag is set, so an exit that left it set would block growth.
      host->native_power_active = 0;
      if (kv_frame_speed_factor(host) > 1) refresh_fast_power(1);
      break;
    case 0xAFB0: host->native_power_active = 1; break;
    default: break;
  }
}

// ---- 3. Construction and clipboard jobs at the city loop ($01:897F) -------------------------

// Starts the planned construction (true: a job runs and the frame is left). A plan the game
// moved away from (a dialog, another tool, a scroll) is dropped.
bool StartConstruction(KvFrameHost *host) {
  uint8_t *w = host->wram;
  // Nothing to start when a job is already running or no plan is waiting.
  if (g_kv_menus.build_work || !g_kv_menus.build_pending) return false;
  // The plan was made for one tool and one scroll position. If either has changed, or a dialog is
  // up, its placements no longer match what the player sees and it is dropped.
  if (kv_hook_word(w, 0x00D7) != 0 || kv_hook_word(w, 0x020D) != g_kv_menus.build_plan->tool ||
      kv_hook_word(w, 0x01BD) != g_kv_menus.build_scroll_x || kv_hook_word(w, 0x01BF) != g_kv_menus.build_scroll_y) {
    kv_menu_build_drop();
    return false;
  }
  // Taken before the plan is evaluated, so the job's time includes that evaluation.
  const uint64_t started = kv_mouse_construction_now();
  kv_menu_build_begin(KvConstructionBegin(w, host->world, host->rom, host->rom_size, g_kv_menus.build_plan), started);
  // KvConstructionBegin may refuse the plan; whether work now exists is the test for that, and the
  // code below handles the refusal.
  if (g_kv_menus.build_work) return true;
  kv_menu_build_drop();
  w[0x0005] = 2;  // the game's error sound
  std::fprintf(stderr, "[mouse build] %u placements, evaluated 0, cost 0, rejected\n", g_kv_menus.build_plan->count);
  return false;
}

// The clipboard's pending copy or paste, when the game is quiet with the tool it had when the
// clipboard tool was chosen.
void ClipboardAction(KvFrameHost *host) {
  // The action is taken before the checks that follow. A request that arrives while the game is
  // busy or holds another tool is therefore dropped, not kept for later.
  const int action = kv_menu_clip_take_action();
  if (!action) return;
  uint8_t *w = host->wram;
  if (!Quiet(w) || kv_hook_word(w, 0x020D) != g_kv_menus.clip.game_tool) return;
  // 2 means paste; every other non-zero action goes on to the copy below.
  if (action == 2) {
    const int r = KvClipboardPaste(kv_menu_clipboard(), w, host->world, host->rom, host->rom_size, g_kv_menus.clip.x1,
                                   g_kv_menus.clip.y1);
    // 0 means the paste was committed, 1 that the funds were too low, and another value that the
    // place was occupied or outside the city.
    if (r != 0) {
      w[0x0005] = 2;
    } else {
      // After a paste the power map is rebuilt first, then the population is refreshed, and the
      // mirror comes last so that WRAM receives the new figures.
      if (host->power_refresh)
        KvPowerRefreshRestore(host->power_refresh, w, host->world, host->rom, host->rom_size, *host->frames);
      refresh_live_population(host->rom, host->rom_size);
      if (host->population) KvPopulationMirror(host->population, w);
    }
    std::fprintf(stderr, "[paste] at %d,%d: %s\n", g_kv_menus.clip.x1, g_kv_menus.clip.y1,
                 r == 0 ? "committed" : r == 1 ? "insufficient funds" : "occupied or outside city");
    return;
  }
  if (KvClipboardCopy(kv_menu_clipboard(), w, host->world, host->rom, host->rom_size, g_kv_menus.clip.x0,
                      g_kv_menus.clip.y0, g_kv_menus.clip.x1, g_kv_menus.clip.y1)) {
    // A successful copy switches the tool to pasting; after a failed one the selection mode stays.
    kv_menu_clip_to_paste();
    std::fprintf(stderr, "[copy] %u cells, %dx%d, price %llu, %u reward buildings excluded\n",
                 g_kv_menus.clipboard.count, int(g_kv_menus.clipboard.width), int(g_kv_menus.clipboard.height),
                 static_cast<unsigned long long>(g_kv_menus.clipboard.price), g_kv_menus.clipboard.rewards);
  } else {
    w[0x0005] = 2;
    std::fprintf(stderr, "[copy] no eligible objects or invalid selection\n");
  }
}

// ---- 4. Every step ----------------------------------------------------------------------------

uint8_t s_at_b152;  // the step began at $03:B152 (its check follows the step preparation)

void FocusScenarioTarget(KvFrameHost *host) {
  const uint8_t *w = host->wram;
  if (!kv_hook_word(w, 0x03FE) || !host_map_screen_live(host) || !host->custom_renderer) return;
  // The words are sign-extended, so 0xFFFF becomes -1 and fails the range test at the end instead
  // of pointing far outside the map.
  int32_t x = int16_t(kv_hook_word(w, 0x0400)), y = int16_t(kv_hook_word(w, 0x0402));
  const KvScenarioEvent *e = host->scenario_event;
  // A running event of type 4 with a valid target comes first, then the game's own target words if
  // both switches are set, and last the scenario's default position.
  if (e && e->active && e->type == 4 && e->target_column >= 0 && e->target_row >= 0) {
    x = e->target_column, y = e->target_row;
  } else if (kv_hook_word(w, 0x0AF1) && kv_hook_word(w, 0x0AEF)) {
    x = w[0x0AF9], y = kv_hook_word(w, 0x0AF7);
  }
  const bool large = host->world && host->world->active;
  // Without an active large world the map has the game's own 120 by 100 cells.
  const int32_t width = large ? int32_t(KvWorldWidth(host->world)) : 120;
  const int32_t height = large ? int32_t(KvWorldHeight(host->world)) : 100;
  // A cell is 8 pixels wide, and the added 4 aims at its middle: cell (10, 20) becomes pixel (84,
  // 164). Targets outside the map leave the view where it is.
  if (x >= 0 && y >= 0 && x < width && y < height) KvRendererFocusWorld(host->custom_renderer, x * 8.0 + 4, y * 8.0 + 4);
}

// Clears what belongs to the previous map, from the view, the zoom and running pans to the
// milestone marks and their music, before the new one arrives.
void MapLoadStart(KvFrameHost *host, uint16_t pc) {
  if (KvRendererState *r = host->custom_renderer) {
    KvRendererBeginMapLoad(r);
    KvRendererResetMapView(r);
  }
  g_kv_host.custom_video.map_zoom = 1.0;
  kv_menu_stop_pans();
  if (KvPopulation *p = host->population)
    p->ten_million_reached = p->ten_million_pending = p->hundred_million_reached = p->hundred_million_pending = 0;
  kv_music_city_milestone(0);
  reset_refresh_clocks();
  // The reset happens at $C8C8 and $CE2E. At $C633 the world is kept, and kv_hooks_city_lifecycle
  // decides there whether new land is made.
  if (pc != 0xC633 && host->world) KvWorldReset(host->world);
}

void LifecycleBeforePreparation(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  // Noted before the step preparation can move the pc; kv_hooks_city_lifecycle uses it afterwards
  // to recognise a power pass that began here.
  s_at_b152 = cpu->pc == 0xB152;
  switch (cpu->pc) {
    case 0xC8A1:
      // A word of 1 means slot 0 and another value means slot 1. The slot is kept outside WRAM for
      // the whole load.
      g_kv_city_loading_slot = kv_hook_word(w, 0x0421) != 1 ? 1 : 0;
      // While this is set CityQuiet is false, so the escape dialog cannot open in the middle of a
      // load. It ends at $03:C8DD.
      kv_menu_set_city_loading(true);
      break;
    case 0xC8E6:
    case 0xC8B3:
      // Writes the slot back counted from 1, so slot 0 gives 1 and slot 1 gives 2, whatever the
      // word held by then.
      if (g_kv_menus.city_loading) kv_hook_put(w, 0x0421, uint16_t(g_kv_city_loading_slot + 1));
      break;
    case 0xC633:
    case 0xC8C8:
    case 0xCE2E: MapLoadStart(host, cpu->pc); break;
    case 0xCF89:
      if (host->world) KvWorldMirror(host->world, w);
      break;
    default: break;
  }
}

}  // namespace

namespace {
// Every address the simulation's hooks act at, in the order of the file's sections (the
// scenario event's and the Mars scenario's own sites are in their lists).
constexpr KvHookSite kSimSites[] = {
    // 1. Extra scenarios.
    {0x03C518}, {0x03C548}, {0x03CE2E}, {0x03CEC8}, {0x03CF31}, {0x03DDB6}, {0x03DDC3}, {0x03DE1C},
    {0x03DE31}, {0x03DE4D}, {0x03DEBB}, {0x03E30A},
    // 2. Journey, milestones, power, population mirror.
    {0x01897F}, {0x01A63C}, {0x01E59B}, {0x018976}, {0x03C112}, {0x038016}, {0x0380EB}, {0x03B1A4},
    {0x03AFB0},
    // 4. Every step (the Duzu map, the briefing, the reports, the lifecycle before the
    // preparation) and 5. the power fix.
    {0x03CE5E}, {0x009106}, {0x03CE61}, {0x03C8DD}, {0x02AD69}, {0x02ADA9}, {0x00C798}, {0x03B152},
    {0x03C8A1}, {0x03C8E6}, {0x03C8B3}, {0x03C633}, {0x03C8C8}, {0x03CF89},
    // 6. City lifecycle after the step preparation.
    {0x03CE8B}, {0x03C690}, {0x03CBE2}, {0x03C8CE}, {0x03C63C}, {0x03C73C}, {0x0381A3},
};
}  // namespace
// Addresses used by several sections are listed once: $03:CE2E serves the scenarios and the map
// load, $03:C633 the map load and the city generation.
const KvHookSites kKvSimHookSites = KvHookSitesOf(kSimSites);

void kv_sim_hooks_scenarios(KvFrameHost *host, Interp816 *cpu) {
  // The Duzu rows come first, because at $03:DE4D MarsRows may change the scenario number that
  // they have just read.
  if (g_kv_host.ninth && cpu->k == 0x03) DuzuRows(host, cpu);
  MarsRows(host, cpu);
}

// Runs the bank's hooks and then the jobs that wait for the city loop. The result is 2 while a
// construction job holds the game and 0 when the step may go on.
int kv_sim_hooks_city(KvFrameHost *host, Interp816 *cpu) {
  if (cpu->k == 0x01) Bank01City(host, cpu);
  else if (cpu->k == 0x03) Bank03City(host, cpu);
  const bool cityLoop = cpu->k == 0x01 && cpu->pc == 0x897F;
  const bool cityStep = cityLoop && kv_hook_dpdb0(cpu) && host_map_screen_live(host);
  // Tried after Bank01City, so a message queued at this same address is already in WRAM when the
  // plan is checked.
  if (cityStep && StartConstruction(host)) return 2;
  // While a job runs the guest waits: the main loop carries the job on between frames.
  host->build_active = g_kv_menus.build_work ? 1 : 0;
  // Tested at every address, not just in the city loop, so the game stays held until the job is
  // done.
  if (g_kv_menus.build_work) return 2;
  if (!cityStep) return 0;
  uint8_t *w = host->wram;
  // Reached only when no construction job exists, so a paste cannot mix with a job's placements.
  ClipboardAction(host);
  // Repeated at each quiet pass of the city loop, so the game's own figures stay in line with the
  // census.
  if (host->population && host->population->census && kv_hook_word(w, 0x00D7) == 0)
    KvPopulationMirror(host->population, w);
  if (kv_frame_speed_factor(host) > 1 && kv_hook_word(w, 0x00D7) == 0) refresh_fast_power(1);
  return 0;
}

void kv_sim_hooks_duzu_swap(KvFrameHost *host, Interp816 *cpu) {
  // The armed flag limits this to a map load that began with the extra scenario selected.
  if (!g_kv_host.ninth || cpu->k != 0x03 || cpu->pc != 0xCE5E || !g_kv_hook_state.duzu_map_armed) return;
  uint32_t length = 0;
  const uint8_t *map = KvDuzuMap(&length);
  // The limit is the room left in WRAM: 0x8000 + 0x18000 = 0x20000, its full 128 KiB. If the map
  // is refused, the one already loaded stays and the city flag remains clear.
  if (!map || !length || length > 0x18000) return;
  g_kv_hook_state.duzu_map_armed = 0;
  g_kv_hook_state.duzu_city = 1;
  std::memcpy(host->wram + 0x8000, map, length);
  std::fprintf(stderr, "[duzu] map swapped in at $7E8000 (%ld bytes)\n", long(length));
}

void kv_sim_hooks_briefing(KvFrameHost *, Interp816 *cpu) {
  // The same code draws other packets too, so the source address has to match before the text is
  // replaced.
  if (cpu->k != 0x00 || cpu->pc != 0x9106 || kv_content_packet_source() != 0x0BFBE7) return;
  // Both extra scenarios use this briefing tilemap, whichever of the two is armed.
  if ((g_kv_host.ninth && g_kv_hook_state.duzu_map_armed) || KvMarsScenarioArmed()) duzu_write_brief_tilemap();
}

// ---- 5. Power fix after a load ------------------------------------------------------------------

void kv_sim_hooks_power_fix(KvFrameHost *host, Interp816 *cpu) {
  // The two addresses follow the two kinds of load, $CE61 for a scenario and $C8DD for a saved
  // city.
  if (!host->rom_is_us || cpu->k != 0x03 || (cpu->pc != 0xCE61 && cpu->pc != 0xC8DD) || !host->power_refresh) return;
  const bool ok = KvPowerRefreshRestore(host->power_refresh, host->wram, host->world, host->rom, host->rom_size,
                                        *host->frames);
  // Logs the first eight rebuilds and, after that, the failures alone. The counter is raised first
  // in the condition, so it advances on every call.
  if (++g_kv_hook_state.power_fix_hits <= 8 || !ok)
    std::fprintf(stderr, "[powerfix] rebuilt %u cells after load: %s (frame %llu)\n",
                 unsigned(kv_population_cells(host)), ok ? "ready" : "failed", Frame(host));
}

void kv_sim_hooks_every_step(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  if (cpu->k == 0x02 && host->population) {
    if (cpu->pc == 0xAD69) KvPopulationReport(host->population, w, 0);
    else if (cpu->pc == 0xADA9) KvPopulationReport(host->population, w, 1);
  }
  // The event moves forward before FocusScenarioTarget below, so the view follows the target of
  // this step and not of the one before.
  if (host->scenario_event) KvScenarioEventStep(host->scenario_event, cpu, w, host->world);
  if (host->world && host->population) KvMarsScenarioStep(host->world, host->population, cpu, w, host->rom, host->rom_size);
  if (cpu->k == 0x00 && cpu->pc == 0xC798) FocusScenarioTarget(host);
  if (cpu->k == 0x03) LifecycleBeforePreparation(host, cpu);
  else s_at_b152 = 0;
}

// ---- 6. City lifecycle after the step preparation -------------------------------------------------

namespace {

// Derives the largest scroll position from the map's size. A map 240 wide and 200 high gives 215
// and 178; with hud_rule set and word 0x01D7 zero it gives 210 and 174, because more of the map is
// then visible.
void ViewLimits(uint8_t *w, const KvWorld *world, bool hud_rule) {
  const bool hud = kv_hook_word(w, 0x01D7) != 0;
  const int width = int(KvWorldWidth(world)), height = int(KvWorldHeight(world));
  kv_hook_put(w, 0x01C5, uint16_t(width - 25 - (hud_rule && !hud ? 5 : 0)));
  kv_hook_put(w, 0x01C9, uint16_t(height - (hud_rule && !hud ? 26 : 22)));
}

void SaveTestCity(KvFrameHost *host) {
  const Cart *cart = host->snes ? host->snes->cart : nullptr;
  const size_t size = KvTestCityRecordSize();
  std::vector<uint8_t> record(size);
  // The encoder reads the battery RAM, so it must run while the test city's save is still swapped
  // in.
  const bool encoded = cart && cart->sram && host->world && host->population &&
                       KvTestCityEncode(record.data(), size, cart->sram, host->world, host->population);
  // Done even when encoding failed; otherwise the normal slots would stay displaced.
  kv_test_city_swap_out(host);
  g_kv_hook_state.test_saving = 0;
  bool stored = false;
  // The save counts only when the record was accepted and, after the flush, reported as stored.
  // Until then the message must not claim success.
  if (encoded && KvSram_SetExtra(record.data(), uint32_t(size))) {
    KvSram_Flush();
    stored = KvSram_Stored();
  }
  if (stored) std::fprintf(stderr, "[test city] saved City 3 in SRAM; normal slots preserved\n");
  else std::fprintf(stderr, "[test city] could not save City 3; previous saves preserved\n");
}

void LoadTestCityRecord(KvFrameHost *host) {
  uint8_t *w = host->wram;
  uint32_t length = 0;
  const uint8_t *extra = KvSram_Extra(&length);
  // This second decode goes into the live world. LoadTestCity had already tried the record on a
  // scratch world before the load began.
  const bool ok = extra && host->world && host->population &&
                  KvTestCityDecode(extra, length, host->world, host->population);
  // The game has finished reading the swapped save by now, so the normal slots return whether or
  // not the record decoded.
  kv_test_city_swap_out(host);
  g_kv_hook_state.test_load_pending = 0;
  if (!ok) return;
  // The decoded figures and map go into WRAM first, because the wire and name repairs below work
  // on that copy.
  KvPopulationMirror(host->population, w);
  KvWorldMirror(host->world, w);
  KvTestCityRepairWires(host->world, w, host->rom, host->rom_size);
  KvTestCityRepairName(w);
  ViewLimits(w, host->world, true);
  std::fprintf(stderr, "[test city] loaded saved City 3, population %llu\n",
               static_cast<unsigned long long>(host->population->population));
}

void CityLoaded(KvFrameHost *host) {
  uint8_t *w = host->wram;
  // A test-city load takes its own record and passes over the side files, which belong to the
  // normal slots.
  if (g_kv_hook_state.test_load_pending) LoadTestCityRecord(host);
  else kv_city_side_files_saved_city(false, kv_host_notice);
  if (host->population) kv_music_city_milestone(uint32_t(KvPopulationMusicMilestone(host->population)));
  if (host->world) {
    // A world with year 0 has none stored and takes the game's. The mirror afterwards writes the
    // world's year back, so both agree.
    if (host->world->year == 0) host->world->year = kv_hook_word(w, 0x0B53);
    KvWorldYearMirror(host->world, w);
  }
}

void GenerateTestCity(KvFrameHost *host) {
  const bool ok = host->world && host->population &&
                  KvTestCityGenerate(host->world, host->population, host->wram, host->rom, host->rom_size,
                                     g_kv_host.large_maps, g_kv_hook_state.new_city_speed, nullptr);
  // Cleared on failure too, so the request is not repeated. It also stops PracticeSize from
  // running straight after this in the same step.
  g_kv_hook_state.test_generate_pending = g_kv_hook_state.practice_size_pending = g_kv_hook_state.journey_arming = 0;
  reset_refresh_clocks();
  if (host->development) KvDevelopmentReset(host->development);
  kv_world_window_clear(host);
  if (host->custom_renderer) KvRendererResetHistory(host->custom_renderer);
  if (!ok) {
    // Without a city there is nothing to present, so the pending entry is cancelled.
    host->city_presentation_pending = 0;
    std::fprintf(stderr, "[test city] generation failed\n");
  }
}

// A practice city of the chosen size: new land from the game's own seed.
void PracticeSize(KvFrameHost *host) {
  uint8_t *w = host->wram;
  KvWorld *world = host->world;
  // The generator starts from the game's three seed words, so the same seed and settings lead to
  // the same land.
  KvMapgenPrng state{kv_hook_word(w, 0x0059), kv_hook_word(w, 0x005B), kv_hook_word(w, 0x005D)};
  // Size 0 keeps the map the game made itself; the larger sizes get new land in the world.
  if (world && g_kv_host.large_maps) {
    KvWorldGenerateLand(world, uint32_t(g_kv_host.large_maps), &state, uint32_t(g_kv_host.terrain_style),
                        uint32_t(g_kv_host.land_type));
  }
  if (world) world->land_type = uint8_t(g_kv_host.land_type);
  // The base size has no active world, so its land features are worked directly into the game's
  // map in WRAM.
  if ((!world || !world->active) && g_kv_host.land_type) {
    if (KvMapgenMap *map = kv_hooks_generator_map()) {
      map->width = 120, map->height = 100;
      // 120 times 100 gives 12000 cells of two bytes, low byte first: 0x34 followed by 0x12 reads
      // as 0x1234. The loop after the generator writes them back in the same order.
      for (uint32_t i = 0; i < 12000; ++i) map->cells[i] = uint16_t(w[0x10200 + 2 * i] | w[0x10201 + 2 * i] << 8);
      kv_mapgen_land_features(&state, map, unsigned(g_kv_host.land_type));
      for (uint32_t i = 0; i < 12000; ++i) w[0x10200 + 2 * i] = uint8_t(map->cells[i]), w[0x10201 + 2 * i] = uint8_t(map->cells[i] >> 8);
    }
  }
  if (world && world->active) {
    KvWorldMirror(world, w);
    ViewLimits(w, world, false);
  }
  if (world) world->development_speed = uint8_t(g_kv_hook_state.new_city_speed);
  g_kv_hook_state.practice_size_pending = 0;
  // The funds double with each size: 20000 at size 0, 40000 at size 1 and 640000 at size 5.
  const uint32_t funds = g_kv_host.large_maps < 6 ? 20000u << g_kv_host.large_maps : 20000u;
  kv_hook_put32(w, 0x0B9D, funds);
}

}  // namespace

int kv_hooks_city_lifecycle(void *, Interp816 *cpu) {
  // The host comes from the active frame and not from the first argument; outside a frame it is
  // null and nothing happens.
  KvFrameHost *host = kv_frame_active();
  if (!host || !host->wram || !host->rom_is_us || cpu->k != 0x03) return 0;
  uint8_t *w = host->wram;
  KvWorld *world = host->world;
  KvPopulation *population = host->population;
  // Starting at $B152 and now standing at $B1A4 means the preparation did the whole power pass, so
  // the game did not run the code that Bank03City watches. The same follow-up is therefore made
  // here.
  if (s_at_b152 && cpu->pc == 0xB1A4 && world && world->active) {
    host->native_power_active = 0;
    if (kv_frame_speed_factor(host) > 1) refresh_fast_power(1);
    else if (KvWorldWidth(world) >= 960 && KvWorldHeight(world) >= 800 && host->power_refresh)
      KvPowerRefreshRestore(host->power_refresh, w, world, host->rom, host->rom_size, *host->frames);
  }
  // The mark is valid for one step, so it is cleared whether or not it was used.
  s_at_b152 = 0;
  switch (cpu->pc) {
    case 0xCE8B:
      if (KvMarsScenarioArmed() && world && population) {
        // A failure is only logged: the flag is cleared and the jump is made in both cases.
        if (!KvMarsScenarioGenerate(world, population, w, host->rom, host->rom_size))
          std::fprintf(stderr, "[Mars] colony generation failed\n");
        KvMarsScenarioSetArmed(false);
        cpu->xf = cpu->mf = 0;
        cpu->pc = 0xCEC8;
        reset_refresh_clocks();
        if (host->custom_renderer) KvRendererResetHistory(host->custom_renderer);
      }
      break;
    case 0xC690:
      if (world && world->scenario_state == 1) {
        // Power comes first, then the fields, and the scenario's check last, so that it sees both
        // brought up to date.
        KvConstructionRefreshPower(w, world, host->rom, host->rom_size);
        KvConstructionPrimeFields(w, host->rom, host->rom_size);
        if (population) KvMarsScenarioObserve(world, population, w, host->rom, host->rom_size);
      }
      break;
    case 0xCBE2:
      // A test city writes its own record. The side files are written for normal cities only, so a
      // test city cannot replace theirs.
      if (g_kv_hook_state.test_saving) SaveTestCity(host);
      else if (!world || !world->test_city) kv_city_side_files_saved_city(true, kv_host_notice);
      break;
    case 0xC8CE: CityLoaded(host); break;
    case 0xC633:
      // GenerateTestCity clears the practice request, so at most one of the two makes land in this
      // step.
      if (g_kv_hook_state.test_generate_pending) GenerateTestCity(host);
      if (g_kv_hook_state.practice_size_pending) PracticeSize(host);
      break;
    case 0xC8DD:
      // The slot goes back to -1 together with the flag, since it has a meaning only during a
      // load.
      kv_menu_set_city_loading(false);
      g_kv_city_loading_slot = -1;
      break;
    case 0xC63C:
      if (world && world->test_city) {
        kv_hook_put(w, 0x0038, 0);
        KvTestCityConfigureStart(w);
      }
      break;
    case 0xCE61:
      if (population) KvPopulationImport(population, w);
      break;
    case 0xC73C:
      // A new city takes over the speed chosen in the set-up, and its population is then read from
      // the game's fresh figures.
      if (world) world->development_speed = uint8_t(g_kv_hook_state.new_city_speed);
      if (population) KvPopulationImport(population, w);
      if (g_kv_hook_state.journey_arming) {
        // This mode lets Bank03City suppress the message at $03:C112. The arming flag is used up,
        // so the next new city starts without it.
        if (world) world->journey_mode = 1;
        g_kv_hook_state.journey_arming = 0;
      }
      break;
    case 0x81A3:
      if (host->population_clock) KvRefreshClockObserve(host->population_clock, *host->frames);
      // Only a population with a census is refreshed here; without one the game's own count
      // stands.
      if (population && population->census) refresh_live_population(host->rom, host->rom_size);
      break;
    default: break;
  }
  return 0;
}
