// Scripted joypad events, the debug-menu pad code, per-frame pokes, held keys and the
// scripted window events of the environment.
#include "host/diag/scripted_input.h"

#include "host/files/startup_switches.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/host_state.h"
#include "host/menus/settings_menu.h"
#include "sim/city/city.h"
#include "snes/snes.h"


namespace {

// Feeds scripted input and memory overrides into the running game. Pad events sit in fixed lists,
// one per controller, and are merged into a pad word for a given frame number. Overrides are
// written to guest RAM and SRAM again on each call of the apply function. Mouse, zoom and key
// scripts come from comma-separated switch texts, and their times count calls, not guest frames:
// each source has its own counter, which advances once per call while its switch is set. Reset
// clears the lists, overrides and counters, so startup has to follow it.
ScriptedInputEvent s_input_events[kKvInput1EventsMax];
int s_input_count;
ScriptedInputEvent s_input2_events[kKvInput2EventsMax];
int s_input2_count;

// The offset indexes guest RAM directly. Startup admits only 0 to 0x1FFFF, and the apply loop
// relies on that without checking again.
struct Freeze {
  uint32_t offset;
  uint8_t value;
};
Freeze s_freezes[kKvFreezesMax];
int s_freeze_count;
bool s_ninth_scenario;
bool s_unlock_warned;

// The debug-menu pad code: one button per step.
constexpr uint16_t kSeq[16] = {4, 64, 2, 8, 1, 256, 32, 4, 512, 1, 2, 128, 8, 16, 2, 4};
// A button is held for 6 of its 12 frames, so the pad is released for 6 frames between steps.
constexpr int kSeqStepFrames = 12;
constexpr int kSeqHoldFrames = 6;

// Pass counters of the scripted window event sources.
uint32_t s_mouse_events_tick, s_zoom_events_tick, s_key_events_tick, s_mouse_input_tick;
// The zoom script is copied here on first use and kept until reset, up to 4,095 characters.
char s_zoom_events[4096];
bool s_zoom_events_read;

// Parses "start:duration:mask" with the mask in hex. "120:30:80" holds mask 0x80 on frames 120 to
// 149. `out` is written only on success.
bool ParseEvent(const char *text, ScriptedInputEvent *out) {
  if (!text) return false;
  unsigned long long start = 0, duration = 0;
  unsigned mask = 0;
  char extra = 0;
  // Digits only for the numbers: sscanf would take a sign, and a minus would wrap to a huge
  // frame count or mask.
  if (!(*text >= '0' && *text <= '9') || std::strchr(text, '-')) return false;
  // The final %c picks up any character left after the mask, so a full match of four fields means
  // trailing text and is refused.
  if (std::sscanf(text, "%llu:%llu:%x%c", &start, &duration, &mask, &extra) != 3) return false;
  if (duration == 0 || mask >= 0x10000) return false;
  *out = ScriptedInputEvent{start, duration, uint16_t(mask)};
  return true;
}

uint16_t MaskAt(const ScriptedInputEvent *events, int count, uint64_t frame) {
  uint16_t m = 0;
  for (int i = 0; i < count; i++) {
    const ScriptedInputEvent &e = events[i];
    // Subtracting after the first test avoids start + duration, which could overflow for large
    // values. Start 100 with duration 6 covers frames 100 to 105. Overlapping events combine their
    // buttons.
    if (frame >= e.start && frame - e.start < e.duration) m |= e.mask;
  }
  return m;
}

uint8_t SramRead(uint32_t offset) { return snes_read(g_snes, 0x700000 + offset); }
void SramWrite(uint32_t offset, uint8_t v) { snes_write(g_snes, 0x700000 + offset, v); }

// Sets the win marks in the save header and brings its checksum and copy into line. It is called
// again with each application of the overrides, so it waits until the header carries its magic and
// returns early once the marks are set.
void ApplyUnlockAll() {
  if (SramRead(0) != 'C' || SramRead(1) != 'I' || SramRead(2) != 'V') {
    if (!s_unlock_warned) {
      std::fprintf(stderr,
                   "[unlock] waiting: SRAM not formatted yet (no CIV magic at $700000). Start a game once, then this "
                   "applies by itself.\n");
      s_unlock_warned = true;
    }
    return;
  }
  const unsigned w = SramRead(7) | SramRead(8) << 8;
  // Existing bits are kept and 0x807F is added, plus bit 8 for the ninth scenario. A word of
  // 0x0000 becomes 0x807F, or 0x817F with the ninth.
  const unsigned t = w | unsigned(s_ninth_scenario ? 1 : 0) << 8 | 0x807F;
  if (w == t) return;
  SramWrite(7, uint8_t((w & 0xFF) | 0x7F));
  SramWrite(8, uint8_t(t >> 8));
  // The sum covers bytes 0 to 13, which include the two marks just written, so it must follow
  // them. It is stored low byte first in bytes 14 and 15, and only then are all 16 bytes copied to
  // $707FF0.
  unsigned sum = 0;
  for (uint32_t i = 0; i < 14; i++) sum += SramRead(i);
  sum &= 0xFFFF;
  SramWrite(14, uint8_t(sum));
  SramWrite(15, uint8_t(sum >> 8));
  for (uint32_t i = 0; i < 16; i++) SramWrite(0x7FF0 + i, SramRead(i));
  // The marks are also put in RAM, so that the running game's $42 and $43 agree with SRAM.
  g_ram[0x42] = SramRead(7);
  g_ram[0x43] = SramRead(8);
  std::fprintf(stderr, "[unlock] scenario win marks $700007: %04x -> %04x (checksum %04x)\n", w, t, sum);
}

// The canvas-to-window mapping of the scripted pointer and events.
// A scripted point or pinch value the window can take: a finite number no further than a
// million pixels (or times) from 0. Anything else is passed over like a malformed entry;
// converted, it would not even fit the event's float.
constexpr double kScriptedRange = 1e6;
bool InRange(double v) { return std::isfinite(v) && std::fabs(v) <= kScriptedRange; }

// Maps a canvas point through the picture's rectangle in the output to window units. With a
// 256-wide canvas, a rectangle 1024 wide at x 128, an output of 1280 and a window of 640, x 64
// becomes 384 in the output and 192 in the window. On false the results are left untouched, which
// callers use to keep their defaults.
bool WindowPoint(const KvScriptedView *v, double x, double y, float *wx, float *wy) {
  if (!v || v->output_w <= 0 || v->output_h <= 0 || v->canvas_w <= 0 || v->canvas_h <= 0) return false;
  if (!InRange(x) || !InRange(y)) return false;
  const double ox = x * v->dest_w / v->canvas_w + v->dest_x;
  const double oy = y * v->dest_h / v->canvas_h + v->dest_y;
  const double px = double(v->window_w) * ox / v->output_w;
  const double py = double(v->window_h) * oy / v->output_h;
  if (!InRange(px) || !InRange(py)) return false;
  *wx = float(px);
  *wy = float(py);
  return true;
}

// Walks a comma-separated list: calls `entry` for each item that parses, stops at the first
// that does not or that is not followed by a comma.
template <typename F>
void ForEachEntry(const char *list, F entry) {
  const char *p = list;
  while (p && *p) {
    // The callback returns the characters it consumed, or 0 to end the walk. An entry that is well
    // formed but not wanted now must still return its length, or the entries after it would never
    // be reached.
    int used = entry(p);
    if (used <= 0) return;
    p += used;
    if (*p != ',') return;
    p++;
  }
}

}  // namespace

