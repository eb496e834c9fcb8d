// Display, audio and system settings: cycles, labels, offers and the page switch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "model_test_util.h"

namespace {

using launcher_test::FreshModel;

// Checks the settings operations on fresh models: cycles step through fixed values, setters clamp,
// labels turn stored values into text, and offers in the app info decide whether some setters act
// at all. The tests write a settings field directly, often with a value no cycle would produce,
// then call an operation and read back the field or label. Whenever a test changes the app info it
// builds a new model from it before going on.
TEST(SettingsOps, CyclesOverConstantTables) {
  auto m = FreshModel();
  VantorLauncherCSettings &s = m->settings;
  // Several starting values are ones a cycle never lands on. Width 0 moves to 1280 as if it were
  // 960, supersampling 7 wraps to 1 just as 4 does, and -3 moves to 2 just as 0 does. A deadzone
  // of 47 goes up to 50 and 3 goes up to 5, while 50 wraps to 0.
  struct Case {
    int *field;
    void (*op)(LauncherModel *);
    int from, to;
  } cases[] = {
      {&s.output_rate, launcher_model_cycle_freq, 22050, 32000},
      {&s.output_rate, launcher_model_cycle_freq, 48000, 32040},
      {&s.output_rate, launcher_model_cycle_freq, 32040, 32000},
      {&s.window_width, launcher_model_cycle_window_size, 0, 1280},
      {&s.window_width, launcher_model_cycle_window_size, 1920, 960},
      {&s.supersampling, launcher_model_cycle_supersampling, 0, 2},
      {&s.supersampling, launcher_model_cycle_supersampling, 7, 1},
      {&s.supersampling, launcher_model_cycle_supersampling, -3, 2},
      {&s.supersampling, launcher_model_cycle_supersampling, 4, 1},
      {&s.antialiasing, launcher_model_cycle_aa, 3, 0},
      {&s.antialiasing, launcher_model_cycle_aa, 4, 8},
      {&s.interp_fps, launcher_model_cycle_interp_fps, 240, 0},
      {&s.interp_fps, launcher_model_cycle_interp_fps, 7, 90},
      {&s.fullscreen_mode, launcher_model_cycle_fullscreen, -1, 1},
      {&s.fullscreen_mode, launcher_model_cycle_fullscreen, 2, 0},
      {&s.deadzone[0], launcher_model_cycle_deadzone_pct, 47, 50},
      {&s.deadzone[0], launcher_model_cycle_deadzone_pct, 50, 0},
      {&s.deadzone[0], launcher_model_cycle_deadzone_pct, 3, 5},
  };
  for (const Case &c : cases) {
    *c.field = c.from;
    // The model is shared by all cases, so each one sets its own starting value first and doesn't
    // depend on the case before it.
    c.op(m.get());
    EXPECT_EQ(*c.field, c.to) << c.from;
  }
  // The last case leaves slot 0 at 5. The loop never writes slot 1 itself, so the cycle has to
  // keep the two equal.
  EXPECT_EQ(s.deadzone[1], s.deadzone[0]);
}

TEST(SettingsOps, Labels) {
  auto m = FreshModel();
  VantorLauncherCSettings &s = m->settings;
  s.window_width = 1920;
  // The bytes C3 97 are the UTF-8 multiplication sign. Heights follow from the width and aspect:
  // 1920 * 3 / 4 = 1440, 1920 * 9 / 16 = 1080, and 1920 * 9 / 21 = 822.86, cut to 822.
  const char *want[3] = {"1920 \xC3\x97 1440", "1920 \xC3\x97 1080", "1920 \xC3\x97 822"};
  for (int a = 0; a < 3; ++a) {
    s.aspect_index = a;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), want[a]);
  }
  // Width 0 is labelled as 960, which at 4:3 gives 960 * 3 / 4 = 720.
  s.window_width = 0;
  s.aspect_index = 0;
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "960 \xC3\x97 720");
  // Labels limit a bad stored value for display: 7 reads as 4x and 0 as 1x.
  s.supersampling = 7;
  EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "4x");
  s.supersampling = 0;
  EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "1x");
  s.antialiasing = 3;
  EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
  s.window_scale = 0;
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "1x");
  s.window_scale = 4;
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "4x");
  s.fullscreen_mode = 9;
  EXPECT_STREQ(launcher_model_fullscreen_label(m.get()), "Exclusive");
  s.output_rate = 44100;
  EXPECT_STREQ(launcher_model_freq_label(m.get()), "44100 Hz");
  s.interp_fps = 0;
  EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "Display refresh");
  // An interval of 7 gets the label 15.
  s.rewind_interval = 7;
  EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
  // These labels accept a null model and return a fixed text for it.
  EXPECT_STREQ(launcher_model_rewind_depth_label(nullptr), "50");
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 5), "OpenGL");
  EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Default");
  EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Raw");
  // The label is capped at 50%, the value from which the cycle wraps to 0.
  s.deadzone[0] = 80;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
}

