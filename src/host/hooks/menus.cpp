// Menus, dialogs and city set-up: the escape-save dialog, the test-city redirects and slot,
// city-entry tracking, the warning mute, the map-size and development-speed pages of the
// new-city set-up, the numbered-map input and the scroll repeat.
//
// Sections:
//   1. Pre-lane hooks (escape save, NMI count, test-city redirects)
//   2. Test-city battery-RAM swap
//   3. City entry, test-city slot, warning mute, new-city set-up
//   4. Numbered-map input
//   5. Scroll repeat
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/files/settings.h"
#include "host/menus/menu_state.h"
#include "host/files/sram_file.h"
#include "host/frame/executor.h"
#include "host/widescreen/widescreen.h"
#include "host/files/host_state.h"
#include "host/hooks/hooks_internal.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "mapgen/mapgen.h"
#include "sim/city/city.h"
#include "sim/scenarios/test_city.h"
#include "sim/world/world.h"
#include "snes/cart.h"
#include "snes/ppu.h"

namespace {

// ---- 1. Pre-lane hooks --------------------------------------------------------------------

unsigned long long Frame(const KvFrameHost *host) { return static_cast<unsigned long long>(*host->frames); }

// The game's code is back where the dialog was opened from: the city's registers return.
void EscapeSaveReturn(KvFrameHost *host, Interp816 *cpu) {
  KvSaveDialog &d = g_kv_hook_state.save_dialog;
  // The match needs k, pc and sp together, so passing the same address with a different sp is not
  // taken for the dialog's return. While active is clear the saved fields are stale and nothing is
  // restored.
  if (!d.active || cpu->k != d.k || cpu->pc != d.pc || cpu->sp != d.sp) return;
  // These values were stored by EscapeSaveEnter; a register saved there has to be put back here
  // too, or the city resumes with the dialog's value in it.
  cpu->a = d.a, cpu->x = d.x, cpu->y = d.y, cpu->dp = d.dp, cpu->db = d.db;
  interp816_setFlags(cpu, d.flags);
  // On entry 0x01DF was overwritten with 4 for the dialog, so the city's own page has to come back
  // together with the two cursor words.
  kv_hook_put(host->wram, 0x01DF, d.page);
  kv_hook_put(host->wram, 0x01EB, d.cursor_x);
  kv_hook_put(host->wram, 0x01ED, d.cursor_y);
  // Clearing active stops the redirect at $01:AD54 and keeps the next pass through the saved
  // address from restoring old registers a second time.
  d.active = 0;
  host->escape_save_active = 0;
  if (kv_hook_switches().save_dialog_diag)
    std::fprintf(stderr, "[escape save] returned to city at frame %llu\n", Frame(host));
}

// Answers whether the city can be interrupted in this step. Every condition must hold: the busy
// words and bytes are zero, no city is loading and both hook checks agree. A single non-zero value
// just postpones the dialog, since the request stays pending.
bool CityQuiet(const KvFrameHost *host, const Interp816 *cpu) {
  const uint8_t *w = host->wram;
  return kv_hook_dpdb0(cpu) && kv_hook_word(w, 0x00D7) == 0 && kv_hook_word(w, 0x0379) == 0 && w[0x0391] == 0 &&
         w[0x00E3] == 0 && !g_kv_menus.city_loading && kv_hook_gate(cpu);
}

// Turns a pending request into a running dialog. It returns false without touching the request
// while the city is busy, so the caller can try again at the next visit, and true once the cpu has
// been sent into the menu code.
bool EscapeSaveEnter(KvFrameHost *host, Interp816 *cpu) {
  KvSaveDialog &d = g_kv_hook_state.save_dialog;
  if (!d.pending || !CityQuiet(host, cpu)) return false;
  uint8_t *w = host->wram;
  // The gift state goes back into WRAM before the snapshot below, so the words saved for the
  // return are read after that restore.
  kv_menu_gift_restore(w);
  d.pending = 0;
  d.active = 1;
  host->escape_save_active = 1;
  // This triple is what EscapeSaveReturn compares, so it has to be read before the simulated call
  // further down changes the cpu.
  d.k = cpu->k, d.pc = cpu->pc, d.sp = cpu->sp;
  d.a = cpu->a, d.x = cpu->x, d.y = cpu->y, d.dp = cpu->dp, d.db = cpu->db;
  d.flags = interp816_getFlags(cpu);
  // Must be read before 0x01DF is set to 4 below; afterwards the city's page would be lost.
  d.page = kv_hook_word(w, 0x01DF);
  d.cursor_x = kv_hook_word(w, 0x01EB);
  d.cursor_y = kv_hook_word(w, 0x01ED);
  // Phase 1 marks the first arrival at $01:AD54, which kv_menu_hooks_pre_lane treats differently
  // from later ones.
  d.phase = 1;
  kv_hook_put(w, 0x01DF, 4);
  kv_hook_simulated_call(host, cpu, 0x9D6B);
  if (kv_hook_switches().save_dialog_diag)
    std::fprintf(stderr, "[escape save] entering native file menu at frame %llu\n", Frame(host));
  // True tells kv_menu_hooks_pre_lane_late that this step has been redirected, so it returns 1
  // before its other checks.
  return true;
}

}  // namespace