bool kv_parse_input_event(const char *text, ScriptedInputEvent *out) { return ParseEvent(text, out); }

bool add_input_event(const char *text) {
  ScriptedInputEvent e;
  // A full list gives the same false as malformed text.
  if (!ParseEvent(text, &e) || s_input_count >= kKvInput1EventsMax) return false;
  s_input_events[s_input_count++] = e;
  return true;
}

bool add_input2_event(const char *text) {
  ScriptedInputEvent e;
  if (!ParseEvent(text, &e) || s_input2_count >= kKvInput2EventsMax) return false;
  s_input2_events[s_input2_count++] = e;
  return true;
}

uint16_t kv_scripted_pad(int controller, uint64_t frame) {
  return controller == 0 ? MaskAt(s_input_events, s_input_count, frame) : MaskAt(s_input2_events, s_input2_count, frame);
}

void apply_frame_input(uint64_t frame) {
  if (!g_snes) return;
  // Both pad words are replaced, not merged, so a frame without a matching event leaves them at 0.
  g_snes->input1 = kv_scripted_pad(0, frame);
  g_snes->input2 = kv_scripted_pad(1, frame);
}

void queue_debug_menu_code(uint64_t frame) {
  // Queues all 16 steps or none, since part of the code would be useless and would still use up
  // slots. Started at frame 600, the first button is held on frames 600 to 605 and the last on 780
  // to 785.
  if (s_input2_count + 16 > kKvInput2EventsMax) return;
  for (int i = 0; i < 16; i++)
    s_input2_events[s_input2_count++] = ScriptedInputEvent{frame + uint64_t(kSeqStepFrames) * uint64_t(i), kSeqHoldFrames, kSeq[i]};
  std::fprintf(stderr, "queued debug-menu code on controller 2 starting frame %llu (%u steps, %d frames each)\n",
               static_cast<unsigned long long>(frame), 16u, kSeqStepFrames);
}

