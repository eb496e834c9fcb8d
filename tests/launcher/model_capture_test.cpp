// Input sources, pad modes, captures and name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"
#include "model_test_util.h"

namespace {

using launcher_test::FreshModel;

// Checks that the launcher model keeps its settings consistent while input sources, pad modes,
// limits and bindings change. All tests but the last get a model from FreshModel, some with an app
// description that says what is offered, then call functions on it and read settings and flags
// back from the struct. A capture takes two steps: a begin call picks the target, and a later key
// or pad code is stored there. The last test covers code and name lookups that need no model.
TEST(Sources, SetSourceStoresOrClearsPadIdentity) {
  auto m = FreshModel();
  launcher_model_set_source(m.get(), 0, 2, 5, nullptr, nullptr);
  EXPECT_EQ(m->settings.input_source[0], 2);
  EXPECT_STREQ(m->pad_name[0], "Gamepad");
  EXPECT_STREQ(m->settings.pad_guid[0], "");
  EXPECT_EQ(m->pad_instance_id[0], 5);
  launcher_model_set_source(m.get(), 0, 1, 5, "x", "y");
  EXPECT_EQ(m->pad_instance_id[0], 0);
  EXPECT_STREQ(m->pad_name[0], "");
  launcher_model_set_source(m.get(), 12, 9, 0, nullptr, nullptr);  // player 7, source clamped to 2 but not "exactly 2"
  EXPECT_EQ(m->settings.input_source[7], 2);
  EXPECT_STREQ(m->pad_name[7], "");
  // Source 2 is the end of the cycle, so one more step wraps to 0.
  launcher_model_cycle_player_src(m.get(), 7);
  EXPECT_EQ(m->settings.input_source[7], 0);
}

TEST(Sources, PadModeRuleWithoutTable) {
  VantorLauncherCAppInfo app{};
  app.offer_input_sources = 1;
  app.offer_pad_modes = 1;
  auto m = FreshModel(&app);
  launcher_model_set_source(m.get(), 1, 1, 0, nullptr, nullptr);
  // With no mode table the source decides: keyboard gives mode 2, and the switch to a pad below
  // gives 1.
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  launcher_model_set_pad_mode(m.get(), 1, 1);  // keyboard player: refused
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  launcher_model_set_source(m.get(), 1, 2, 3, "P", "G");
  EXPECT_EQ(m->settings.pad_mode[1], 1);
  // Player 4 shares entry 1, and the mode 7 is stored as 2. The entry held 1 before, so the check
  // proves the write.
  launcher_model_set_pad_mode(m.get(), 4, 7);  // entry 1 for every other player
  EXPECT_EQ(m->settings.pad_mode[1], 2);
}

TEST(Sources, PadModeTableAndButtonCount) {
  VantorLauncherCAppInfo app{};
  app.offer_input_sources = 1;
  app.offer_pad_modes = 1;
  app.console_name = "SEGA GENESIS";
  auto m = FreshModel(&app);
  // Ids and button counts are read from the profile itself, so the test holds if the table's
  // numbers change.
  const int first = kSystemProfileGenesis.pad_modes[0].id;
  EXPECT_EQ(m->settings.pad_mode[0], first);
  // 99 is not an id in the table, so the request leaves the current mode in place.
  launcher_model_set_pad_mode(m.get(), 0, 99);
  EXPECT_EQ(m->settings.pad_mode[0], first);
  launcher_model_set_pad_mode(m.get(), 0, kSystemProfileGenesis.pad_modes[1].id);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), kSystemProfileGenesis.pad_modes[1].button_count);
  // Player 0's new mode does not affect player 3, whose count still comes from the first table
  // entry.
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 3), kSystemProfileGenesis.pad_modes[0].button_count);
}