namespace {
// Every address the menus' hooks act at, in the order of the file's sections.
constexpr KvHookSite kMenuSites[] = {
    // 1. Pre-lane hooks.
    {0x01AD54, KV_HOOK_SITE_ESCAPE_SAVE}, {0x018976}, {0x0080B2},
    {0x00C8E0, KV_HOOK_SITE_TEST_CITY}, {0x00C987, KV_HOOK_SITE_TEST_CITY}, {0x00CA35, KV_HOOK_SITE_TEST_CITY},
    // 3. City entry, test-city slot, warning mute, new-city set-up.
    {0x018907}, {0x018948}, {0x03C621}, {0x03C66A}, {0x03C67F}, {0x03C8A1}, {0x02BEC6}, {0x02BEF2},
    {0x03E2A5}, {0x03E2B8}, {0x03E246}, {0x03C5E5}, {0x03CAFD}, {0x03BE0B}, {0x03C08B}, {0x03C030},
    {0x03D333}, {0x03D337}, {0x03D30F}, {0x03D306}, {0x03D366}, {0x03D369}, {0x02BCBD}, {0x02BCC1},
    {0x02BB89}, {0x02BCD6}, {0x02BCFE},
    // 4. Numbered-map input.
    {0x03C65C}, {0x03D3B7}, {0x03D3E0}, {0x03D4F7}, {0x03D625}, {0x03D7DD}, {0x03D81C},
    // 5. Scroll repeat.
    {0x018D26}, {0x018D2D}, {0x018D92}, {0x018DCD}, {0x0189A0}, {0x0189A3},
};
}  // namespace
// An address shared by several hooks stands in the table once: $01:8976 serves both the
// escape-save entry and the warning mute. A new case in the functions below needs its address in
// the table as well.
const KvHookSites kKvMenuHookSites = KvHookSitesOf(kMenuSites);

// Looks for the dialog's return first, because that clears active and so switches off the redirect
// below in the same step. The result is 1 when the pc was moved and 0 when the game's code should
// run as it stands.
int kv_menu_hooks_pre_lane(KvFrameHost *host, Interp816 *cpu) {
  EscapeSaveReturn(host, cpu);
  KvSaveDialog &d = g_kv_hook_state.save_dialog;
  if (cpu->k == 0x01 && cpu->pc == 0xAD54 && d.active) {
    // The first arrival goes to $AD8F with the value 1 in cpu->a and advances the phase; later
    // arrivals during the same dialog go to $AE22 instead.
    if (d.phase == 1) {
      d.phase = 2;
      cpu->mf = 0;
      cpu->a = 1;
      cpu->pc = 0xAD8F;
    } else {
      cpu->pc = 0xAE22;
    }
    return 1;
  }
  return 0;
}

// Handles the dialog's entry, the NMI count and the test-city redirects. The count comes before
// the world test, so it also advances when no world exists or the city is an ordinary one.
int kv_menu_hooks_pre_lane_late(KvFrameHost *host, Interp816 *cpu) {
  const uint32_t at = kv_hook_at(cpu);
  // The ROM test comes before EscapeSaveEnter, so on another ROM the request is neither taken nor
  // cleared here.
  if (at == 0x018976 && host->rom_is_us && EscapeSaveEnter(host, cpu)) return 1;
  if (at == 0x0080B2) g_kv_hook_state.nmi_serviced++;
  // The redirects need bank 0 and a test_city value of exactly 1; another non-zero value does not
  // qualify.
  if (cpu->k != 0x00 || !host->world || host->world->test_city != 1) return 0;
  switch (cpu->pc) {
    case 0xC8E0: cpu->pc = 0xC947; return 1;
    // At this address and the next one 0x0423 is set to 1 before the jump, because the skipped
    // code no longer has a chance to set it.
    case 0xC987: kv_hook_put(host->wram, 0x0423, 1); cpu->pc = 0xC9BC; return 1;
    case 0xCA35: kv_hook_put(host->wram, 0x0423, 1); cpu->pc = 0xCA6A; return 1;
    default: return 0;
  }
}

// ---- 2. Test-city battery-RAM swap ------------------------------------------------------------

namespace {
// Gives null when the host or its console is null, so callers have one pointer to test before
// reaching the battery RAM.
Cart *HostCart(const KvFrameHost *host) { return host && host->snes ? host->snes->cart : nullptr; }
}  // namespace

// Puts the test city's battery RAM in place and keeps the swap state in g_kv_hook_state.swap,
// which kv_test_city_swap_out needs later. Without a cart the result is false; a cart without
// battery RAM is passed on with size 0. A successful swap has to be followed by a swap out, or the
// normal slots stay displaced.
bool kv_test_city_swap_in(KvFrameHost *host) {
  const Cart *cart = HostCart(host);
  return cart && KvTestCitySwapIn(&g_kv_hook_state.swap, cart->sram, cart->sram ? cart->sramSize : 0, host->wram);
}