void apply_freezes(void) {
  // Pokes run in list order, so the later of two entries for one offset wins. The unlock,
  // population and class overrides follow and win over a poke to the same byte.
  for (int i = 0; i < s_freeze_count; i++) g_ram[s_freezes[i].offset] = s_freezes[i].value;
  if (g_kv_unlock_all && g_snes) ApplyUnlockAll();
  // A negative override means none. The largest 32-bit value stands for 9,999,999,999,999, which
  // would not fit the override's own range.
  if (g_kv_pop_override >= 0)
    KvPopulationSet(&g_kv_host.population, g_ram,
                    g_kv_pop_override == 2147483647 ? 9999999999999ull : uint64_t(g_kv_pop_override));
  if (g_kv_class_override >= 0) g_ram[0x0DEB] = uint8_t(g_kv_class_override);
}

void kv_scripted_input_reset(void) {
  s_input_count = s_input2_count = s_freeze_count = 0;
  g_kv_unlock_all = s_ninth_scenario = s_unlock_warned = false;
  g_kv_pop_override = g_kv_class_override = -1;
  s_mouse_events_tick = s_zoom_events_tick = s_key_events_tick = s_mouse_input_tick = 0;
  s_zoom_events[0] = 0;
  // Makes the next call of the event function read the zoom switch again.
  s_zoom_events_read = false;
}

void kv_scripted_input_startup(bool ninth_scenario) {
  s_ninth_scenario = ninth_scenario;
  g_kv_unlock_all = g_kv_host.switches.unlock_all;
  if (g_kv_host.switches.population_test) g_kv_pop_override = 2147483647;
  const char *e = KvSwitchText(KvSw("KV_FREEZE"));
  if (e && *e) {
    char buf[256];
    // strtok_r writes into its text, so it works on a copy, which holds up to 255 characters of
    // the switch.
    std::snprintf(buf, sizeof buf, "%s", e);
    char *save = nullptr;
    for (char *tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(nullptr, ",", &save)) {
      char *colon = std::strchr(tok, ':');
      if (colon) *colon = 0;
      int64_t off = 0, val = 0;
      // The colon was replaced by a terminator so that each half parses as a number of its own. It
      // is put back afterwards so that the error message can show the whole entry.
      const bool ok = colon && KvParseSwitchNumber(tok, true, 0, 0x1FFFF, &off) &&
                      KvParseSwitchNumber(colon + 1, true, 0, 0xFF, &val);
      if (colon) *colon = ':';
      if (ok) {
        if (s_freeze_count < kKvFreezesMax) {
          s_freezes[s_freeze_count++] = Freeze{uint32_t(off), uint8_t(val)};
          std::fprintf(stderr, "freeze: $%05x = %02x\n", unsigned(off), unsigned(val));
        }
      } else {
        std::fprintf(stderr, "freeze: bad spec '%s' (want hexaddr:hexval)\n", tok);
      }
    }
  }
  if (g_kv_host.switches.debug_code_at >= 0) queue_debug_menu_code(uint64_t(g_kv_host.switches.debug_code_at));
}

