// Display, audio and system settings: one operation per setting, labels, page switch and
// restore-defaults.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "launcher/launcher_model.h"

namespace {

// Edits the settings struct inside a LauncherModel in place and turns its fields into display
// text. Setters clamp their argument, cycle functions step to the next value and wrap, and toggles
// flip a 0/1 field. Label functions read the same fields and map odd stored values to a text, in
// many cases the one that the matching cycle function continues from. Functions for optional
// features test an offer flag or a count in the model first and leave the settings alone when it
// is unset. Restoring defaults replaces the whole struct and then repairs the rewind and run-ahead
// fields. Nothing is written to disk here, so the model is the single place where a change lives.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool OneOf(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// The entry after the matching one (the first after the last); `miss` when none matches.
template <size_t N>
int NextIn(const int (&table)[N], int value, int miss) {
  // The modulo wraps the last entry to the first: in kRates, 48000 sits at index 3, and (3 + 1) %
  // 4 gives index 0, so 32040 follows it.
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return table[(i + 1) % N];
  // A stored value outside the table, such as one from an edited settings file, lands on `miss`
  // and is back on the cycle after one step.
  return miss;
}

// Table order is cycling order, so moving an entry changes what the user sees next. The rates need
// not ascend: 32040 is followed by 32000.
constexpr int kRates[] = {32040, 32000, 44100, 48000};
constexpr int kWidths[] = {960, 1280, 1600, 1920};
// 0 is a real choice here and is labelled "Display refresh" rather than a number of frames.
constexpr int kInterp[] = {0, 90, 120, 144, 165, 240};
constexpr int kDepths[] = {50, 100, 150, 200};
constexpr int kIntervals[] = {1, 4, 8, 12, 15, 30};

// Both the pointer and a positive count are required, because callers index up to aspect_count - 1
// and divide by aspect_count. A true result also makes the name list win over aspect_mask.
bool HasAspectList(const LauncherModel *m) { return m->aspect_names && m->aspect_count > 0; }
// The position is the stored aspect_index. Index 1 is offered by mask bit 2 and index 2 by mask
// bit 4, while index 0 needs no bit.
const char *const kBuiltinAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

void Revalidate(VantorLauncherCSettings *s) {
  // 50 is also what the depth label shows for an unlisted value, so the repair does not change the
  // displayed text.
  if (!OneOf(s->rewind_depth, {50, 100, 150, 200})) s->rewind_depth = 50;
  if (!OneOf(s->rewind_interval, {1, 4, 8, 12, 15})) s->rewind_interval = 15;
  s->run_ahead = Clamp(s->run_ahead, 0, 4);
}

}  // namespace

extern "C" {

// ---- Page and defaults ----
void launcher_model_set_view(LauncherModel *m, int view) {
  // The cast turns a negative view into a huge unsigned number, so one comparison rejects both
  // ends and leaves views 0 to 9.
  if (!m || static_cast<unsigned>(view) > 9u) return;
  // This runs before m->view is overwritten, since it needs the old page. Leaving the lobby
  // browser drops the request flag; selecting it again while on it keeps the flag.
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER && view != LAUNCHER_VIEW_LOBBY_BROWSER) m->np_list_requested = 0;
  m->view = view;
}

void launcher_model_open_config(LauncherModel *m, int player) {
  if (!m) return;
  // An out-of-range player is moved to the nearest of the eight slots, so 9 opens slot 7 and the
  // page still changes.
  m->config_player = Clamp(player, 0, 7);
  m->view = LAUNCHER_VIEW_CONTROLLER;
}

bool launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->defaults_available; }

void launcher_model_request_restore_defaults(LauncherModel *m) {
  // This just raises the confirmation flag. The settings stay as they are until
  // launcher_model_restore_defaults runs.
  if (m && m->defaults_available) m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel *m) {
  // Without captured defaults the copy would replace the settings with whatever `defaults` happens
  // to hold, so availability is tested here again and not just when the dialog opens.
  if (!m || !m->defaults_available) return;
  // The copy covers the whole struct, including paths and the audio device name, so a field added
  // to the settings is reset too. Both members must keep the same layout.
  std::memcpy(&m->settings, &m->defaults, sizeof m->settings);
  Revalidate(&m->settings);
  m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m) {
  if (m) m->restore_confirm_open = 0;
}

// ---- Window scale, fullscreen, filters ----
void launcher_model_set_scale(LauncherModel *m, int n) {
  if (m) m->settings.window_scale = Clamp(n, 1, 6);
}