// The counterpart of kv_test_city_swap_in, working from the same swap state. SaveTestCity and
// LoadTestCityRecord call it on success and on failure alike.
void kv_test_city_swap_out(KvFrameHost *host) {
  Cart *cart = HostCart(host);
  if (cart) test_city_restore_sram(&g_kv_hook_state.swap, cart->sram, cart->sram ? cart->sramSize : 0, host->wram);
}

// ---- 3. City entry, test-city slot, warning mute, new-city set-up --------------------------

namespace {

// Starts the entry sequence over: the two progress marks are cleared along with setting the
// pending flag, so marks left by an earlier city cannot count for the new one.
void PresentationPending(KvFrameHost *host) {
  host->city_presentation_pending = 1;
  host->city_black_seen = 0;
  host->city_fade_started = 0;
}

void CityEntry(KvFrameHost *host, const Interp816 *cpu) {
  const uint32_t at = kv_hook_at(cpu);
  if (at == 0x018907 || at == 0x03C621 || at == 0x03C66A || at == 0x03C67F || at == 0x03C8A1) {
    // $01:8907 can be reached while an entry prepared by one of the bank-03 addresses is still
    // pending. Starting over here would wipe its progress marks, so only those other addresses
    // restart a pending entry.
    if (at == 0x018907 && host->city_presentation_pending) return;
    PresentationPending(host);
    if (kv_city_entry_diag())
      std::fprintf(stderr, "[city entry] prepare frame %llu pc %02x:%04x\n", Frame(host), cpu->k, cpu->pc);
  } else if (at == 0x018948 && host->city_presentation_pending) {
    host->city_fade_started = 1;
    if (kv_city_entry_diag()) std::fprintf(stderr, "[city entry] fade frame %llu\n", Frame(host));
  }
}

// Resets the land type to 0 for a new city unless it is pinned, so a choice made for the previous
// city does not carry over.
void LandTypeForNewCity(void) {
  if (!g_kv_host.land_type_pinned) g_kv_host.land_type = 0;
}

// Acts on the third saved-city row. With no record it opens the new-city set-up; with a record
// that fails to decode, or without a swap, it goes to $E2C4 with the third row still selected;
// otherwise it prepares the battery RAM and leaves the real decoding to CityLoaded.
void LoadTestCity(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  uint32_t length = 0;
  const uint8_t *extra = KvSram_Extra(&length);
  if (!extra || !length) {
    // SetupReset sees this flag and opens the size page directly instead of the main menu.
    g_kv_hook_state.test_setup = 1;
    LandTypeForNewCity();
    kv_hook_put(w, 0x0014, 2);
    cpu->pc = 0xE2C3;
    return;
  }
  {
    // A trial decode into a scratch world, so a bad record is found before the battery RAM or the
    // live world changes. The result is thrown away at the end of the block; LoadTestCityRecord
    // decodes again into the live world.
    std::unique_ptr<KvWorld> world(new KvWorld());
    KvPopulation population{};
    if (!KvTestCityDecode(extra, length, world.get(), &population)) {
      std::fprintf(stderr, "[test city] City 3 record is invalid; saved file preserved\n");
      cpu->pc = 0xE2C4;
      kv_hook_put(w, 0x0421, 2);
      return;
    }
  }
  // Nothing has been copied yet at this point, so a failed swap can leave by the same route as an
  // invalid record.
  if (!kv_test_city_swap_in(host)) {
    cpu->pc = 0xE2C4;
    kv_hook_put(w, 0x0421, 2);
    return;
  }
  // The cart cannot be null here, because kv_test_city_swap_in returns false without one. The copy
  // below must follow the swap, otherwise it would overwrite the normal slots.
  Cart *cart = HostCart(host);
  if (const uint8_t *save = KvTestCityNativeSave(extra, length)) std::memcpy(cart->sram, save, 0x8000);
  else cart->sram[5] = 0;
  // Consumed at $03:C8CE, where CityLoaded then takes the record instead of the side files and
  // swaps the battery RAM back.
  g_kv_hook_state.test_load_pending = 1;
  kv_hook_put(w, 0x0421, 1);
  PresentationPending(host);
  if (g_kv_hook_state.test_setup) {
    kv_hook_put(w, 0x0014, 2);
    cpu->pc = 0xE2C3;
  } else {
    kv_hook_put(w, 0x0421, 0);
  }
}

// Adds the third saved-city row to the game's menu and sends its saves through the swapped battery
// RAM. Until the row is revealed the menu cases change nothing, so the game's own handling of its
// rows stays in force.
void TestCitySlot(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  const uint32_t at = kv_hook_at(cpu);
  // Taken before the switch moves the cursor, so it describes the row selected when the step
  // began.
  const bool third = kv_hook_word(w, 0x0421) == 2;
  switch (at) {
    case 0x02BEC6:
      if (!g_kv_menus.test_revealed) return;
      if (w[0x00CA] & 0x0C) {
        const uint16_t cursor = kv_hook_word(w, 0x0421);
        // Adding 2 modulo 3 is one step back without going below zero. From row 0, bit 0x08 gives
        // (0 + 2) % 3 = 2; from row 2, bit 0x04 gives (2 + 1) % 3 = 0. When both bits are set,
        // 0x04 wins.
        kv_hook_put(w, 0x0421, uint16_t((cursor + ((w[0x00CA] & 0x04) ? 1 : 2)) % 3));
        w[0x0006] = 7;
      }
      // Jumps over the game's own cursor code even when nothing was pressed, since that code does
      // not share the three-row wrap above.
      cpu->pc = 0xBEDE;
      return;
    case 0x02BEF2:
      // Only the low byte carries the row's height; the high byte of cpu->a is kept for the code
      // that follows.
      if (g_kv_menus.test_revealed && third) cpu->a = uint16_t((cpu->a & 0xFF00) | (KvSavedCityMenuY(2) & 0xFF));
      return;
    case 0x03E2A5:
      if (g_kv_menus.test_revealed && third) cpu->pc = 0xE2A9;
      return;
    case 0x03E2B8:
      if (g_kv_menus.test_revealed && third) LoadTestCity(host, cpu);
      return;
    case 0x03E246:
      if (g_kv_hook_state.test_generate_pending) cpu->pc = 0xE26D;
      return;
    case 0x03C5E5:
      if (g_kv_hook_state.test_generate_pending) cpu->pc = 0xC5EB;
      return;
    case 0x03CAFD:
      if (!host->world || !host->world->test_city) return;
      // The swap comes before the game's save code runs, so that code writes into the test city's
      // battery RAM. If the swap fails, the jump to $CC16 skips the save and the normal slots keep
      // their contents.
      if (!kv_test_city_swap_in(host)) {
        std::fprintf(stderr, "[test city] save unavailable; normal slots preserved\n");
        cpu->pc = 0xCC16;
        kv_hook_put(w, 0x0048, 1);
        return;
      }
      HostCart(host)->sram[5] = 0;
      // Makes the hook at $03:CBE2 call SaveTestCity, which builds the record and ends the swap
      // begun here.
      g_kv_hook_state.test_saving = 1;
      kv_hook_put(w, 0x0423, 1);
      return;
    default: return;
  }
}

bool OneOf(uint16_t v, std::initializer_list<uint16_t> set) {
  for (uint16_t s : set)
    if (v == s) return true;
  return false;
}

// Suppresses warnings in two ways: by jumping past the code that raises them in bank 03, and by
// clearing ones already waiting when the city loop passes $01:8976. With the setting off it does
// nothing.
void WarningMute(KvFrameHost *host, Interp816 *cpu) {
  if (!g_kv_menus.mute_city_warnings) return;
  uint8_t *w = host->wram;
  const uint32_t at = kv_hook_at(cpu);
  const bool wide = !cpu->mf;
  // The wide test guards the comparison of the whole of cpu->a with message numbers; without it,
  // leftover upper bits could hide a match.
  if ((at == 0x03BE0B || at == 0x03C08B) && wide && OneOf(cpu->a, {6, 7, 8, 21, 30, 40})) {
    if (kv_settings_diag()) std::fprintf(stderr, "[settings] suppressed city warning %u\n", unsigned(cpu->a));
    cpu->pc = at == 0x03BE0B ? 0xBE11 : 0xC094;
  } else if (at == 0x03C030 && wide && OneOf(cpu->a, {9, 10, 11, 27})) {
    if (kv_settings_diag()) std::fprintf(stderr, "[settings] suppressed city warning %u\n", unsigned(cpu->a));
    cpu->pc = 0xC085;
  } else if (at == 0x018976 && kv_hook_dpdb0(cpu)) {
    // A queued number is dropped only while 0x0391 is zero. Both words of the pair are cleared, so
    // no half-set message remains.
    if (kv_hook_word(w, 0x0391) == 0 && OneOf(kv_hook_word(w, 0x0397), {6, 7, 8, 21, 30, 40})) {
      kv_hook_put(w, 0x0395, 0);
      kv_hook_put(w, 0x0397, 0);
    }
    // The numbers here are one higher than those tested in 0x0381 on the next line: 10, 11, 12 and
    // 28 against 9, 10, 11 and 27. Changing one list means changing the other.
    if (OneOf(kv_hook_word(w, 0x0389), {10, 11, 12, 28})) kv_hook_put(w, 0x0389, 0);
    if (kv_hook_word(w, 0x0387) != 0 && OneOf(kv_hook_word(w, 0x0381), {9, 10, 11, 27})) kv_hook_put(w, 0x038B, 0);
  }
}

bool PageOpen(void) { return KvMapSizeMenuActive() || KvDevelopmentMenuActive(); }

// Opens the page with the stored size preselected. The cursor word counts from 1 and large_maps
// from 0, so size 0 puts the cursor on 1 and size 5 on 6; SetupConfirm undoes the offset.
void OpenSizePage(uint8_t *w) {
  kv_menu_set_size_selecting(true);
  KvMapSizeMenuSet(true);
  kv_hook_put(w, 0x003E, uint16_t(g_kv_host.large_maps + 1));
}

// Unlike the size, speed_selection already counts from 1, so it goes into the cursor word
// unchanged.
void OpenSpeedPage(uint8_t *w) {
  kv_menu_set_speed_selecting(true);
  KvDevelopmentMenuSet(true);
  kv_hook_put(w, 0x003E, uint16_t(g_kv_hook_state.speed_selection));
}

// The set-up's main entry: every page closed, nothing pending.
void SetupReset(KvFrameHost *host, const Interp816 *cpu) {
  if (kv_settings_diag())
    std::fprintf(stderr, "[city setup] reset main entry %04x speed-page %d\n", cpu->pc,
                 KvDevelopmentMenuActive() ? 1 : 0);
  // A return to the main entry abandons a city entry that was being prepared; otherwise its
  // pending flag would carry into the menu.
  host->city_presentation_pending = host->city_black_seen = host->city_fade_started = 0;
  g_kv_hook_state.practice_size_pending = 0;
  kv_menu_set_speed_selecting(false);
  kv_menu_set_size_selecting(false);
  KvMapSizeMenuSet(false);
  KvDevelopmentMenuSet(false);
  // The test city has no main-menu choice to make, so choice 1 is filled in and the size page
  // follows at once. This has to come after the pages are closed above.
  if (g_kv_hook_state.test_setup) {
    g_kv_hook_state.size_game_choice = 1;
    OpenSizePage(host->wram);
  }
}

// Cancel on a page: the speed page goes back to the size page, the size page (or a speed
// page reached from the third choice) back to the main menu.
void SetupCancel(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  // Read before the page is closed two lines below, because the rest of the function depends on
  // which page the cancel came from.
  const bool speedOpen = KvDevelopmentMenuActive();
  kv_menu_set_speed_selecting(false);
  KvDevelopmentMenuSet(false);
  if (!speedOpen || g_kv_hook_state.size_game_choice == 3) {
    kv_menu_set_size_selecting(false);
    KvMapSizeMenuSet(false);
    // For the test city there is no main menu behind the size page, so the set-up is given up. The
    // cursor word becomes 0 and both selecting flags are clear, which leaves SetupConfirm at
    // $03:D366 with no branch to take.
    if (g_kv_hook_state.test_setup) {
      g_kv_hook_state.test_setup = 0;
      kv_hook_put(w, 0x003E, 0);
      cpu->xf = cpu->mf = 1;
      cpu->x &= 0x00FF;
      cpu->y &= 0x00FF;
      cpu->pc = 0xD366;
      return;
    }
    // Puts the cursor back on the main-menu entry that led to the page.
    kv_hook_put(w, 0x003E, uint16_t(g_kv_hook_state.size_game_choice));
  } else {
    OpenSizePage(w);
  }
  cpu->pc = 0xD370;
}

// Moves from the main menu to the size page and from there to the speed page; the third choice
// goes straight to the speed page. Confirming the speed page matches neither branch and falls
// through to SetupSpeedChosen at $03:D369.
void SetupConfirm(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  const uint16_t c = kv_hook_word(w, 0x003E);
  if (kv_settings_diag())
    std::fprintf(stderr, "[city setup] choice %u size %d speed %d\n", unsigned(c), g_kv_host.large_maps,
                 g_kv_hook_state.speed_selection);
  if (g_kv_menus.size_selecting) {
    // Cursor 1 to 6 becomes size 0 to 5 and another value becomes 0. The size is stored at once,
    // so it survives even if the player cancels on the speed page.
    g_kv_host.large_maps = c >= 1 && c <= 6 ? c - 1 : 0;
    save_large_map_setting(g_kv_host.large_maps);
    kv_menu_set_size_selecting(false);
    OpenSpeedPage(w);
    cpu->pc = 0xD370;
  } else if (!g_kv_menus.speed_selecting && c >= 1 && c <= 3) {
    LandTypeForNewCity();
    g_kv_hook_state.size_game_choice = c;
    if (c == 3) OpenSpeedPage(w);
    else OpenSizePage(w);
    cpu->pc = 0xD370;
  }
}

void SetupSpeedChosen(KvFrameHost *host) {
  uint8_t *w = host->wram;
  if (g_kv_menus.speed_selecting) {
    const uint16_t c = kv_hook_word(w, 0x003E);
    // Kept between 1 and 6, with 1 as the fallback, because it indexes the speed table on the next
    // line after subtracting 1.
    g_kv_hook_state.speed_selection = c >= 1 && c <= 6 ? c : 1;
    g_kv_hook_state.new_city_speed = kCityDevelopmentSpeeds[g_kv_hook_state.speed_selection - 1];
    // Only the first main-menu choice asks for PracticeSize, which runs later at $03:C633.
    g_kv_hook_state.practice_size_pending = g_kv_hook_state.size_game_choice == 1;
    kv_menu_set_speed_selecting(false);
    KvDevelopmentMenuSet(false);
    // During the speed page this word held the speed. The code below, and the game after it, need
    // the main-menu choice again.
    kv_hook_put(w, 0x003E, uint16_t(g_kv_hook_state.size_game_choice));
    // For the test city the generator receives the size itself, so the practice request is
    // withdrawn and replaced by the generate request that GenerateTestCity consumes.
    if (g_kv_hook_state.test_setup) {
      g_kv_hook_state.test_setup = 0;
      g_kv_hook_state.test_generate_pending = 1;
      g_kv_hook_state.practice_size_pending = 0;
      PresentationPending(host);
    }
    if (kv_settings_diag())
      std::fprintf(stderr, "[city speed] selected %ux for new city\n", unsigned(g_kv_hook_state.new_city_speed));
  }
  const uint16_t choice = kv_hook_word(w, 0x003E);
  // The choice is remembered before it is renumbered below, so JourneyPointer can still place the
  // pointer on the row the player saw.
  g_kv_hook_state.journey_menu_selection = choice;
  g_kv_hook_state.journey_arming = choice == 3;
  // Folds the longer menu back to the game's own numbers: 3 becomes 2 and a larger choice becomes
  // 3, while 0 to 2 stay. The journey is then known only by journey_arming.
  if (choice > 2) kv_hook_put(w, 0x003E, choice == 3 ? 2 : 3);
}

void JourneyPointer(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  const bool speedOpen = KvDevelopmentMenuActive(), sizeOpen = KvMapSizeMenuActive();
  const uint16_t screen = kv_hook_word(w, 0x0014);
  int c;
  // An open page that has stopped selecting shows its stored value, because the cursor word may by
  // then belong to another page. The live cursor word counts on screens 2, 3 and 18; elsewhere the
  // remembered main-menu choice is used.
  if (speedOpen && !g_kv_menus.speed_selecting) c = g_kv_hook_state.speed_selection;
  else if (sizeOpen && !g_kv_menus.size_selecting) c = g_kv_host.large_maps + 1;
  else if (screen == 2 || screen == 3 || screen == 18) c = kv_hook_word(w, 0x003E);
  else c = g_kv_hook_state.journey_menu_selection;
  w[0x025D] = speedOpen ? 0x3A : 0x2A;
  w[0x025E] = 0;
  const int extended = !speedOpen && !sizeOpen && kv_hook_word(w, 0x0044) != 0;
  const int32_t y = KvJourneyMenuY(extended, c);
  // Only the low byte is replaced; the game's code still finds its own high byte in cpu->a.
  cpu->a = uint16_t((cpu->a & 0xFF00) | (uint32_t(y) & 0xFF));
  if (sizeOpen && kv_hook_switches().size_menu_diag)
    std::fprintf(stderr, "[map-size pointer] frame %llu choice %u y %u selecting %d action %u\n", Frame(host),
                 unsigned(c), unsigned(y & 0xFF), int(g_kv_menus.size_selecting), unsigned(w[0x00C9]));
}

void NewCitySetup(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  const uint32_t at = kv_hook_at(cpu);
  switch (at) {
    case 0x03D333:
      // A pending test menu plays the menu by itself: the cursor word and the pressed buttons are
      // forced here, $03:D337 is sent to $D33C, and the flag ends at $03:D369.
      if (g_kv_hook_state.test_menu_pending) {
        kv_hook_put(w, 0x003E, 0);
        w[0x00CA] = 0x90;
      }
      if (PageOpen() && (w[0x00C9] & 0x40)) SetupCancel(host, cpu);
      return;
    case 0x03D337:
      // The pending test menu is checked first and so takes precedence over an open page.
      if (g_kv_hook_state.test_menu_pending) cpu->pc = 0xD33C;
      else if (PageOpen()) cpu->pc = 0xD33B;
      return;
    case 0x03D30F:
    case 0x03D306: SetupReset(host, cpu); return;
    case 0x03D366: SetupConfirm(host, cpu); return;
    case 0x03D369:
      g_kv_hook_state.test_menu_pending = 0;
      SetupSpeedChosen(host);
      return;
    case 0x02BCBD:
      if (PageOpen()) cpu->pc = 0xBCD0;
      return;
    case 0x02BCC1: kv_hook_put(w, 0x025D, 124); return;
    // Draws into the tilemap copy in WRAM; the later case at $02:BCD6 draws into video memory
    // directly.
    case 0x02BB89: KvJourneyMenuFrame(reinterpret_cast<uint16_t *>(w + 0x8000), 0x3000); return;
    case 0x02BCD6:
      kv_hook_put(w, 0x025D, 136);
      // The upper six bits of the third background's register give its tilemap base. The mask
      // drops the two size bits, so 0x31 becomes 0x30 and then word address 0x3000.
      if (host->ppu) KvJourneyMenuFrame(host->ppu->vram, uint32_t(host->ppu->bgsc[2] & 0xFC) << 8);
      return;
    case 0x02BCFE: JourneyPointer(host, cpu); return;
    default: return;
  }
}

}  // namespace