TEST(Sources, ClampsAndSkipConfirmation) {
  VantorLauncherCAppInfo app{};
  auto m = FreshModel(&app);
  launcher_model_set_deadzone(m.get(), 0, 150);
  EXPECT_EQ(m->settings.deadzone[0], 100);
  launcher_model_set_deadzone(m.get(), 0, -5);
  EXPECT_EQ(m->settings.deadzone[0], 0);
  launcher_model_deadzone_delta(m.get(), 0, -1);
  EXPECT_EQ(m->settings.deadzone[0], 0);
  launcher_model_set_mouse_sensitivity(m.get(), 0.001f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
  launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  // Written directly because the setter refuses while the feature is not offered; an unchanged 1.0
  // then shows the refusal, where a clamp would have given 4.0.
  m->settings.gyro_sensitivity = 1.0f;
  launcher_model_set_gyro_sensitivity(m.get(), 10.0f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 1.0f);  // motion aiming not offered
  app.offer_gyro = 1;
  auto g = FreshModel(&app);
  launcher_model_set_gyro_sensitivity(g.get(), 10.0f);
  EXPECT_FLOAT_EQ(g->settings.gyro_sensitivity, 4.0f);
  launcher_model_set_mouse_bind(m.get(), 1, -7);
  // Negative codes collapse to -1, so -7 is not kept as given.
  EXPECT_EQ(m->settings.mouse_binds[1], -1);
  launcher_model_set_mouse_bind(m.get(), 3, 5);  // ignored

  // Turning the option on only opens the question and the setting waits for the confirmation.
  // Turning it off, further down, takes effect at once without asking.
  launcher_model_request_skip_toggle(m.get());
  EXPECT_TRUE(m->skip_confirm_open);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 1);
  EXPECT_FALSE(m->skip_confirm_open);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_FALSE(m->skip_confirm_open);
}

TEST(Sources, SourceLabels) {
  VantorLauncherCAppInfo app{};
  app.offer_mouse_source = 1;
  auto m = FreshModel(&app);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
  launcher_model_set_mouse_source(m.get(), 0);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
  launcher_model_set_source(m.get(), 1, 2, 1, "Gamepad", "guid-1");
  // The plain name "Gamepad" tells pads apart poorly, so the guid is shown in its place; a
  // specific name such as "Stick" wins over the guid.
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "guid-1");
  launcher_model_set_source(m.get(), 1, 2, 1, "Stick", "guid-1");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Stick");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");
}

TEST(Capture, StartsStoresAndCancels) {
  auto m = FreshModel();
  // The index comes back even though it is out of range, so the return value does not tell whether
  // a capture began; capture_active does.
  EXPECT_EQ(launcher_model_begin_capture(m.get(), 12), 12);
  EXPECT_FALSE(m->capture_active);
  launcher_model_begin_hk_capture(m.get(), 3);
  // Starting a button capture ends the hotkey capture, so one key press cannot be stored in two
  // places.
  launcher_model_begin_capture(m.get(), 4);
  EXPECT_TRUE(m->capture_active);
  EXPECT_FALSE(m->hotkey_capture_active);
  EXPECT_TRUE(m->capture_mouse_armed);
  // The player is looked up when the key arrives, not when the capture begins, so setting it here
  // still directs the key to row 1.
  m->config_player = 1;
  launcher_model_set_captured_key(m.get(), 44);
  EXPECT_EQ(m->settings.key_binds[1][4], 44);
  launcher_model_begin_pad_capture(m.get(), 99);  // out of range: marks the running capture
  EXPECT_TRUE(m->capture_is_pad);
  launcher_model_set_captured_key(m.get(), 45);  // pad capture: no key
  EXPECT_EQ(m->settings.key_binds[1][4], 44);
  // The code goes to button 4, the target of the running capture; the rejected 99 did not replace
  // it.
  launcher_model_set_captured_pad(m.get(), 1003);
  EXPECT_EQ(m->settings.pad_binds[1][4], 1003);
  launcher_model_begin_camera_capture(m.get(), 11);
  EXPECT_FALSE(m->capture_active);
  EXPECT_TRUE(m->camera_capture_active);
  // 16 is one past the last hotkey, so no capture starts.
  launcher_model_begin_hk_capture(m.get(), 16);
  EXPECT_FALSE(m->hotkey_capture_active);
  launcher_model_begin_capture_slot(m.get(), 2, 1);
  EXPECT_EQ(m->capture_slot, 1);
  EXPECT_FALSE(m->camera_capture_active);
  // Both flags are set by hand, because going through the begin calls would end one capture as
  // another starts.
  m->hotkey_capture_active = 1;
  m->camera_capture_active = 1;
  launcher_model_cancel_capture(m.get());
  EXPECT_FALSE(m->capture_active);
  EXPECT_TRUE(m->camera_capture_active);  // other captures are left alone
  EXPECT_TRUE(m->hotkey_capture_active);
}