int launcher_model_cycle_scale(LauncherModel *m) {
  if (!m) return 0;
  int &v = m->settings.window_scale;
  // 6 and anything outside 1 to 5 go to 1, so the cycle runs 1, 2, 3, 4, 5, 6, 1.
  v = (v >= 1 && v <= 5) ? v + 1 : 1;
  return v;
}

const char *launcher_model_scale_label(const LauncherModel *m) {
  // The text lives in a static buffer, so the pointer stays valid but the next call overwrites it.
  // Callers that keep a label must copy it.
  static char buf[8];
  const int v = m ? m->settings.window_scale : 1;
  // The cap keeps the text inside eight bytes: "999999x" is seven characters plus the terminator.
  // Values below 2 read "1x".
  std::snprintf(buf, sizeof buf, "%dx", v < 2 ? 1 : (v > 999999 ? 999999 : v));
  return buf;
}

void launcher_model_set_fullscreen(LauncherModel *m, int mode) {
  if (m) m->settings.fullscreen_mode = Clamp(mode, 0, 2);
}

void launcher_model_cycle_fullscreen(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.fullscreen_mode;
  // A negative mode is treated as 0 and so moves to 1. The regular order is 0, 1, 2, 0.
  v = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
}

void launcher_model_toggle_fullscreen(LauncherModel *m) {
  // Either fullscreen mode goes back to 0, and 0 goes to borderless, so exclusive mode is not
  // reachable through this toggle.
  if (m) m->settings.fullscreen_mode = m->settings.fullscreen_mode == 0 ? 1 : 0;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
  static const char *const kNames[3] = {"Off", "Borderless", "Exclusive"};
  return kNames[Clamp(m ? m->settings.fullscreen_mode : 0, 0, 2)];
}

void launcher_model_toggle_filter(LauncherModel *m) {
  if (!m) return;
  m->settings.linear_filter = m->settings.linear_filter ? 0 : 1;
  // Linear and sharp fractional filtering exclude each other. Where the three-way filter is
  // offered, turning linear on has to clear the other flag, because the label tests
  // sharp_fractional first and would hide the change.
  if (m->settings.linear_filter && m->offer_scaling_filter) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel *m) {
  if (!m || !m->offer_scaling_filter) return;
  VantorLauncherCSettings &s = m->settings;
  // Two flags encode three states, stepped as Nearest, Linear, Sharp fractional, Nearest. Testing
  // sharp_fractional first matches the label, and clearing both flags also resolves a stored state
  // that has both set.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {
    s.linear_filter = 0;
    s.sharp_fractional = 1;
  } else {
    s.linear_filter = 1;
  }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  if (m->settings.sharp_fractional) return "Sharp fractional";
  return m->settings.linear_filter ? "Linear" : "Nearest";
}

