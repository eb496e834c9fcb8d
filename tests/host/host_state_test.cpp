// The host's state records: the menus' record and the host record go back to their start
// values in one call each, keep what lives elsewhere (the construction plan and the world in
// run storage, the start-up switches) and free what they own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/files/content_patch.h"
#include "host/files/host_state.h"
#include "host/files/switch_readers.h"
#include "host/startup.h"
#include "host/menus/menu_state.h"

TEST(HostState, MenuResetRestoresStartValuesAndKeepsThePlan) {
  KvMenuState &m = g_kv_menus;
  KvConstructionRequest *const plan = m.build_plan;
  ASSERT_NE(plan, nullptr);
  m.menu_open = 1;
  m.mouse_enabled = 0;
  m.menu_preview_countdown = 0;
  m.preview_started = 7;
  m.replay_free = 2;
  m.fit_screen_requested = 1;
  m.debug_gift = KvDebugGift{1, 2, 3, 4};
  m.build_pending = 1;
  plan->count = 3;
  // A copy the clipboard owns: the reset frees it (the leak checker sees it otherwise).
  m.clipboard.cells = static_cast<uint16_t *>(std::malloc(4 * sizeof(uint16_t)));
  m.clipboard.count = 4;

  kv_menu_state_reset();

  const KvMenuState fresh{};
  EXPECT_EQ(m.menu_open, fresh.menu_open);
  EXPECT_EQ(m.mouse_enabled, 1);
  EXPECT_EQ(m.menu_preview_countdown, 5);
  EXPECT_EQ(m.preview_started, -1);
  EXPECT_EQ(m.replay_free, 0);
  EXPECT_EQ(m.fit_screen_requested, 0);
  EXPECT_EQ(m.debug_gift.active, 0);
  EXPECT_EQ(m.build_pending, 0);
  EXPECT_EQ(m.build_plan, plan);
  EXPECT_EQ(plan->count, 0u);
  EXPECT_EQ(m.clipboard.cells, nullptr);
  EXPECT_EQ(m.clipboard.count, 0u);
}

TEST(HostState, ReleaseRestoresTheHostRecordAndKeepsSwitchesAndWorld) {
  KvWorld *const world = g_kv_host.world;
  ASSERT_NE(world, nullptr);
  g_kv_host.frames = 9;
  g_kv_host.ws_extra = 32;
  g_kv_host.video_w = 320;
  g_kv_host.rom_is_us = false;
  g_kv_host.window_width = 5;
  std::strcpy(g_kv_host.video_config, "other.ini");
  g_kv_host.rom_data = static_cast<uint8_t *>(std::malloc(16));  // owned: freed by the release
  g_kv_host.rom_size = 16;
  g_kv_host.switches.widescreen = 48;
  g_kv_content_patch.tr_off = true;
  g_kv_content_patch.kvpk_count = 0;
  g_kv_menus.menu_open = 1;

  KvHostReleaseGlobals();

  EXPECT_EQ(g_kv_host.world, world);
  EXPECT_EQ(g_kv_host.frames, 0u);
  EXPECT_EQ(g_kv_host.ws_extra, 0);
  EXPECT_EQ(g_kv_host.video_w, 256);
  EXPECT_EQ(g_kv_host.video_pitch, 256 * 4);
  EXPECT_TRUE(g_kv_host.rom_is_us);
  EXPECT_EQ(g_kv_host.window_width, 1024);
  EXPECT_STREQ(g_kv_host.video_config, "kv-video.ini");
  EXPECT_EQ(g_kv_host.rom_data, nullptr);
  EXPECT_EQ(g_kv_host.rom_size, 0u);
  EXPECT_EQ(g_kv_host.switches.widescreen, 48);  // the switches are released on their own
  EXPECT_FALSE(g_kv_content_patch.tr_off);
  EXPECT_EQ(g_kv_content_patch.kvpk_count, -1);
  EXPECT_EQ(g_kv_menus.menu_open, 0);
  KvReleaseStartupSwitches();
  EXPECT_EQ(g_kv_host.switches.widescreen, 0);
}
