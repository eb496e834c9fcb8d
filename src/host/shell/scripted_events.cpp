// The scripted window events pushed into SDL's event queue.
#include "host/shell/scripted_events.h"

#include <cstring>

#include "host/diag/scripted_input.h"

namespace {

struct Target {
  SDL_WindowID window;
};

// Turns one scripted event into an SDL event. SDL_PushEvent copies it, so the local may go out of
// scope.
void Push(void *user, const KvScriptedEvent *e) {
  const SDL_WindowID window = static_cast<const Target *>(user)->window;
  SDL_Event ev{};
  switch (e->kind) {
    case KvScriptedEvent::kMouseButton:
      ev.type = e->down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
      ev.button.windowID = window;
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.down = e->down;
      ev.button.clicks = 1;
      ev.button.x = e->x;
      ev.button.y = e->y;
      SDL_PushEvent(&ev);
      break;
    case KvScriptedEvent::kWheel: {
      float mx = e->x, my = e->y;
      // The real pointer position replaces the scripted one.
      if (e->at_pointer) SDL_GetMouseState(&mx, &my);
      // A wheel event has no modifier field, so the modifier goes into SDL's global state and
      // stays there after the push; a wheel without one clears it.
      SDL_SetModState(e->wheel_mod ? SDL_Keymod(0xC0) : SDL_KMOD_NONE);
      ev.type = SDL_EVENT_MOUSE_WHEEL;
      ev.wheel.windowID = window;
      ev.wheel.y = e->value;
      ev.wheel.mouse_x = mx;
      ev.wheel.mouse_y = my;
      SDL_PushEvent(&ev);
      break;
    }
    case KvScriptedEvent::kPinch: {
      // This SDL has no pinch event of its own: a registered user event carries the scale.
      const uint32_t type = kv_pinch_event_type();
      // With no registered type the pinch is dropped.
      if (!type) break;
      ev.type = type;
      ev.user.windowID = window;
      ev.user.code = 0;
      static_assert(sizeof(float) <= sizeof(void *));
      const float scale = e->value;
      // The float's bytes are stored in the pointer field itself, so nothing is allocated or
      // freed. data1 must not be dereferenced.
      std::memcpy(&ev.user.data1, &scale, sizeof scale);
      SDL_PushEvent(&ev);
      break;
    }
    case KvScriptedEvent::kKey:
      ev.type = SDL_EVENT_KEY_DOWN;
      ev.key.windowID = window;
      ev.key.scancode = SDL_Scancode(e->scancode);
      // The key code follows the current keyboard layout and the scripted modifiers.
      ev.key.key = SDL_GetKeyFromScancode(SDL_Scancode(e->scancode), SDL_Keymod(e->mods), false);
      ev.key.mod = SDL_Keymod(e->mods);
      ev.key.down = true;
      ev.key.repeat = e->repeat;
      SDL_PushEvent(&ev);
      break;
  }
}

}  // namespace

void kv_push_scripted_events(SDL_WindowID window, const KvScriptedView *view) {
  Target target{window};
  kv_scripted_events(view, Push, &target);
}

uint32_t kv_pinch_event_type(void) {
  static uint32_t type = 0;
  // SDL_RegisterEvents returns 0 on failure, so a failed registration is tried again on the next
  // call.
  if (!type) type = SDL_RegisterEvents(1);
  return type;
}

// Valid only for events of the registered pinch type, whose data1 holds float bytes.
float kv_pinch_event_scale(const SDL_Event *event) {
  float scale = 1.0f;
  std::memcpy(&scale, &event->user.data1, sizeof scale);
  return scale;
}