// ---- View mode and aspect ----
void launcher_model_toggle_widescreen(LauncherModel *m) {
  if (m && m->widescreen_available) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel *m) {
  if (m && m->offer_adaptive_view) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

void launcher_model_cycle_view_mode(LauncherModel *m) {
  if (!m) return;
  VantorLauncherCSettings &s = m->settings;
  // Three sources of choices exist, in this order: a name list, the built-in aspects picked by
  // aspect_mask, or, with neither, the plain widescreen flag.
  const bool list = HasAspectList(m);
  const bool no_choice = !list && m->aspect_mask == 0;
  // Adaptive is the last stop of the cycle, so leaving it returns to the first entry of whichever
  // source applies. A stored adaptive flag is ignored when the feature is not offered.
  if (s.adaptive_view && m->offer_adaptive_view) {
    s.adaptive_view = 0;
    if (no_choice) s.widescreen = 0;
    else s.aspect_index = 0;
    return;
  }
  // Without aspect choices the order is Native, widescreen if available, adaptive if offered, then
  // Native again. With neither available the mode stays Native.
  if (no_choice) {
    if (m->widescreen_available && !s.widescreen) {
      s.widescreen = 1;
      return;
    }
    s.widescreen = 0;
    if (m->offer_adaptive_view) s.adaptive_view = 1;
    return;
  }
  if (list) {
    // -1 is accepted as "before the first", so it steps to 0. With three names, 0 and 1 advance,
    // while 2 or a larger value falls through to the end of the cycle.
    if (s.aspect_index >= -1 && s.aspect_index + 1 < m->aspect_count) {
      ++s.aspect_index;
      return;
    }
  } else {
    if (s.aspect_index < 0) {
      s.aspect_index = 0;
      return;
    }
    int idx = s.aspect_index;
    if (idx == 0) {
      if (m->aspect_mask & 2u) {
        s.aspect_index = 1;
        return;
      }
      // When index 1 is not offered, the code pretends to stand on it so that the next test can
      // still reach index 2. With mask 4 alone, 0 goes straight to 2.
      idx = 1;
    }
    if (idx == 1 && (m->aspect_mask & 4u)) {
      s.aspect_index = 2;
      return;
    }
  }
  // Reached once the aspects are exhausted. aspect_index keeps its value while adaptive is on and
  // is reset when adaptive is left.
  if (m->offer_adaptive_view) s.adaptive_view = 1;
  else s.aspect_index = 0;
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
  if (!m) return "Native";
  if (m->offer_adaptive_view && m->settings.adaptive_view) return "Adaptive";
  if (HasAspectList(m)) {
    // The clamp keeps a saved index usable after the name list has become shorter, and a null
    // entry yields an empty string so callers can print the result.
    const char *n = m->aspect_names[Clamp(m->settings.aspect_index, 0, m->aspect_count - 1)];
    return n ? n : "";
  }
  if (m->aspect_mask != 0) return kBuiltinAspects[Clamp(m->settings.aspect_index, 0, 2)];
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel *m) {
  if (!m) return;
  VantorLauncherCSettings &s = m->settings;
  // In fullscreen with adaptive view active the aspect choice is frozen; in a window it can still
  // be changed.
  if (m->offer_adaptive_view && s.adaptive_view && s.fullscreen_mode != 0) return;
  if (HasAspectList(m)) {
    // Clamping before the step keeps the remainder non-negative. With four names, 3 gives 0 and a
    // stray 9 is treated as 3, so it also gives 0.
    s.aspect_index = (Clamp(s.aspect_index, 0, m->aspect_count - 1) + 1) % m->aspect_count;
    return;
  }
  if (m->aspect_mask == 0) return;
  const int cur = Clamp(s.aspect_index, 0, 2);
  // The candidate ignores the mask, and the lines below then skip what is not offered. With mask 4
  // and index 0 the candidate is 1, has1 is false, and index 2 is stored.
  const int cand = cur == 0 ? 1 : (cur == 1 ? 2 : 0);
  const bool has1 = (m->aspect_mask & 2u) != 0, has2 = (m->aspect_mask & 4u) != 0;
  if (cand == 0) s.aspect_index = 0;
  else if (cand == 2) s.aspect_index = has2 ? 2 : 0;
  else s.aspect_index = has1 ? 1 : (has2 ? 2 : 0);
}

bool launcher_model_aspect_offered(const LauncherModel *m, int kind) {
  if (!m) return false;
  if (kind == 0) return true;
  if (kind == 1) return (m->aspect_mask & 2u) != 0;
  if (kind == 2) return (m->aspect_mask & 4u) != 0;
  return false;
}

const char *launcher_model_aspect_label(const LauncherModel *m) {
  if (!m) return kBuiltinAspects[0];
  if (HasAspectList(m)) {
    const char *n = m->aspect_names[Clamp(m->settings.aspect_index, 0, m->aspect_count - 1)];
    return n ? n : "";
  }
  return kBuiltinAspects[Clamp(m->settings.aspect_index, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
  // The count test also protects the modulo below from dividing by zero.
  if (!m || !m->display_layout_names || m->display_layout_count < 1) return;
  m->settings.display_layout =
      (Clamp(m->settings.display_layout, 0, m->display_layout_count - 1) + 1) % m->display_layout_count;
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
  if (!m || !m->display_layout_names || m->display_layout_count < 1) return "Default";
  const char *n = m->display_layout_names[Clamp(m->settings.display_layout, 0, m->display_layout_count - 1)];
  return n ? n : "";
}

void launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
  if (!m || !m->profile || !m->profile->ws_cells_offered) return;
  // 0 stands for the default of 8 cells, so the first change starts from 8: a delta of +1 stores
  // 9. The result is held to 1 to 16, so 0 is not written back.
  const int base = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  // The wider type keeps an extreme delta from overflowing int before the range test.
  const long long v = static_cast<long long>(base) + delta;
  m->settings.ws_cells = v < 1 ? 1 : (v > 16 ? 16 : static_cast<int>(v));
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? (m->settings.ws_cells == 0 ? 8 : Clamp(m->settings.ws_cells, 1, 16)) : 8;
  std::snprintf(buf, sizeof buf, "%d cells", v);
  return buf;
}

// ---- Audio ----
void launcher_model_cycle_freq(LauncherModel *m) {
  // An unlisted rate goes to 32000 rather than to the first entry, which is 32040.
  if (m) m->settings.output_rate = NextIn(kRates, m->settings.output_rate, 32000);
}

const char *launcher_model_freq_label(const LauncherModel *m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.output_rate : 0);
  return buf;
}

// Returns null when there is nothing to say, so callers must test the pointer before printing.
const char *launcher_model_freq_note(const LauncherModel *m) {
  // The SNES rates (the console's own 32,040 Hz and 32,000 Hz) are the ones below a device's.
  if (!m || !m->profile || !m->profile->id || std::strcmp(m->profile->id, "snes") != 0 || m->profile->hide_sample_rate)
    return nullptr;
  const int rate = m->settings.output_rate;
  if (rate >= 44100 || !OneOf(rate, {32040, 32000})) return nullptr;  // only a rate the row offers
  static char buf[160];
  std::snprintf(buf, sizeof buf,
                "Sound devices are not opened below their own rate (44,100 Hz or more on most systems), so %d Hz "
                "plays at that rate.",
                m->settings.output_rate);
  return buf;
}

void launcher_model_volume_delta(LauncherModel *m, int delta) {
  if (!m) return;
  // The sum is taken in a wider type and then limited to 0 to 100, so 95 with a delta of 10 stores
  // 100 and a huge delta cannot wrap around.
  const long long v = static_cast<long long>(m->settings.volume) + delta;
  m->settings.volume = v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v));
}

