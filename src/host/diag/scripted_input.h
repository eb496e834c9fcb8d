// Scripted input for runs without a player: the "--input" / "--input2" joypad events, the
// debug-menu pad code, the per-frame pokes (freezes, all scenarios won, population and class
// overrides), held keys and the scripted SDL events and pointer read from the environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SDL3/SDL.h>

// Table sizes of the two controllers.
inline constexpr int kKvInput1EventsMax = 64;
inline constexpr int kKvInput2EventsMax = 96;
inline constexpr int kKvFreezesMax = 16;

struct ScriptedInputEvent {
  uint64_t start;     // first guest frame
  uint64_t duration;  // frames, never 0
  uint16_t mask;      // joypad bits
};

// Parses "start:duration:hexmask" (decimal start and duration, duration not 0, mask below
// 0x10000, no minus sign anywhere, nothing after it).
bool kv_parse_input_event(const char *text, ScriptedInputEvent *out);
// One "--input" / "--input2" value ("start:duration:hexmask"); false for a bad value or a
// full table (the caller prints its message and exits with status 2).
bool add_input_event(const char *text);
bool add_input2_event(const char *text);
// Both joypad input words of the machine from the events active in `frame` (replacing them).
void apply_frame_input(uint64_t frame);
// The scripted words alone (what apply_frame_input writes), for the main loop's OR.
uint16_t kv_scripted_pad(int controller, uint64_t frame);
// Appends the sixteen steps of the debug-menu pad code to controller 2 from `frame`.
void queue_debug_menu_code(uint64_t frame);
// The per-frame pokes into work RAM and battery RAM.
void apply_freezes(void);

// Start-up: KV_FREEZE, KV_DEBUG_CODE_AT, KV_UNLOCK_ALL, KV_POPULATION_TEST (population and
// class overrides) and the ninth-scenario flag.
void kv_scripted_input_startup(bool ninth_scenario);
// Forgets every table and switch (tests run start-up many times).
void kv_scripted_input_reset(void);
// Population and class overrides (-1 = off), also set by the settings menu.
extern int g_kv_pop_override;
extern int g_kv_class_override;
extern uint8_t g_kv_unlock_all;  // 0 or 1 (the ALL SCENARIO WON row)

// KV_SCRIPTED_INPUT: no keyboard, no pad word, no real pointer.
bool kv_scripted_input_active(void);
// KV_KEY_HOLDS and KV_KEY_EVENTS are set (even empty).
bool kv_key_holds_set(void);
bool kv_key_events_set(void);

// KV_KEY_HOLDS: when set, `keys` (`count` bytes, at most 512 used) becomes a zeroed table
// with the listed scancodes held in displayed frame `frames`; returns true then (the real
// keyboard is to be ignored), false when the variable is unset.
bool kv_key_holds_state(uint64_t frames, uint8_t *keys, size_t count);

// Where guest-picture points land in the window: the window size, the render output size,
// the canvas (custom view or the default viewport) and the destination rectangle on the
// output.
struct KvScriptedView {
  int window_w, window_h;
  int output_w, output_h;
  int canvas_w, canvas_h;
  float dest_x, dest_y, dest_w, dest_h;
};
// Window position of guest-picture point (x, y); false when a size is not positive or a
// coordinate is not finite.
bool kv_scripted_window_point(const KvScriptedView *view, double x, double y, float *wx, float *wy);

// Pushes this pass's scripted SDL events (KV_MOUSE_EVENTS, KV_ZOOM_EVENTS, KV_KEY_EVENTS)
// for `window`; each source's pass counter counts up when its variable is set. Call once per
// displayed frame, before the event loop.
void kv_push_scripted_events(SDL_WindowID window, const KvScriptedView *view);
// The scripted pinch (KV_ZOOM_EVENTS kind 'p') arrives as a registered user event of this
// type (0 when none could be registered); its scale is read with kv_pinch_event_scale.
uint32_t kv_pinch_event_type(void);
float kv_pinch_event_scale(const SDL_Event *event);
// KV_MOUSE_INPUT: true when the variable is set (its pass counter counts up); then
// *wx, *wy receive the scripted pointer in window coordinates and *buttons the mask
// (`real_buttons` before the first entry applies). KV_MOUSE_TOOL is written to the tool word.
bool kv_scripted_mouse_input(const KvScriptedView *view, uint32_t real_buttons, float *wx, float *wy,
                             uint32_t *buttons);
