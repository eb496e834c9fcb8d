// Gamepad slots against an SDL virtual gamepad (no display needed).
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>

#include "launcher/launcher_platform.h"

namespace {

// Takes one virtual gamepad through its life: attached, found and opened by a poll, read by
// instance id, detached, and closed by a later poll. The test holds its own joystick handle only
// to feed in buttons and axis values; the launcher's functions read them back through the slot
// that the poll opened.
TEST(ShellGamepads, VirtualPadIsListedOpenedReadAndClosed) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  LauncherGamepadInfo pads[8];
  // No array or no room gives 0 pads.
  EXPECT_EQ(launcher_input_poll(nullptr, 8, false), 0);
  EXPECT_EQ(launcher_input_poll(pads, 0, false), 0);

  SDL_VirtualJoystickDesc desc;
  // Must come before the other fields are set, because it clears the whole struct.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "Virtual Pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  ASSERT_NE(joy, nullptr);

  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(pads, 8, false), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[launcher] gamepad opened: id="), std::string::npos) << log;
  EXPECT_EQ(pads[0].instance_id, id);
  EXPECT_STREQ(pads[0].name, "Virtual Pad");
  EXPECT_EQ(std::strlen(pads[0].guid), 32u);
  EXPECT_EQ(pads[0].has_gyro, 0);

  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_NORTH, true);
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  // Virtual input takes effect only at an update, so each change is followed by one before it is
  // read.
  SDL_UpdateJoysticks();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << SDL_GAMEPAD_BUTTON_NORTH) | (1u << SDL_GAMEPAD_BUTTON_DPAD_LEFT));
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_NORTH, false);
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_DPAD_LEFT, false);
  // The stick counts as at rest up to 7999 and as moved at -8000.
  SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFTX, 7999);
  SDL_UpdateJoysticks();
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFTX, -8000);
  SDL_UpdateJoysticks();
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
  // An id with no open slot reads as no buttons.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);

  SDL_CloseJoystick(joy);
  SDL_DetachVirtualJoystick(id);
  EXPECT_EQ(launcher_input_poll(pads, 8, true), 0);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));  // slot closed
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  // The launcher lets go of its gamepads while SDL is still running.
  launcher_input_shutdown();
  SDL_Quit();
}

}  // namespace