// The four parts run in a fixed order and the later ones read the pc again, so a redirect by one
// part changes what the next sees. Their present targets are not addresses the later parts act on;
// a new target has to keep to that.
void kv_menu_hooks_setup(KvFrameHost *host, Interp816 *cpu) {
  if (cpu->k > 0x03) return;
  CityEntry(host, cpu);
  TestCitySlot(host, cpu);
  WarningMute(host, cpu);
  NewCitySetup(host, cpu);
}

// ---- 4. Numbered-map input ------------------------------------------------------------------

namespace {

// Splits the number between the game's three digit bytes, lowest first, and a host-side remainder
// for what they cannot hold. 12345 is stored as 5, 4 and 3 with 12 in map_number_high, which is
// also copied to the widescreen inputs so both stay equal.
void StoreMapNumber(uint8_t *w, uint32_t n) {
  w[0x0B27] = uint8_t(n % 10);
  w[0x0B28] = uint8_t(n / 10 % 10);
  w[0x0B29] = uint8_t(n / 100 % 10);
  g_kv_hook_state.map_number_high = int(n / 1000);
  kv_ws_game_inputs()->map_number_high = g_kv_hook_state.map_number_high;
}

// Passes both choices to the widescreen inputs immediately; the settings file is written only when
// game writes are enabled.
void StoreTerrain(void) {
  kv_ws_game_inputs()->terrain_style = g_kv_host.terrain_style;
  kv_ws_game_inputs()->land_type = g_kv_host.land_type;
  if (g_kv_settings_game_writes) KvSettingsStoreTerrain(kKvSettingsFile, g_kv_host.terrain_style, g_kv_host.land_type);
}

// $03:D3E0: the numbered-map screen's input step.
void MapInput(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *w = host->wram;
  const uint16_t c = kv_hook_word(w, 0x0B2D);
  const uint8_t pressed = w[0x00CA];
  // Above 11 the cursor is on the style or land rows, which are handled completely in this block.
  // The digits and buttons come after it.
  if (c > 11) {
    int step = 0;
    if (pressed & 0x01) step = 1;
    else if (pressed & 0x02) step = -1;
    else if (pressed & 0x80) step = (c & 1) ? 1 : -1;
    if (step) {
      int &value = c <= 13 ? g_kv_host.terrain_style : g_kv_host.land_type;
      // The added 9 keeps the result from going negative, since C++ takes the remainder's sign
      // from the left side. 0 stepped down gives (-1 + 9) % 9 = 8, and 8 stepped up gives 0.
      value = ((value + step) % 9 + 9) % 9;
      g_kv_hook_state.preview_type_refresh = 1;
      StoreTerrain();
      w[0x0B31] = 0x80;
      g_kv_hook_state.map_number_dirty = 1;
      g_kv_hook_state.map_mouse_refresh_pending = 1;
      w[0x0006] = 8;
      // Moves the cursor to the half that matches the direction: from 12, bit 0x01 leads to 13;
      // from 13, bit 0x02 leads back to 12.
      if (pressed & 0x03) kv_hook_put(w, 0x0B2D, step > 0 ? uint16_t(c | 1) : uint16_t(c & ~1));
      if (kv_hook_switches().map_preview_diag)
        std::fprintf(stderr, "[map generation] style %s land %s number %05u\n",
                     kv_mapgen_style_name(unsigned(g_kv_host.terrain_style)),
                     kv_mapgen_style_name(unsigned(g_kv_host.land_type)), unsigned(kv_hooks_map_number(w)));
      cpu->pc = 0xD459;
      return;
    }
    if (pressed & 0x0C) {
      kv_hook_put(w, 0x0B2D, uint16_t(kv_mapgen_number_nav(c, pressed)));
      w[0x0006] = 7;
    }
    cpu->pc = 0xD459;
    if (g_kv_hook_state.map_mouse_refresh_pending && w[0x0B31]) {
      cpu->pc = 0xD695;
      cpu->xf = cpu->mf = 1;
    }
    // The mouse's marks end here: no accept on the style and land rows, nothing to refresh
    // without a waiting number.
    g_kv_hook_state.map_mouse_refresh_pending = g_kv_hook_state.map_mouse_accept_pending = 0;
    return;
  }
  // The digit index is (c - 2) / 2, so cursors 4 and 5 both mean digit 1, the tens. The even
  // cursor adds one and the odd one subtracts one.
  if (c >= 2 && (pressed & 0x80)) {
    StoreMapNumber(w, kv_mapgen_number_digit(kv_hooks_map_number(w), (c - 2) / 2, (c & 1) ? -1 : 1));
    w[0x0B31] = 0x80;
    g_kv_hook_state.map_number_dirty = 1;
    w[0x0006] = 8;
    cpu->pc = 0xD459;
    return;
  }
  // Without a mouse mark the pc is left alone and the game's own input code handles the step.
  if (g_kv_hook_state.map_mouse_refresh_pending || g_kv_hook_state.map_mouse_accept_pending) {
    if (w[0x0B31]) {
      // The waiting number is refreshed first; an accept waits for the next pass.
      cpu->pc = 0xD695;
      cpu->xf = cpu->mf = 1;
      g_kv_hook_state.map_mouse_refresh_pending = 0;
    } else {
      // The number is fresh: an accept on the accept button presses it; any other mark has
      // nothing left to do.
      if (g_kv_hook_state.map_mouse_accept_pending && w[0x0B2D] == 1) w[0x00CA] |= 0x80;
      g_kv_hook_state.map_mouse_accept_pending = 0;
      g_kv_hook_state.map_mouse_refresh_pending = 0;
    }
  }
}

// The cursor sprite over a digit (2-11), the style (12-13) or the land type (14-15).
uint16_t CursorSprite(uint16_t c) {
  const uint16_t base = c < 12 ? uint16_t((c & 1) * 2048 - ((c >> 1) & 7) * 8 - 19732) : c < 14 ? 10240 : 15360;
  return uint16_t(base | ((c & 1) ? 228 : 132));
}

// The class is the number of doublings from the base width of 120: 120 << 1 is 240 and 120 << 5 is
// 3840. No world, an inactive one or an unlisted width counts as 0.
int SizeClass(const KvWorld *world) {
  if (!world || !world->active) return 0;
  switch (KvWorldWidth(world)) {
    case 240: return 1;
    case 480: return 2;
    case 960: return 3;
    case 1920: return 4;
    case 3840: return 5;
    default: return 0;
  }
}

}  // namespace