bool kv_scripted_input_active(void) { return KvSwitchOn(KvSw("KV_SCRIPTED_INPUT")); }
bool kv_key_holds_set(void) { return KvSwitchText(KvSw("KV_KEY_HOLDS")) != nullptr; }
bool kv_key_events_set(void) { return KvSwitchText(KvSw("KV_KEY_EVENTS")) != nullptr; }

// True means the switch is set, not that a key is down. The array is cleared first, so a key is
// released as soon as no entry covers the frame.
bool kv_key_holds_state(uint64_t frames, uint8_t *keys, size_t count) {
  const char *e = KvSwitchText(KvSw("KV_KEY_HOLDS"));
  if (!e) return false;
  if (keys && count) std::memset(keys, 0, count);
  ForEachEntry(e, [&](const char *p) {
    unsigned long long start = 0, duration = 0;
    unsigned code = 0;
    int n = 0;
    if (std::sscanf(p, "%llu:%llu:%u%n", &start, &duration, &code, &n) != 3 || n <= 0) return 0;
    // The code must fit both the 512 scancodes and the caller's array. The time test has the same
    // form as the pad events'.
    if (code < 512 && code < count && frames >= start && frames - start < duration) keys[code] = 1;
    return n;
  });
  return true;
}

bool kv_scripted_window_point(const KvScriptedView *view, double x, double y, float *wx, float *wy) {
  return WindowPoint(view, x, y, wx, wy);
}

// Emits the events due on this call: mouse buttons first, then zoom, then keys, each in list
// order. The event is a local of the callback, so `emit` must copy whatever it wants to keep.
void kv_scripted_events(const KvScriptedView *view, void (*emit)(void *user, const KvScriptedEvent *event),
                        void *user) {
  if (const char *e = KvSwitchText(KvSw("KV_MOUSE_EVENTS"))) {
    // The first call has tick 0, and an entry fires only when its time equals the tick. The
    // counter stands still while the switch is unset.
    const uint32_t tick = s_mouse_events_tick++;
    ForEachEntry(e, [&](const char *p) {
      unsigned t = 0, pressed = 0;
      double x = 0, y = 0;
      int n = 0;
      if (std::sscanf(p, "%u:%lf:%lf:%u%n", &t, &x, &y, &pressed, &n) != 4 || n <= 0) return 0;
      float wx = 0, wy = 0;
      // Points that are not finite (nan, inf) or out of range are skipped: they have no window
      // position.
      if (t == tick && WindowPoint(view, x, y, &wx, &wy)) {
        KvScriptedEvent ev{};
        ev.kind = KvScriptedEvent::kMouseButton;
        ev.down = pressed != 0;
        ev.x = wx;
        ev.y = wy;
        emit(user, &ev);
      }
      return n;
    });
  }
  if (!s_zoom_events_read) {
    s_zoom_events_read = true;
    const char *e = KvSwitchText(KvSw("KV_ZOOM_EVENTS"));
    std::snprintf(s_zoom_events, sizeof s_zoom_events, "%s", e ? e : "");
  }
  if (s_zoom_events[0]) {
    const uint32_t tick = s_zoom_events_tick++;
    ForEachEntry(s_zoom_events, [&](const char *p) {
      unsigned t = 0, mod = 0;
      char kind = 0;
      double value = 0, px = 0, py = 0;
      int n = 0;
      bool at = false;
      // The six-field form is tried first. The four-field scan would also accept the start of
      // "30:p:1.2:0:400:300" but stop before ":400", and the walk would end there for want of a
      // comma.
      if (std::sscanf(p, "%u:%c:%lf:%u:%lf:%lf%n", &t, &kind, &value, &mod, &px, &py, &n) == 6 && n > 0) {
        at = true;
      } else {
        n = 0;
        if (std::sscanf(p, "%u:%c:%lf:%u%n", &t, &kind, &value, &mod, &n) != 4 || n <= 0) return 0;
      }
      if (t != tick || !InRange(value)) return n;
      if (at && (!InRange(px) || !InRange(py))) return n;
      KvScriptedEvent ev{};
      // Without coordinates the event applies at the pointer. Given coordinates are passed on as
      // they stand, without the canvas mapping that mouse events get.
      ev.at_pointer = !at;
      ev.x = at ? float(px) : 0.0f;
      ev.y = at ? float(py) : 0.0f;
      if (kind == 'w') {
        ev.kind = KvScriptedEvent::kWheel;
        ev.wheel_mod = mod != 0;
        // Wheel steps are limited to -32 to 32, so 100 becomes 32. Pinch values pass unchanged
        // once in range, and an entry of another kind is skipped.
        ev.value = float(value < -32 ? -32 : value > 32 ? 32 : value);
        emit(user, &ev);
      } else if (kind == 'p') {
        ev.kind = KvScriptedEvent::kPinch;
        ev.value = float(value);
        emit(user, &ev);
      }
      return n;
    });
  }
  if (const char *e = KvSwitchText(KvSw("KV_KEY_EVENTS"))) {
    const uint32_t tick = s_key_events_tick++;
    ForEachEntry(e, [&](const char *p) {
      unsigned t = 0, code = 0, repeat = 0, mods = 0;
      int n = 0;
      // The modifier field is optional. "10:40:0" fails the four-field scan and is read again as
      // three fields with no modifiers; as with zoom, the longer form has to come first.
      if (std::sscanf(p, "%u:%u:%u:%u%n", &t, &code, &repeat, &mods, &n) != 4 || n <= 0) {
        n = 0;
        mods = 0;
        if (std::sscanf(p, "%u:%u:%u%n", &t, &code, &repeat, &n) != 3 || n <= 0) return 0;
      }
      if (t == tick && code < 512) {
        KvScriptedEvent ev{};
        ev.kind = KvScriptedEvent::kKey;
        ev.down = true;
        ev.repeat = repeat != 0;
        ev.scancode = uint16_t(code);
        ev.mods = uint16_t(mods);
        emit(user, &ev);
      }
      return n;
    });
  }
}

