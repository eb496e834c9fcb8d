// The capture routing of the controller page with a virtual gamepad (SDL's own virtual
// joystick): only the player's pad is heard, and in "Map All" a stick or trigger that stays
// held binds one row, not every row after it.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "model_test_util.h"

namespace {

class CaptureRouting : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    for (SDL_JoystickID *id : {&own_, &other_}) {
      SDL_VirtualJoystickDesc desc;
      SDL_INIT_INTERFACE(&desc);
      desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
      desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
      desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
      desc.name = id == &own_ ? "Own pad" : "Other pad";
      *id = SDL_AttachVirtualJoystick(&desc);
      ASSERT_NE(*id, 0u) << SDL_GetError();
    }
    LauncherGamepadInfo pads[8];
    ASSERT_EQ(launcher_input_poll(pads, 8, false), 2);  // opens both, so their state is known
    VantorLauncherCAppInfo app{};
    app.console_name = "PLAYSTATION";
    m_ = launcher_test::FreshModel(&app);
    char guid[40];
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(own_), guid, sizeof guid);
    launcher_model_set_source(m_.get(), 0, 2, own_, "Own pad", guid);
    // A virtual trigger rests at the low end of the joystick axis.
    for (SDL_JoystickID pad : {own_, other_})
      for (int axis : {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER}) Axis(pad, axis, kReleased);
  }
  static constexpr int16_t kReleased = -32768;
  void TearDown() override {
    launcher_input_shutdown();
    SDL_DetachVirtualJoystick(own_);
    SDL_DetachVirtualJoystick(other_);
    SDL_Quit();
    TempCwd::TearDown();
  }
  // Moves an axis or a button of a pad and routes what SDL reports to the capture.
  void Axis(SDL_JoystickID pad, int axis, int16_t value) {
    Change(pad, [&](SDL_Joystick *joy) { return SDL_SetJoystickVirtualAxis(joy, axis, value); });
  }
  void Button(SDL_JoystickID pad, int button, bool down) {
    Change(pad, [&](SDL_Joystick *joy) { return SDL_SetJoystickVirtualButton(joy, button, down); });
  }
  template <typename Set>
  void Change(SDL_JoystickID pad, Set set) {
    SDL_Joystick *joy = SDL_GetJoystickFromID(pad);
    ASSERT_NE(joy, nullptr);
    ASSERT_TRUE(set(joy));
    SDL_UpdateJoysticks();
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
      if (m_->capture_active) lui::RouteCaptureEvent(m_.get(), ev);
  }
  SDL_JoystickID own_ = 0, other_ = 0;
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(CaptureRouting, AHeldTriggerBindsOneRowAndOnlyThePlayersPadIsHeard) {
  launcher_model_begin_map_all(m_.get());
  ASSERT_TRUE(m_->capture_active && m_->capture_is_pad);
  Axis(other_, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);  // not this player's pad
  EXPECT_EQ(m_->map_all_step, 0);
  Axis(own_, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  EXPECT_EQ(m_->map_all_step, 1);
  EXPECT_TRUE(m_->capture_wait_release);
  // Still held, it moves a little: no other row takes it.
  Axis(own_, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000);
  Axis(own_, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  EXPECT_EQ(m_->map_all_step, 1);
  // Released: the wait ends, and the next press binds the next row.
  Axis(own_, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, kReleased);
  EXPECT_FALSE(m_->capture_wait_release);
  EXPECT_EQ(m_->map_all_step, 1);
  Axis(own_, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
  EXPECT_EQ(m_->map_all_step, 2);
  launcher_model_cancel_capture(m_.get());
}

TEST_F(CaptureRouting, DpadRowsTakeTheirOwnDirectionAndMouseButtonsBindAsKeys) {
  // Row 0 (Up) hears only D-pad up; a face button leaves the capture waiting.
  launcher_model_begin_pad_capture(m_.get(), 0);
  Button(own_, SDL_GAMEPAD_BUTTON_SOUTH, true);
  Button(own_, SDL_GAMEPAD_BUTTON_SOUTH, false);
  EXPECT_TRUE(m_->capture_active);
  Button(own_, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  Button(own_, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
  EXPECT_FALSE(m_->capture_active);
  // A face-button row ignores the D-pad.
  launcher_model_begin_pad_capture(m_.get(), 4);
  Button(own_, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  Button(own_, SDL_GAMEPAD_BUTTON_DPAD_LEFT, false);
  EXPECT_TRUE(m_->capture_active);
  launcher_model_cancel_capture(m_.get());
  // A key row takes mouse buttons 1..5 as 513..517.
  launcher_model_set_source(m_.get(), 0, 1, 0, nullptr, nullptr);
  launcher_model_begin_capture(m_.get(), 4);
  SDL_Event click{};
  click.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  click.button.button = 2;
  lui::RouteCaptureEvent(m_.get(), click);
  EXPECT_FALSE(m_->capture_active);
  EXPECT_STREQ(m_->key_label[0][4], "Mouse2");
}

}  // namespace