void kv_menu_hooks_map_number(KvFrameHost *host, Interp816 *cpu) {
  if (cpu->k != 0x03) return;
  uint8_t *w = host->wram;
  // Runs at every bank-03 address handed to this function, before the switch. It receives the cpu,
  // so the switch reads the pc afterwards.
  KvCitySetupStep(cpu, w, SizeClass(host->world));
  switch (cpu->pc) {
    case 0xC65C:
      if (kv_settings_diag()) {
        // Used for the diagnostic line alone; nothing is written to the game. Level 1 at size 3
        // prints 10000 << 3 = 80000.
        static constexpr uint32_t kFunds[4] = {20000, 10000, 5000, 10000};
        const uint32_t size = host->custom_renderer ? host->custom_renderer->menu_world_size : 0;
        const uint16_t level = kv_hook_word(w, 0x0B57);
        const uint32_t funds = kFunds[level & 3];
        std::fprintf(stderr, "[starting funds] size %u level %u funds %u\n", unsigned(size), unsigned(level),
                     unsigned(size < 6 ? funds << size : funds));
      }
      return;
    case 0xD3B7:
      // Starting the screen drops the digits above the hundreds in both places that hold them, or
      // an earlier number's high part would be joined to the new digits.
      g_kv_hook_state.map_number_high = 0;
      kv_ws_game_inputs()->map_number_high = 0;
      g_kv_hook_state.map_number_dirty = 1;
      return;
    case 0xD3E0: MapInput(host, cpu); return;
    case 0xD4F7:
      // The number has five digits, so the step after 99999 is 0.
      StoreMapNumber(w, (kv_hooks_map_number(w) + 1) % 100000);
      g_kv_hook_state.map_number_dirty = 1;
      cpu->pc = 0xD51C;
      return;
    case 0xD625: {
      const unsigned cursor = kv_mapgen_number_nav(kv_hook_word(w, 0x0B2D), w[0x00CA]);
      kv_hook_put(w, 0x0B2D, uint16_t(cursor));
      w[0x0006] = 7;
      // Reaching button 1 while a number still waits goes to the refresh at $D695; every other
      // move goes on to $D65D.
      cpu->pc = cursor == 1 && w[0x0B31] ? 0xD695 : 0xD65D;
      return;
    }
    case 0xD7DD: {
      const uint16_t c = kv_hook_word(w, 0x0B2D);
      // The first two cursor positions are the buttons, whose sprite stays with the game's own
      // code.
      if (c < 2) return;
      kv_hook_put(w, 0x2000, CursorSprite(c));
      kv_hook_put(w, 0x2002, 0x3F9E);
      w[0x2200] = 2;
      cpu->pc = 0xD7FC;
      return;
    }
    case 0xD81C:
      if (g_kv_hook_state.map_number_dirty) cpu->pc = 0xD834;
      return;
    default: return;
  }
}