TEST(SettingsOps, ClampedSetters) {
  auto m = FreshModel();
  // The window scale is held to 1..6, so 0 becomes 1 and 9 becomes 6.
  launcher_model_set_scale(m.get(), 0);
  EXPECT_EQ(m->settings.window_scale, 1);
  launcher_model_set_scale(m.get(), 9);
  EXPECT_EQ(m->settings.window_scale, 6);
  launcher_model_set_fullscreen(m.get(), -1);
  EXPECT_EQ(m->settings.fullscreen_mode, 0);
  // Volume stops at both ends of 0..100 instead of wrapping: 0 - 5 stays 0 and 100 + 5 stays 100.
  m->settings.volume = 0;
  launcher_model_volume_delta(m.get(), -5);
  EXPECT_EQ(m->settings.volume, 0);
  m->settings.volume = 100;
  launcher_model_volume_delta(m.get(), 5);
  EXPECT_EQ(m->settings.volume, 100);
  // A name that is too long is cut, not refused: 300 characters become 127 plus the terminating
  // zero.
  std::string dev(300, 'd');
  launcher_model_set_audio_device(m.get(), dev.c_str());
  EXPECT_EQ(std::strlen(m->settings.audio_device), 127u);
}

TEST(SettingsOps, UnofferedSettersLeaveTheBlockUnchanged) {
  auto m = FreshModel();
  VantorLauncherCSettings before;
  // A byte copy takes the padding along, which plain struct assignment needn't do. The memcmp
  // below compares the padding too, so it needs the exact bytes.
  std::memcpy(&before, &m->settings, sizeof before);
  // This model was built without app info, so none of these features is offered and each call must
  // return without writing to the block.
  launcher_model_cycle_scaling_filter(m.get());
  launcher_model_toggle_frame_blend(m.get());
  launcher_model_set_run_ahead(m.get(), 3);
  launcher_model_set_shader_path(m.get(), "x.glslp");
  launcher_model_clear_shader_path(m.get());
  launcher_model_set_renderer(m.get(), 1);
  launcher_model_set_vsync(m.get(), 2);
  launcher_model_cycle_vsync(m.get());
  launcher_model_toggle_vsync(m.get());
  launcher_model_cycle_fmv_filter(m.get());
  launcher_model_toggle_rewind_enabled(m.get());
  launcher_model_cycle_rewind_depth(m.get());
  launcher_model_cycle_rewind_interval(m.get());
  launcher_model_toggle_integer_scale(m.get());
  launcher_model_toggle_adaptive_view(m.get());
  launcher_model_toggle_affine_filter(m.get());
  launcher_model_ws_cells_delta(m.get(), 3);
  launcher_model_request_restore_defaults(m.get());
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);
  // The refused request must not open the confirmation either, or the user would be asked about
  // something that can't happen.
  EXPECT_FALSE(m->restore_confirm_open);
  // Null models are accepted by the offer-gated group.
  launcher_model_set_run_ahead(nullptr, 1);
  launcher_model_restore_defaults(nullptr);
  EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
}