// ---- Window size ----
void launcher_model_cycle_window_size(LauncherModel *m) {
  if (m) m->settings.window_width = NextIn(kWidths, m->settings.window_width, 1280);
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
  static char buf[32];
  const int w0 = m ? m->settings.window_width : 960;
  // A missing or non-positive width is shown as 960, the first entry of kWidths.
  const unsigned w = w0 <= 0 ? 960u : static_cast<unsigned>(w0);
  const int a = m ? Clamp(m->settings.aspect_index, 0, 2) : 0;
  // Integer division drops the fraction. A width of 1280 gives 960 for index 0, 720 for index 1
  // and 548 for index 2.
  const unsigned h = a == 0 ? w * 3u / 4u : (a == 1 ? w * 9u / 16u : w * 9u / 21u);
  std::snprintf(buf, sizeof buf, "%u \xC3\x97 %u", w, h);
  return buf;
}

// ---- Renderer ----
void launcher_model_set_renderer(LauncherModel *m, int index) {
  if (!m || !m->offer_renderer) return;
  // Without a name list there are two built-in renderers, the same fallback
  // launcher_model_renderer_count reports, so a menu built from that count passes valid indexes.
  const int n = (m->renderer_names && m->renderer_count > 0) ? m->renderer_count : 2;
  m->settings.renderer = Clamp(index, 0, n - 1);
}

void launcher_model_toggle_renderer(LauncherModel *m) {
  if (!m) return;
  if (m->renderer_names && m->renderer_count > 0) {
    const int cur = Clamp(m->settings.renderer, 0, m->renderer_count - 1);
    m->settings.renderer = (cur + 1) % m->renderer_count;
  } else {
    m->settings.renderer = m->settings.renderer == 0 ? 1 : 0;
  }
}

int launcher_model_renderer_count(const LauncherModel *m) {
  if (!m) return 0;
  return (m->renderer_names && m->renderer_count > 0) ? m->renderer_count : 2;
}