// ---- 5. Scroll repeat -----------------------------------------------------------------------

void kv_menu_hooks_scroll(KvFrameHost *host, Interp816 *cpu) {
  if (cpu->k != 0x01) return;
  auto &first = g_kv_hook_state.scroll[0], &second = g_kv_hook_state.scroll[1];
  // A pass already running is carried to its end even if the multiplier has dropped to 1
  // meanwhile; leaving early would keep its active flag set.
  if ((host->scroll_multiplier <= 1 && !first.active && !second.active) || !kv_hook_gate(cpu)) return;
  // The game makes one pass itself, so this is the number of extra ones: a multiplier of 3 gives
  // 2.
  const int p = host->scroll_multiplier - 1;
  auto loop = [&](auto &pass, uint16_t entry) {
    // Reaching the end with another sp belongs to a different call and must not use up the count.
    if (cpu->sp != pass.sp) return;
    // With two extra passes the first end lowers the count to 1 and repeats, the second lowers it
    // to 0 and repeats, and the third finds 0 and lets the game go on: three runs together.
    if (pass.count > 0) {
      pass.count--;
      pass.active = 1;
      cpu->pc = entry;
    } else {
      pass.active = 0;
    }
  };
  switch (cpu->pc) {
    case 0x8D26:
      // A repeat enters at this address too. The active test keeps it from filling the count
      // again, which would make the loop endless.
      if (!first.active) first.count = p, first.sp = cpu->sp;
      break;
    case 0x8D2D:
    case 0x8D92:
    case 0x8DCD: loop(first, 0x8D26); break;
    case 0x89A0:
      if (!second.active) second.count = p, second.sp = cpu->sp;
      break;
    case 0x89A3: loop(second, 0x89A0); break;
    default: break;
  }
  // True while either loop still has a repeat under way.
  host->scroll_repeat = first.active || second.active;
}