TEST(SettingsOps, RewindAndShaderWhenOffered) {
  VantorLauncherCAppInfo app{};
  app.offer_rewind = 1;
  app.offer_shader = 1;
  auto m = FreshModel(&app);
  m->settings.rewind_interval = 15;
  launcher_model_cycle_rewind_interval(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 30);
  EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "30");
  // A path of 600 characters is cut to 511 plus the terminating zero.
  std::string path(600, 'p');
  launcher_model_set_shader_path(m.get(), path.c_str());
  EXPECT_EQ(std::strlen(m->settings.shader_path), 511u);
  // Choosing a shader also switches the renderer to 1 and the output kind to 2.
  EXPECT_EQ(m->settings.renderer, 1);
  EXPECT_EQ(m->settings.output_kind, 2);
  // The renderer is put back to 0 by hand to show that clearing the path leaves it alone; the
  // switch happens only when a path is set.
  m->settings.renderer = 0;
  launcher_model_clear_shader_path(m.get());
  EXPECT_EQ(m->settings.renderer, 0);
  EXPECT_STREQ(m->settings.shader_path, "");
  // A defaults snapshot with interval 30 is restored as 15.
  VantorLauncherCSettings defaults{};
  defaults.rewind_interval = 30;
  // Restored values are limited like set ones: a run-ahead of 9 comes back as 4.
  defaults.run_ahead = 9;
  app.defaults = &defaults;
  auto d = FreshModel(&app);
  // Restoring takes two steps: the request only opens the confirmation, and the restore call
  // copies the snapshot and closes it.
  launcher_model_request_restore_defaults(d.get());
  EXPECT_TRUE(d->restore_confirm_open);
  launcher_model_restore_defaults(d.get());
  EXPECT_EQ(d->settings.rewind_interval, 15);
  EXPECT_EQ(d->settings.run_ahead, 4);
  EXPECT_FALSE(d->restore_confirm_open);
}

TEST(SettingsOps, ViewModeAndAspectCycles) {
  VantorLauncherCAppInfo app{};
  app.widescreen_available = 1;
  auto m = FreshModel(&app);
  EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Native");
  // With widescreen available but no aspect mask and no adaptive view, the cycle has just two
  // stops.
  launcher_model_cycle_view_mode(m.get());
  EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "16:9 fixed");
  launcher_model_cycle_view_mode(m.get());
  EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Native");
  launcher_model_cycle_aspect(m.get());  // mask 0: nothing
  EXPECT_EQ(m->settings.aspect_index, 0);

  app.aspect_mask = 4;  // 21:9 only
  auto a = FreshModel(&app);
  // Mask 4 is bit 2, which offers aspect index 2. The cycle passes over index 1, whose bit is
  // clear, and then returns to 0, which needs no bit in the mask.
  launcher_model_cycle_aspect(a.get());
  EXPECT_EQ(a->settings.aspect_index, 2);
  launcher_model_cycle_aspect(a.get());
  EXPECT_EQ(a->settings.aspect_index, 0);

  // Mask 6 is 2 + 4, so 16:9 and 21:9 are both offered. The adaptive view adds a stop after them,
  // and the fourth step comes back to 4:3.
  app.aspect_mask = 6;
  app.offer_adaptive_view = 1;
  auto v = FreshModel(&app);
  const char *seq[] = {"16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"};
  for (const char *want : seq) {
    launcher_model_cycle_view_mode(v.get());
    EXPECT_STREQ(launcher_model_view_mode_label(v.get()), want);
  }
  // No aspect change in fullscreen while the adaptive view is on.
  v->settings.adaptive_view = 1;
  v->settings.fullscreen_mode = 1;
  // With mask 6 the next aspect after 1 would be 2, so an unchanged 1 shows that the cycle was
  // held.
  v->settings.aspect_index = 1;
  launcher_model_cycle_aspect(v.get());
  EXPECT_EQ(v->settings.aspect_index, 1);
}

TEST(SettingsOps, LanguageAndPageSwitch) {
  const char *langs[3] = {"English", "Deutsch", "Francais"};
  VantorLauncherCAppInfo app{};
  app.language_labels = langs;
  app.language_count = 3;
  auto m = FreshModel(&app);
  int seen[4];
  for (int i = 0; i < 4; ++i) {
    // The value is read before each cycle, so four reads give 0, 1, 2, 0. The fourth cycle then
    // leaves the language at 1, hence Deutsch below.
    seen[i] = m->settings.language;
    launcher_model_cycle_language(m.get());
  }
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 2);
  EXPECT_EQ(seen[3], 0);
  EXPECT_STREQ(launcher_model_language_label(m.get()), "Deutsch");

  // A view number out of range is ignored, not clamped, so view 0 stays.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), 3);
  // Setting view 3 again keeps the list request; leaving for view 0 drops it.
  m->np_list_requested = 1;
  launcher_model_set_view(m.get(), 3);
  EXPECT_EQ(m->np_list_requested, 1);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(m->np_list_requested, 0);
  // Opening the config page also switches to view 2, and player 12 is clamped to 7.
  launcher_model_open_config(m.get(), 12);
  EXPECT_EQ(m->view, 2);
  EXPECT_EQ(m->config_player, 7);
}

}  // namespace