bool kv_scripted_mouse_input(const KvScriptedView *view, uint32_t real_buttons, float *wx, float *wy,
                             uint32_t *buttons) {
  const char *e = KvSwitchText(KvSw("KV_MOUSE_INPUT"));
  if (!e) return false;
  // Unlike the event lists this describes a state: the last entry whose time has come applies
  // until the next one. With "0:10:10:0,30:50:60:1" the pointer stays at 10,10 for ticks 0 to 29,
  // then at 50,60 with button mask 1.
  const uint32_t tick = s_mouse_input_tick++;
  // Until an entry applies, the pointer is parked far outside the canvas and the real buttons pass
  // through.
  double x = -1000, y = -1000;
  uint32_t mask = real_buttons;
  ForEachEntry(e, [&](const char *p) {
    unsigned t = 0, b = 0;
    double ex = 0, ey = 0;
    int n = 0;
    if (std::sscanf(p, "%u:%lf:%lf:%u%n", &t, &ex, &ey, &b, &n) != 4 || n <= 0) return 0;
    // Entries are in tick order; a point that is not finite or out of range is passed over.
    if (t <= tick && InRange(ex) && InRange(ey)) {
      x = ex;
      y = ey;
      mask = b;
    }
    return n;
  });
  // These defaults remain if the view has an empty size or the point cannot be mapped, so the
  // caller still gets a position off the picture.
  float px = -1000, py = -1000;
  WindowPoint(view, x, y, &px, &py);
  if (wx) *wx = px;
  if (wy) *wy = py;
  if (buttons) *buttons = mask;
  // Read on every pass: a value that is not one whole number from 0 to 65535 is passed over.
  int64_t tool = 0;
  if (KvSwitchNumber(KvSw("KV_MOUSE_TOOL"), &tool)) {
    // The tool number is stored as a 16-bit word, low byte first, and written again on each call
    // while both switches are set.
    g_ram[0x020D] = uint8_t(tool);
    g_ram[0x020E] = uint8_t(tool >> 8);
  }
  return true;
}
