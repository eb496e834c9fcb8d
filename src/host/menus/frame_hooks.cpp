// The menus' pre-lane hook (kv_menus_pre_lane) at its sites, and the grant of a gift chosen
// in the picker.
#include "host/menus/frame_hooks.h"
#include "host/menus/menu_state.h"

#include <cstdio>

#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/hooks/hooks.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/replay_menu.h"
#include "host/menus/settings_menu.h"
#include "snes/cpu.h"
#include "snes/wram_word.h"

namespace {

// The gift grant at $01:8976: queue the gift, select the gift tool and call the game's
// placement routine at $8E3D as a JSR from here would (it returns to $8976).
bool GrantGift(KvFrameHost *host, Interp816 *cpu) {
  uint8_t *wram = host->wram;
  if (!g_kv_menus.debug_gift_pending || cpu->dp != 0 || cpu->db != 0) return false;
  if (kv_wram_word(wram, 0x00D7) || kv_wram_word(wram, 0x0379) || wram[0x0391] || wram[0x00E3]) return false;
  if (g_kv_menus.build_work || g_kv_menus.city_loading || host->build_active || !kv_interrupt_gate(cpu)) return false;
  const uint32_t id = g_kv_menus.debug_gift_pending;
  g_kv_menus.debug_gift_pending = 0;
  if (id < 1 || id > uint32_t(kKvGiftCount)) return false;  // not a gift the picker offers
  KvDebugGiftGrant(&g_kv_menus.debug_gift, wram, id);
  kv_wram_put_word(wram, 0x020D, 15);
  kv_wram_put_word(wram, 0x01DD, 15);
  wram[0x029A] = uint8_t(wram[0x029A] & 0x7F);
  g_kv_menus.debug_gift_skip_dialog = 1;
  kv_hook_simulated_call(host, cpu, 0x8E3D);
  std::fprintf(stderr, "[debug gift] selected %u: %s\n", id, KvDebugGiftNames[id - 1]);
  return true;
}

}  // namespace

namespace {
constexpr KvHookSite kPreLaneSites[] = {{0x03DDB6}, {0x00D19E}, {0x00D1FC}, {0x00D20A},
                                        {0x01CC1A}, {0x01CC3A}, {0x018F05}, {0x018976}};
}  // namespace
const KvHookSites kKvMenuFrameHookSites = KvHookSitesOf(kPreLaneSites);

int kv_menus_pre_lane(void *, Interp816 *cpu) {
  KvFrameHost *host = g_kv_frame_active;
  if (!host || !cpu || !host->wram) return 0;
  const uint32_t at = uint32_t(cpu->k) << 16 | cpu->pc;
  if (!host->rom_is_us) return 0;
  // The replay menu's input at the scenario selector (that address is the US image's).
  if (at == 0x03DDB6 && g_kv_menus.replay_menu) replay_menu_hook(host->wram);
  switch (at) {
    case 0x00D19E:
    case 0x00D1FC:
    case 0x00D20A: KvMouseUiObserve(&g_kv_menus.mouse_dialog, host->wram, 0, cpu->pc, cpu->sp); break;
    case 0x01CC1A:
    case 0x01CC3A: KvMouseUiObserve(&g_kv_menus.mouse_dialog, host->wram, 1, cpu->pc, cpu->sp); break;
    case 0x018F05:
      if (g_kv_menus.debug_gift_skip_dialog) {
        g_kv_menus.debug_gift_skip_dialog = 0;
        cpu->pc = 0x8F12;
        return 1;
      }
      break;
    case 0x018976:
      if (GrantGift(host, cpu)) return 1;
      break;
    default: break;
  }
  return 0;
}

