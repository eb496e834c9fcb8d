// The scripted window events (diag/scripted_input.h) as SDL events of the window, and the
// registered event that carries a scripted pinch.
#pragma once

#include <cstdint>

#include <SDL3/SDL.h>

struct KvScriptedView;

// Pushes this pass's scripted events for `window`. Call once per displayed frame, before
// the event loop.
void kv_push_scripted_events(SDL_WindowID window, const KvScriptedView *view);
// The scripted pinch (KV_ZOOM_EVENTS kind 'p') arrives as a registered user event of this
// type (0 when none could be registered); its scale is read with kv_pinch_event_scale.
uint32_t kv_pinch_event_type(void);
float kv_pinch_event_scale(const SDL_Event *event);