TEST(Capture, MapAllRunsOnlyOnPsxAndEndsAfterStep23) {
  auto snes = FreshModel();
  launcher_model_begin_map_all(snes.get());
  EXPECT_FALSE(snes->map_all_active);
  VantorLauncherCAppInfo app{};
  app.console_name = "PLAYSTATION";
  auto m = FreshModel(&app);
  launcher_model_begin_map_all(m.get());
  EXPECT_TRUE(m->map_all_active);
  EXPECT_EQ(m->capture_index, 0);
  launcher_model_map_all_advance(m.get());
  EXPECT_EQ(m->capture_index, 1);
  for (int i = 0; i < 3; ++i) launcher_model_map_all_advance(m.get());
  // The order is a list of steps, not a plain count: after four advances the step is 4 but the
  // button is 16.
  EXPECT_EQ(m->capture_index, 16);  // order 0,1,2,3,16
  // These 19 advances bring the step to 23, which is still active. The next one passes the end,
  // clears the capture flags and returns the step to 0.
  for (int i = 0; i < 19; ++i) launcher_model_map_all_advance(m.get());
  EXPECT_TRUE(m->map_all_active);
  launcher_model_map_all_advance(m.get());
  EXPECT_FALSE(m->map_all_active);
  EXPECT_FALSE(m->capture_active);
  EXPECT_FALSE(m->capture_is_pad);
  EXPECT_EQ(m->map_all_step, 0);
}

TEST(Capture, AssistTargetsAndResets) {
  VantorLauncherCSettings defaults{};
  defaults.key_binds[0][3] = 77;
  const int keys[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  const int pads[8] = {2, 3, 4, 5, 6, 7, 8, 9};
  VantorLauncherCAppInfo app{};
  app.assist_bindings_offered = 1;
  app.assist_action_count = 2;
  app.default_assist_keys = keys;
  app.default_assist_pad_binds = pads;
  app.defaults = &defaults;
  auto m = FreshModel(&app);
  launcher_model_begin_assist_capture(m.get(), 2, 0);  // beyond the action count
  EXPECT_FALSE(m->capture_active);
  launcher_model_begin_assist_capture(m.get(), 1, 0);
  // Assist captures share the ordinary key entry point; the running capture decides that 30 goes
  // to assist_keys and not to key_binds.
  launcher_model_set_captured_key(m.get(), 30);
  EXPECT_EQ(m->settings.assist_keys[1], 30);
  launcher_model_reset_assist_bindings(m.get());
  // Entry 1 returns to keys[1], which is 6.
  EXPECT_EQ(m->settings.assist_keys[1], 6);
  m->settings.key_binds[0][3] = 1;
  launcher_model_reset_player_bindings(m.get(), 0);
  // Player bindings are restored from the app's defaults, where this button holds 77.
  EXPECT_EQ(m->settings.key_binds[0][3], 77);
}

TEST(Capture, PadCodesAndNameTables) {
  // Each axis has two codes from 100 up, negative first: axis 4 positive is 100 + 2 * 4 + 1 = 109.
  // A deflection of 20000 is enough, while 19999 gives 0, meaning no input.
  EXPECT_EQ(launcher_pad_code_for_axis(4, 20000), 109);
  EXPECT_EQ(launcher_pad_code_for_axis(0, -32768), 100);
  EXPECT_EQ(launcher_pad_code_for_axis(1, 19999), 0);
  // A single button gives its bit number plus one, so 0 stays free for "none".
  EXPECT_EQ(launcher_pad_code_for_buttons(1u << 3, 4), 4);
  EXPECT_EQ(launcher_pad_code_for_buttons(1u << 4, 4), 0);  // "back" alone refused
  // Several buttons together give 1000 plus the whole mask: bits 4 and 6 are 0x50, or 80, hence
  // 1080. In such a combination the button refused on its own is allowed.
  EXPECT_EQ(launcher_pad_code_for_buttons((1u << 4) | (1u << 6), 4), 1000 + 0x50);
  // An index past the table yields "?" instead of null, so the result can be printed without a
  // check.
  EXPECT_STREQ(launcher_hotkey_name(16), "?");
  EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_view_name(8), "?");
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
}

}  // namespace