const char *launcher_model_renderer_label_at(const LauncherModel *m, int index) {
  if (!m) return "";
  if (m->renderer_names && m->renderer_count > 0) {
    // An index outside a supplied list yields an empty string. The two-name fallbacks below treat
    // 0 as the first name and other numbers as the second.
    if (index < 0 || index >= m->renderer_count || !m->renderer_names[index]) return "";
    return m->renderer_names[index];
  }
  if (m->profile && m->profile->renderer_names_pair) return m->profile->renderer_names_pair[index == 0 ? 0 : 1];
  return index == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_renderer_label(const LauncherModel *m) {
  if (!m) return "";
  int i = m->settings.renderer;
  // A saved index beyond the list is shown as the last name instead of an empty string. The clamp
  // also agrees with the starting point in launcher_model_toggle_renderer.
  if (m->renderer_names && m->renderer_count > 0) i = Clamp(i, 0, m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, i);
}

// ---- Vsync ----
void launcher_model_set_vsync(LauncherModel *m, int mode) {
  // An unknown mode is ignored rather than clamped, so the current choice survives a bad argument.
  if (m && m->offer_vsync && mode >= 1 && mode <= 3) m->settings.vsync_mode = mode;
}

void launcher_model_cycle_vsync(LauncherModel *m) {
  if (!m || !m->offer_vsync) return;
  int &v = m->settings.vsync_mode;
  // 1, 2 and 3 read On, Off and Adaptive. A value outside them is labelled On, so it steps to 2
  // exactly as 1 does.
  v = (v == 1 || v == 2) ? v + 1 : (v == 3 ? 1 : 2);
}

void launcher_model_toggle_vsync(LauncherModel *m) {
  // Adaptive counts as on here: 3 goes to 2, and the next toggle gives 1, not 3.
  if (m && m->offer_vsync) m->settings.vsync_mode = m->settings.vsync_mode == 2 ? 1 : 2;
}

const char *launcher_model_vsync_label(const LauncherModel *m) {
  if (!m) return "On";
  return m->settings.vsync_mode == 2 ? "Off" : (m->settings.vsync_mode == 3 ? "Adaptive" : "On");
}

// ---- Supersampling, antialiasing, texture filter, FMV filter ----
void launcher_model_cycle_supersampling(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.supersampling;
  if (v < 0) v = 2;
  else if (v == 0) v = 2;
  else if (v >= 4) v = 1;
  else ++v;
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
  static char buf[24];
  const int v = m ? m->settings.supersampling : 1;
  if (v <= 1) return "1x";
  std::snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

void launcher_model_cycle_aa(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.antialiasing;
  // Valid counts double, 0, 2, 4, 8, then return to 0. A stored value such as 3 also goes to 0,
  // though its label reads "On" until then.
  v = v == 0 ? 2 : (v == 2 ? 4 : (v == 4 ? 8 : 0));
}

const char *launcher_model_aa_label(const LauncherModel *m) {
  const int v = m ? m->settings.antialiasing : 0;
  switch (v) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_model_toggle_texture_filter(LauncherModel *m) {
  if (m) m->settings.texture_filter = m->settings.texture_filter ? 0 : 1;
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
  return (m && m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
  if (!m || !m->offer_fmv_filter) return;
  int &v = m->settings.fmv_filter;
  // 4 is the last filter and wraps to 1. Other out-of-range values share its "Bicubic" label and
  // therefore take the same step.
  v = (v >= 1 && v <= 3) ? v + 1 : 1;
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m) {
  const int v = m ? m->settings.fmv_filter : 4;
  return v == 1 ? "Nearest" : (v == 2 ? "Bilinear" : (v == 3 ? "Sharp" : "Bicubic"));
}

// ---- Shader, geometry, perspective, screen model ----
void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
  if (!m || !m->offer_shader) return;
  copy_str(m->settings.shader_path, sizeof m->settings.shader_path, path);
  // The test looks at the copied text. A non-empty shader path also selects output kind 2 and
  // renderer 1, while an empty one leaves both as they were.
  if (m->settings.shader_path[0]) {
    m->settings.output_kind = 2;
    m->settings.renderer = 1;
  }
}

void launcher_model_clear_shader_path(LauncherModel *m) {
  // Only the path is emptied; output_kind and renderer keep the values that choosing a shader gave
  // them.
  if (m && m->offer_shader) m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel *m) {
  if (!m) return 0;
  m->settings.geometry_correction = m->settings.geometry_correction ? 0 : 1;
  return m->settings.geometry_correction;
}

bool launcher_model_geometry_correction_inert(const LauncherModel *m) {
  // Supersampling 0 and 1 both count as off here, matching the label, which shows "1x" for either.
  return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

void launcher_model_toggle_perspective_texturing(LauncherModel *m) {
  if (m) m->settings.perspective_texturing = m->settings.perspective_texturing ? 0 : 1;
}

// The result is at least 1, so callers may use it as a divisor. The names are borrowed from the
// profile or a static table, and the caller does not free them.
static int ScreenKindCount(const LauncherModel *m, const char *const **names) {
  if (m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count > 0) {
    *names = m->profile->screen_kind_names;
    return m->profile->screen_kind_count;
  }
  static const char *const kBuiltin[4] = {"Raw", "CRT", "Composite", "Trinitron"};
  *names = kBuiltin;
  return 4;
}

void launcher_model_cycle_screen_kind(LauncherModel *m) {
  if (!m) return;
  const char *const *names;
  const int n = ScreenKindCount(m, &names);
  int &v = m->settings.screen_kind;
  // A negative kind is treated as standing on 0. The modulo matters for a single-entry list, where
  // 1 % 1 keeps the index at 0.
  v = v < 0 ? 1 % n : (Clamp(v, 0, n - 1) + 1) % n;
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
  if (!m) return "Raw";
  const char *const *names;
  const int n = ScreenKindCount(m, &names);
  const char *s = names[Clamp(m->settings.screen_kind, 0, n - 1)];
  return s ? s : "";
}

// ---- Interpolation, audio quality, rewind, misc toggles ----
void launcher_model_toggle_frame_interp(LauncherModel *m) {
  if (m) m->settings.frame_interpolation = m->settings.frame_interpolation ? 0 : 1;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
  if (m) m->settings.interp_fps = NextIn(kInterp, m->settings.interp_fps, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
  static char buf[24];
  const int v = m ? m->settings.interp_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", v);
  return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel *m) {
  if (m) m->settings.spu_hq = m->settings.spu_hq ? 0 : 1;
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
  if (m && m->offer_rewind) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}

void launcher_model_cycle_rewind_depth(LauncherModel *m) {
  // An unlisted depth is displayed as 50, so continuing at 100 is the step the user expects to
  // see.
  if (m && m->offer_rewind) m->settings.rewind_depth = NextIn(kDepths, m->settings.rewind_depth, 100);
}

void launcher_model_cycle_rewind_interval(LauncherModel *m) {
  // An unlisted interval is displayed as 15, and 30 is the entry that follows 15 in the table.
  if (m && m->offer_rewind) m->settings.rewind_interval = NextIn(kIntervals, m->settings.rewind_interval, 30);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m) {
  static char buf[16];
  int v = m ? m->settings.rewind_depth : 50;
  if (!OneOf(v, {50, 100, 150, 200})) v = 50;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m) {
  static char buf[16];
  int v = m ? m->settings.rewind_interval : 15;
  if (!OneOf(v, {1, 4, 8, 12, 15, 30})) v = 15;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

void launcher_model_toggle_skip_fmv(LauncherModel *m) {
  if (m) m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1;
}

int launcher_model_toggle_turbo_loads(LauncherModel *m) {
  if (!m) return 0;
  m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1;
  return m->settings.turbo_loads;
}

void launcher_model_toggle_frame_blend(LauncherModel *m) {
  if (m && m->offer_frame_blend) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
  if (m && m->offer_affine_filter) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}

void launcher_model_set_run_ahead(LauncherModel *m, int n) {
  if (m && m->offer_run_ahead) m->settings.run_ahead = Clamp(n, 0, 4);
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
  if (m && m->offer_integer_scale) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

// ---- Language, deadzone, audio device ----
void launcher_model_cycle_language(LauncherModel *m) {
  if (!m || m->language_count <= 0) return;
  const int v = Clamp(m->settings.language, 0, m->language_count - 1);
  m->settings.language = (v + 1) % m->language_count;
}

const char *launcher_model_language_label(const LauncherModel *m) {
  if (!m || !m->language_labels || m->language_count <= 0) return "";
  const char *s = m->language_labels[Clamp(m->settings.language, 0, m->language_count - 1)];
  return s ? s : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel *m) {
  if (!m) return;
  // Rounds down to a multiple of 5 before adding 5: 12 becomes 10 and then 15. From 50 the sum is
  // 55, which the next line turns into 0.
  int v = Clamp(m->settings.deadzone[0], 0, 50) / 5 * 5 + 5;
  if (v > 50) v = 0;
  // The step is computed from the first entry and written to both, so two different stored
  // deadzones become equal after one press.
  m->settings.deadzone[0] = m->settings.deadzone[1] = v;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
  static char buf[8];
  std::snprintf(buf, sizeof buf, "%d%%", m ? Clamp(m->settings.deadzone[0], 0, 50) : 0);
  return buf;
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
  if (m) copy_str(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
  // An empty name is the stored form of the system default. Otherwise the pointer goes straight
  // into the model, so the text changes with the setting.
  if (!m || !m->settings.audio_device[0]) return "(system default)";
  return m->settings.audio_device;
}

}  // extern "C"
