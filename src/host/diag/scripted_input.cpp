#include "host/diag/scripted_input.h"

int s_pop_override = -1;
int s_class_override = -1;
bool s_unlock_all;
bool add_input_event(const char *) { return false; }
bool add_input2_event(const char *) { return false; }
void apply_frame_input(uint64_t) {}
uint16_t kv_scripted_pad(int, uint64_t) { return 0; }
void queue_debug_menu_code(uint64_t) {}
void apply_freezes(void) {}
void kv_scripted_input_startup(bool) {}
void kv_scripted_input_reset(void) {}
bool kv_scripted_input_active(void) { return false; }
bool kv_key_holds_state(uint64_t, uint8_t *, size_t) { return false; }
bool kv_scripted_window_point(const KvScriptedView *, double, double, float *, float *) { return false; }
void kv_push_scripted_events(SDL_WindowID, const KvScriptedView *) {}
bool kv_scripted_mouse_input(const KvScriptedView *, uint32_t, float *, float *, uint32_t *) { return false; }
