// The launcher's Dear ImGui application: the front-end state, the shared widgets, the panel
// registry, start-up (context, images, fonts) and the frame loop with capture routing, all in
// namespace lui behind the C entry points. The pages, the window frame, the file pickers and
// the pure helpers (ui_helpers.cpp) live in their own files of this directory.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/file_util.h"
#include "launcher/emoji_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/netplay.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"

// launcher_backend_run sets up ImGui, loads the images and then loops until launcher_result leaves
// RUNNING or the platform asks to close. Each pass drains the SDL events, rebuilds the fonts if
// needed, polls the pads, draws the pages through draw_ui and presents the frame. Events go to
// ImGui unless a key, pad, hotkey or camera capture is active; then RouteCaptureEvent turns them
// into bindings in the model and ends or advances the capture. The widgets and the panel table
// serve the pages, which share the theme, textures and pad list held in the globals here.
extern char **environ;

namespace fs = std::filesystem;

namespace lui {


// ---- Front-end state ------------------------------------------------------------------

const LauncherTheme *g_th = nullptr;
LauncherTexture g_boxart{}, g_pad{}, g_pad_analog{}, g_pad_digital{}, g_brand{}, g_wordmark{};
// Filled in the order empty, red, blue, yellow, green, and only when the model has a tpak port;
// otherwise the entries stay zero and TextureUsable rejects them.
LauncherTexture g_cart[5]{};
LauncherTexture g_verdict_ok{}, g_verdict_warn{}, g_verdict_bad{}, g_verdict_none{}, g_memcard{};
// Refilled by launcher_input_poll in each frame; only the first g_pad_count entries count. The
// last poll's list is still read after the loop ends, to prepare a launch.
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
// Set by the first gamepad or joystick button pressed outside a capture. Until then ImGui's
// gamepad navigation stays switched off, and each run starts with it unarmed.
bool s_pad_nav_armed = false;

BuiltinRomPicker g_picker;
int g_disc_slot_target = -1;

// GetColorU32 also multiplies in the current style alpha, so shapes drawn with this colour fade
// along with ImGui's own widgets. V4 gives the plain colour without that factor.
ImU32 Col(const LauncherRgba &c, float alpha_mul) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_mul));
}
ImVec4 V4(const LauncherRgba &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool TextureUsable(const LauncherTexture &t) { return t.id != 0 && t.width > 0 && t.height > 0; }
ImTextureID TexId(const LauncherTexture &t) { return static_cast<ImTextureID>(static_cast<intptr_t>(t.id)); }

// ---- Shared widgets -------------------------------------------------------------------

void eyebrow(const char *text) {
  const char *s = T(text);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  // Before launcher_backend_run has set the theme the heading falls back to white instead of
  // reading a null pointer.
  const ImU32 c = g_th ? Col(g_th->caption) : IM_COL32_WHITE;
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float pen = p.x + 10;
  for (const char *q = s; *q; ++q) {
    dl->AddText(ImVec2(pen, p.y), c, q, q + 1);
    pen += ImGui::CalcTextSize(q, q + 1).x + 2.2f;
  }
  // Drawing through the draw list does not move the layout cursor, so this reserves the space
  // used; without it the next widget would land on top of the heading.
  ImGui::Dummy(ImVec2(pen - p.x, h));
  ImGui::Spacing();
}

// Draws a tick or a cross from lines in a square one text line high, so no font needs to hold the
// glyph. With h = 20 the tick runs from (3.2, 10) to (8, 15.2) and up to (16.8, 4.8), relative to
// the cursor.
void state_mark(bool ok, const LauncherTheme *th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const float x = p.x, cy = p.y + 0.5f * h;
  if (ok) {
    const ImU32 c = Col(th->green);
    dl->AddLine(ImVec2(x + 0.16f * h, cy), ImVec2(x + 0.4f * h, cy + 0.26f * h), c, 2.0f);
    dl->AddLine(ImVec2(x + 0.4f * h, cy + 0.26f * h), ImVec2(x + 0.84f * h, cy - 0.26f * h), c, 2.0f);
  } else {
    const ImU32 c = Col(th->amber);
    dl->AddLine(ImVec2(x + 0.22f * h, cy - 0.24f * h), ImVec2(x + 0.78f * h, cy + 0.24f * h), c, 2.0f);
    dl->AddLine(ImVec2(x + 0.78f * h, cy - 0.24f * h), ImVec2(x + 0.22f * h, cy + 0.24f * h), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

float ImGuiTextWidth(const char *text) { return ImGui::CalcTextSize(text).x; }

// The width is measured with ImGui's current font, so call this with the font and size that the
// text will be drawn in. The caller owns the buffer `out`.
const char *elide_left(const char *text, float max_width, char *out, size_t out_size) {
  return launcher_ui::elide_left_with(text, max_width, ImGuiTextWidth, out, out_size);
}

// Scales by the tighter of the two limits, which keeps the proportions and also enlarges small
// images. A 200x100 image in a 100x100 box gets s = 0.5 and becomes 100x50; with avail_w = 300 it
// is moved 100 to the right. An unusable texture reserves the full box, so the layout does not
// shift.
void image_fit_centered(const LauncherTexture &t, float max_w, float max_h, float avail_w) {
  const bool usable = TextureUsable(t);
  float w = max_w, h = max_h;
  if (usable) {
    const float s = std::min(max_w / static_cast<float>(t.width), max_h / static_cast<float>(t.height));
    w = static_cast<float>(t.width) * s;
    h = static_cast<float>(t.height) * s;
  }
  const float off = (avail_w - w) / 2;
  if (off > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + off);
  if (usable) ImGui::Image(TexId(t), ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1));
  else ImGui::Dummy(ImVec2(max_w, max_h));
}

// The label of a settings row, and the cursor moved so that a widget `w` wide ends at the
// right edge (never closer than the medium gap to the label).
float g_settings_row_need = 0;

void settings_row_label(const char *label, const LauncherTheme *th, float w) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
  // Keeps the widest label plus widget met so far. The gap between the two is not included.
  g_settings_row_need = std::max(g_settings_row_need, ImGui::CalcTextSize(T(label)).x + w);
  // Zero spacing makes the available width below start exactly at the end of the label.
  ImGui::SameLine(0, 0);
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 300 left, w = 150 and a gap of 10 the cursor moves by 150 and the widget ends at the
  // edge. With only 155 left it moves by 10, so the gap is kept and the widget runs 5 past the
  // edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th->gap_m, avail - w));
}

// Returns the chosen value, or `current` unchanged when nothing was picked, so the caller has to
// store the result. A `current` that matches no choice is kept as it is and shown as
// other_preview, or as a blank when that is null.
int settings_combo_row(const char *label, const LauncherTheme *th, const char *combo_id,
                       const SettingsChoice *choices, int count, int current, const char *other_preview) {
  const char *preview = other_preview ? other_preview : "";
  for (int i = 0; i < count; ++i)
    if (choices[i].value == current) {
      preview = choices[i].label;
      break;
    }
  settings_row_label(label, th, 150);
  ImGui::SetNextItemWidth(150);
  int result = current;
  if (ImGui::BeginCombo(combo_id, T(preview), 0)) {
    // The label doubles as the ImGui id inside the popup, so the choices of one combo need
    // distinct labels.
    for (int i = 0; i < count; ++i)
      if (ImGui::Selectable(T(choices[i].label), choices[i].value == current)) result = choices[i].value;
    ImGui::EndCombo();
  }
  return result;
}

bool settings_button_row(const char *label, const LauncherTheme *th, const char *id, const char *value,
                         float w) {
  settings_row_label(label, th, w);
  char buf[160];
  // ImGui hides what follows "##" but hashes the whole string, so the button's id changes with its
  // value as well. Text beyond 159 characters is cut from the end, which loses the id before the
  // value.
  std::snprintf(buf, sizeof buf, "%s##%s", value, id);
  return ImGui::Button(buf, ImVec2(w, 30));
}

// Returns true in the frame of the click, not the new state. The toggled copy is thrown away, so
// the caller must flip its own setting.
bool settings_check_row(const char *label, const LauncherTheme *th, const char *id, bool value) {
  settings_row_label(label, th, ImGui::GetFrameHeight());
  bool v = value;
  return ImGui::Checkbox(id, &v);
}

// A layout region without its own background (the panels inside draw theirs).
bool BeginLayoutChild(const char *id, const ImVec2 &size, ImGuiChildFlags child_flags,
                      ImGuiWindowFlags window_flags) {
  // The child background is painted inside BeginChild, so the colour can be popped straight after
  // it and the widgets and nested panels get the theme's colour back. As with BeginChild itself,
  // the caller must call EndChild even when this returns false.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(id, size, child_flags, window_flags);
  ImGui::PopStyleColor();
  return open;
}

const char *MediaNoun(const LauncherModel *m) { return (m && m->media_noun) ? m->media_noun : "ROM"; }

// A tooltip wrapped at `wrap` pixels over the last item, after the normal hover delay
// (`delay`) or at once.
void WrappedTooltip(const char *text, float wrap, bool delay, bool when_disabled) {
  ImGuiHoveredFlags f = delay ? ImGuiHoveredFlags_DelayNormal : ImGuiHoveredFlags_None;
  // ImGui does not report a disabled item as hovered without this flag, so a tooltip explaining
  // why a control is greyed out would never appear.
  if (when_disabled) f |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (!ImGui::IsItemHovered(f)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  // The text is shown as passed, whereas LinesTooltip runs its entries through T.
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A tooltip of several lines (an empty entry is an empty line).
void LinesTooltip(std::initializer_list<const char *> lines, bool delay, bool when_disabled) {
  ImGuiHoveredFlags f = delay ? ImGuiHoveredFlags_DelayNormal : ImGuiHoveredFlags_None;
  if (when_disabled) f |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (!ImGui::IsItemHovered(f)) return;
  ImGui::BeginTooltip();
  // An empty entry bypasses T and is drawn as an empty line.
  for (const char *l : lines) ImGui::TextUnformatted(*l ? T(l) : "");
  ImGui::EndTooltip();
}

// The row with the null id ends the table and launcher_panel_find relies on it, so new rows go
// above it. A null fourth field means the panel is available for every model. Ids must be unique,
// since the search returns the first match.
const LauncherPanelEntry kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The list must end with a null pointer; a null list counts as empty.
bool Listed(const char *const *list, const char *id) {
  for (; list && *list; ++list)
    if (std::strcmp(*list, id) == 0) return true;
  return false;
}

// Gives the row only if the id is listed, known to the registry and available for this model; in
// each other case null, so a caller needs just one test before drawing.
const LauncherPanelEntry *Present(const LauncherModel *m, const char *const *list, const char *id) {
  if (!Listed(list, id)) return nullptr;
  const LauncherPanelEntry *row = launcher_panel_find(id);
  return (row && launcher_panel_available(row, m)) ? row : nullptr;
}

// ---- Frame loop -----------------------------------------------------------------------

void ApplyStyle(const LauncherTheme *th) {
  // Gives a value to the colours that are not set below; the theme then overrides the rest.
  ImGui::StyleColorsDark();
  ImGuiStyle &st = ImGui::GetStyle();
  st.WindowPadding = ImVec2(th->gap_l, th->gap_l);
  st.FramePadding = ImVec2(th->gap_m, th->gap_s);
  st.ItemSpacing = ImVec2(th->gap_m, th->gap_s);
  st.WindowRounding = st.ChildRounding = th->rounding_large;
  st.FrameRounding = st.GrabRounding = th->rounding;
  st.ChildBorderSize = st.FrameBorderSize = 1.0f;
  ImVec4 *c = st.Colors;
  c[ImGuiCol_Text] = V4(th->text);
  c[ImGuiCol_TextDisabled] = V4(th->secondary_text);
  c[ImGuiCol_WindowBg] = V4(th->background);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = V4(th->surface_2);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = V4(th->surface_high);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = V4(th->control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = V4(th->control_hover);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = V4(th->accent);
  c[ImGuiCol_TextLink] = V4(th->caption);
  c[ImGuiCol_NavCursor] = V4(th->cyan);
}

// Fonts: Lato for Latin text with the symbols font merged in (the Japanese subset and the
// monochrome emoji font are merged when present). ImGui 1.92 rasterises glyphs on demand,
// so the ranges below no longer restrict what is baked; the sizes and fallbacks are the
// ones the pages are laid out for.
void BuildFonts(const LauncherTheme *th, float scale, const std::string paths[4]) {
  ImGuiIO &io = ImGui::GetIO();
  // Drops the fonts of the previous build, which would otherwise pile up with each change of
  // scale. ImFont pointers kept from before are invalid after this.
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  // Glyphs are rasterised for the real pixel density while layout stays in logical units. At font
  // size 18 and scale 2 they are drawn with the detail of 36 pixels but still measure 18.
  cfg.RasterizerDensity = scale > 0 ? scale : 1.0f;
  // ImGui keeps a pointer to the ranges instead of copying them, so these arrays must be static.
  // They hold first and last pairs and end with a zero.
  static const ImWchar kLatin[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
  static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                     0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
  // These code points lie above 0xFFFF, so ImGui has to be built with 32-bit ImWchar.
  static const ImWchar kEmoji[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
  ImFont *latin = nullptr;
  if (!paths[0].empty() && IsRegularFile(paths[0].c_str()))
    latin = io.Fonts->AddFontFromFileTTF(paths[0].c_str(), th->font_size, &cfg, kLatin);
  // The merges below need a font to merge into, so the default font stands in when Lato is missing
  // or fails to load.
  if (!latin) {
    ImFontConfig d = cfg;
    d.SizePixels = th->font_size;
    io.Fonts->AddFontDefault(&d);
  }
  auto merge = [&](const std::string &path, const ImWchar *ranges, bool snap) {
    // A missing file is skipped here because AddFontFromFileTTF raises an assertion when it cannot
    // open one.
    if (path.empty() || !IsRegularFile(path.c_str())) return;
    ImFontConfig mc = cfg;
    mc.MergeMode = true;
    mc.PixelSnapH = snap;
    io.Fonts->AddFontFromFileTTF(path.c_str(), th->font_size, &mc, ranges);
  };
  // When several fonts contain the same character, the one added first supplies it, so the order
  // of the merges sets the priority.
  merge(paths[1], io.Fonts->GetGlyphRangesJapanese(), false);
  merge(paths[2], kSymbols, true);
  merge(paths[3], kEmoji, true);
  emoji_imgui_merge_sprites(io.Fonts, th->font_size);
}

// SDL's scancodes from left Ctrl (224) to right GUI (231).
bool IsModifier(int sc) { return sc >= 224 && sc <= 231; }

// Called after the binding has been written, because the setters still need capture_index to point
// at the captured row. In a map-all run the capture moves to the next row, otherwise it ends.
void EndOrAdvanceCapture(LauncherModel *m) {
  if (m->map_all_active) launcher_model_map_all_advance(m);
  else launcher_model_cancel_capture(m);
}

bool ProfileIs(const LauncherModel *m, const char *id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// The disc consoles' layouts with a second key per row.
bool TwoSlots(const LauncherModel *m) { return m->profile && m->profile->key_slots >= 2; }

// A key (or mouse button) for the captured row: the row's slot on two-slot layouts.
void BindKeyRow(LauncherModel *m, int player, int code) {
  // `player` counts from 0 here and the binding functions are given player + 1. On "psx", player 0
  // with row 5 and slot 1 becomes a call for player 1, row 5, slot 1.
  if (TwoSlots(m) && ProfileIs(m, "psx"))
    launcher_binds_set_button_slot(m, player + 1, m->capture_index, m->capture_slot, code);
  else if (TwoSlots(m)) launcher_binds_set_field(m, player + 1, m->capture_index, m->capture_slot, 1, code);
  else launcher_binds_set_button(m, player + 1, m->capture_index, code);
}

// The pad the player chose: by its instance id, else by the stored GUID among the listed
// pads when the player's source is the gamepad; 0 when there is none.
uint32_t PlayerPad(const LauncherModel *m, int player) {
  if (m->pad_instance_id[player] > 0) return static_cast<uint32_t>(m->pad_instance_id[player]);
  if (m->settings.input_source[player] != 2 || !m->settings.pad_guid[player][0]) return 0;
  // Pads of the same model can share a GUID; the first one in the list is then taken.
  for (int i = 0; i < g_pad_count; ++i)
    if (std::strcmp(g_pads[i].guid, m->settings.pad_guid[player]) == 0) return g_pads[i].instance_id;
  return 0;
}

// A gamepad event for a player row's capture: only the player's own pad counts (without one
// any pad, except on the disc consoles, which wait for a chosen one); nothing binds while the
// capture waits for the pad to be released; on "psx" the sticks bind only the stick rows
// (16..23), rows 0..3 take only their own D-pad button and the other rows no D-pad button.
void RoutePlayerPadEvent(LauncherModel *m, int player, const SDL_Event &ev) {
  uint32_t which = 0;
  if (ev.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) which = ev.gaxis.which;
  else if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || ev.type == SDL_EVENT_GAMEPAD_BUTTON_UP) which = ev.gbutton.which;
  // Zero is not a valid SDL instance id, so it marks each event type that is not a gamepad axis or
  // button, and those are dropped.
  if (!which) return;
  const uint32_t own = PlayerPad(m, player);
  const bool psx = ProfileIs(m, "psx");
  // With no pad of their own, players on the "psx" and "n64" profiles ignore all pads, while the
  // other profiles accept any pad.
  if (own ? which != own : (psx || ProfileIs(m, "n64"))) return;
  if (m->capture_wait_release) {
    // The event that finds the pad at rest only lifts the wait and is not bound itself. Without
    // the wait, a stick still held over when the capture begins could bind this row.
    if (launcher_input_gamepad_at_rest(which)) m->capture_wait_release = 0;
    return;
  }
  const int row = m->capture_index;
  // 20000 is about 61% of the axis range, enough to ignore drift and light touches. A value of
  // -25000 binds the axis with direction -1, one of 15000 does nothing.
  if (ev.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && std::abs(static_cast<int>(ev.gaxis.value)) >= 20000) {
    // SDL numbers the two sticks' axes 0..3 and the triggers 4 and 5, so a trigger can still bind
    // the other rows.
    if (psx && ev.gaxis.axis <= 3 && (row < 16 || row > 23)) return;
    launcher_binds_set_pad_button(m, player + 1, row, 2, ev.gaxis.axis, ev.gaxis.value > 0 ? 1 : -1);
    EndOrAdvanceCapture(m);
  } else if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int button = ev.gbutton.button;
    const bool dpad = button >= SDL_GAMEPAD_BUTTON_DPAD_UP && button <= SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    // SDL numbers the D-pad buttons in the order up, down, left, right, so row 2 accepts only
    // left. The rows 0..3 depend on that order.
    if (psx && row <= 3 && button != SDL_GAMEPAD_BUTTON_DPAD_UP + row) return;
    if (psx && row > 3 && dpad) return;
    launcher_binds_set_pad_button(m, player + 1, row, 1, button, 0);
    EndOrAdvanceCapture(m);
  }
}

// "psx" D-pad rows polled each frame: while a gamepad capture of rows 0..3 is not waiting for
// a release, the row's own D-pad button held on the player's pad binds it.
void PollPsxDpadCapture(LauncherModel *m) {
  // While capture_wait_release is set nothing binds here either, so a direction held over from
  // before must be let go first.
  if (!m->capture_active || !m->capture_is_pad || m->capture_is_assist || m->capture_wait_release) return;
  if (!ProfileIs(m, "psx") || m->capture_index < 0 || m->capture_index > 3) return;
  const int player = std::clamp(m->config_player, 0, 7);
  const uint32_t pad = PlayerPad(m, player);
  if (!pad) return;
  const int button = SDL_GAMEPAD_BUTTON_DPAD_UP + m->capture_index;
  // Bit n of the mask stands for SDL button n. Row 1 is D-pad down, button 12, and so tests bit
  // 12. Unlike the event route, this also catches a button that was already down and sends no new
  // event.
  if (!(launcher_input_gamepad_button_mask(pad) & (1u << button))) return;
  launcher_binds_set_pad_button(m, player + 1, m->capture_index, 1, button, 0);
  EndOrAdvanceCapture(m);
}

// Events that arrive while a capture is active go here instead of to ImGui.
void RouteCaptureEvent(LauncherModel *m, const SDL_Event &ev) {
  const bool key_down = ev.type == SDL_EVENT_KEY_DOWN;
  const int sc = key_down ? static_cast<int>(ev.key.scancode) : 0;
  // The result indexes the per-player arrays, so a config_player outside 0..7 is clamped.
  const int player = std::clamp(m->config_player, 0, 7);
  if (key_down && sc == SDL_SCANCODE_ESCAPE) {
    // The page sees the Escape too (it also stops the controller page's auto map).
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
    // The release follows at once, as the real key-up may still be routed to a capture; otherwise
    // ImGui could go on treating Escape as held.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    return;
  }
  // Backspace clears the captured binding instead of being bound. In a map-all run a held key
  // clears only one row, because its repeats fail this test and are ignored further down.
  if (key_down && sc == SDL_SCANCODE_BACKSPACE && !ev.key.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active && m->capture_is_pad) {
      if (m->capture_is_assist) launcher_model_set_captured_pad(m, 0);
      else launcher_binds_set_pad_button(m, player + 1, m->capture_index, 0, 0, 0);
      EndOrAdvanceCapture(m);
    } else if (m->capture_active) {
      if (m->capture_is_assist) launcher_model_set_captured_key(m, 0);
      else launcher_binds_set_button(m, player + 1, m->capture_index, 0);
      EndOrAdvanceCapture(m);
    }
    return;
  }
  // A camera capture stores the scancode and also accepts modifier keys. Mouse and pad events are
  // swallowed while it waits.
  if (m->camera_capture_active) {
    if (key_down) {
      launcher_binds_set_camera(m, m->camera_capture_index, sc);
      launcher_model_cancel_camera_capture(m);
    }
    return;
  }
  if (m->hotkey_capture_active) {
    // A modifier alone does not finish the capture, so combinations work: for Ctrl+F5 the Ctrl
    // press is skipped and F5 then arrives with Ctrl in its modifier state. Unlike the other
    // captures this one stores the keycode, not the scancode.
    if (key_down && !IsModifier(sc)) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, static_cast<int>(ev.key.key), static_cast<int>(ev.key.mod));
      launcher_model_cancel_hk_capture(m);
    }
    return;
  }
  if (!m->capture_active) return;
  if (m->capture_is_pad) {
    // Assist captures take input from whichever pad sends it, without the check for the player's
    // own pad that RoutePlayerPadEvent makes.
    if (m->capture_is_assist) {
      if (ev.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && std::abs(static_cast<int>(ev.gaxis.value)) >= 20000) {
        launcher_model_set_captured_pad(m, launcher_pad_code_for_axis(ev.gaxis.axis, ev.gaxis.value));
        EndOrAdvanceCapture(m);
      } else if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        launcher_model_set_captured_pad(
            m, launcher_pad_code_for_buttons(launcher_input_gamepad_button_mask(ev.gbutton.which), ev.gbutton.button));
        EndOrAdvanceCapture(m);
      }
      return;
    }
    RoutePlayerPadEvent(m, player, ev);
    return;
  }
  if (key_down) {
    // In a map-all run the repeats of a held key would fill the following rows with the same key.
    // A single capture ends at its first key, so it needs no such test.
    if (ev.key.repeat && m->map_all_active) return;
    if (m->capture_is_assist) launcher_model_set_captured_key(m, sc);
    else BindKeyRow(m, player, sc);
    EndOrAdvanceCapture(m);
    return;
  }
  // Two-slot layouts (the disc consoles) take the mouse's buttons 1..5 as 513..517.
  if (ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN && !m->capture_is_assist && TwoSlots(m) && m->capture_mouse_armed &&
      ev.button.button >= 1 && ev.button.button <= 5) {
    // SDL's scancodes stay below 512, so mouse codes cannot collide with keys; the right button
    // (3) becomes 515.
    BindKeyRow(m, player, 512 + ev.button.button);
    EndOrAdvanceCapture(m);
  }
}

// Converts window coordinates to the logical units of the layout: at s = 1.5 an x of 300 becomes
// 200. The wheel's scroll amounts are left alone, as they are not positions. `s` must not be zero,
// which the caller checks.
void ScaleEvent(SDL_Event &ev, float s) {
  switch (ev.type) {
    case SDL_EVENT_MOUSE_MOTION:
      ev.motion.x /= s;
      ev.motion.y /= s;
      ev.motion.xrel /= s;
      ev.motion.yrel /= s;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      ev.button.x /= s;
      ev.button.y /= s;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      ev.wheel.mouse_x /= s;
      ev.wheel.mouse_y /= s;
      break;
    default: break;
  }
}

bool AnyCapture(const LauncherModel *m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

LauncherTexture LoadTex(const std::string &rel) { return launcher_texture_load(launcher_ui::asset(rel.c_str()).c_str()); }

}  // namespace lui

using namespace lui;

extern "C" {

const char *launcher_backend_name(void) { return "Dear ImGui"; }
const LauncherPanelEntry *launcher_panels_all(void) { return kPanelRegistry; }

// Returns a pointer into the static registry, which the caller must not free, or null for a null
// or unknown id.
const LauncherPanelEntry *launcher_panel_find(const char *id) {
  if (!id) return nullptr;
  for (const LauncherPanelEntry *r = kPanelRegistry; r->id; ++r)
    if (std::strcmp(r->id, id) == 0) return r;
  return nullptr;
}

// A null row counts as unavailable, so the result of a failed launcher_panel_find can be passed
// straight in.
bool launcher_panel_available(const LauncherPanelEntry *row, const LauncherModel *model) {
  if (!row) return false;
  return row->available ? row->available(model) : true;
}

// Needs a platform with its window and a current OpenGL context. Blocks until the user has
// decided, and returns the result that is also left in the model.
int launcher_backend_run(LauncherPlatform *pl, LauncherModel *m, const LauncherTheme *theme) {
  launcher_boot_timing_mark("vui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Stops ImGui from reading and writing its imgui.ini in the working directory.
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  if (const char *nav = std::getenv("LNG_NAV_ALWAYS"); nav && nav[0] == '1') io.ConfigNavCursorVisibleAlways = true;
  g_th = theme;
  ImGui_ImplSDL3_InitForOpenGL(pl->window, pl->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("vui:imgui_gl_ready");

  const LauncherSystemProfile *prof = m->profile;
  g_boxart = launcher_texture_load(
      launcher_ui::asset((m->box_art_path && *m->box_art_path) ? m->box_art_path : "assets/img/boxart.tga").c_str());
  {
    const std::string pad =
        launcher_ui::asset(("assets/img/" + std::string((prof && prof->pad_image) ? prof->pad_image : "pad.tga")).c_str());
    // The TGA header's depth byte, read without waiting on a FIFO or device put there.
    std::vector<uint8_t> hdr;
    const bool depth32 = launcher::ReadFileHead(pad.c_str(), 18, &hdr) == launcher::ReadStatus::Ok &&
                         hdr.size() == 18 && hdr[16] == 32;
    // A 32-bit image brings its own alpha channel and is loaded as it is. Each other depth, and a
    // header that cannot be read, goes to the colour-key loader.
    g_pad = depth32 ? launcher_texture_load(pad.c_str()) : launcher_texture_load_colorkey(pad.c_str(), 24);
  }
  if (prof && prof->pad_analog_image) g_pad_analog = LoadTex(std::string("assets/img/") + prof->pad_analog_image);
  if (prof && prof->pad_digital_image) g_pad_digital = LoadTex(std::string("assets/img/") + prof->pad_digital_image);
  if (const char *brand = launcher_profile_brand_image(prof)) g_brand = LoadTex(std::string("assets/img/") + brand);
  if (prof && prof->wordmark_image && *prof->wordmark_image)
    g_wordmark = LoadTex(std::string("assets/img/") + prof->wordmark_image);
  if (m->tpak_port_count > 0) {
    const char *carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
    for (int i = 0; i < 5; ++i) g_cart[i] = LoadTex(std::string("assets/img/") + carts[i]);
  }
  g_verdict_ok = LoadTex("assets/img/verdict_ok.tga");
  g_verdict_warn = LoadTex("assets/img/verdict_warn.tga");
  g_verdict_bad = LoadTex("assets/img/verdict_bad.tga");
  g_verdict_none = LoadTex("assets/img/verdict_none.tga");
  g_memcard = LoadTex("assets/img/memcard.tga");
  if (!vantor_emoji_flags_load(launcher_ui::asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("vui:textures_loaded");

  const std::string fonts[4] = {launcher_ui::asset("assets/fonts/LatoLatin-Regular.ttf"),
                                launcher_ui::asset("assets/fonts/NotoSansJP-Subset.ttf"),
                                launcher_ui::asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                launcher_ui::asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  vantor_moderation_load(launcher_ui::asset("").c_str());
  const char *smoke = std::getenv("LNG_SMOKE_FRAMES");
  // Unset, zero or non-numeric text gives 0, which means no limit; a positive number ends the run
  // with QUIT after that many frames.
  const int limit = smoke ? SDL_atoi(smoke) : 0;

  // No real scale equals -1, so the first pass through the loop builds the fonts and applies the
  // style.
  float font_scale = -1;
  bool first_fonts = true, first_swap = true;
  int frames = 0;
  while (m->launcher_result == LAUNCHER_RESULT_RUNNING && !pl->close_requested) {
    if (limit > 0 && frames >= limit) {
      m->launcher_result = LAUNCHER_RESULT_QUIT;
      break;
    }
    SDL_Event ev;
    // Sleeps for at most 16 ms, so an idle launcher redraws about 60 times a second while input
    // wakes it at once. The inner loop then empties the queue, so a burst of events costs one
    // frame.
    if (SDL_WaitEventTimeout(&ev, 16)) {
      do {
        if (pl->event_scale != 1.0f && pl->event_scale > 0) ScaleEvent(ev, pl->event_scale);
        // Tested before the routing, so the window can be closed during a capture too.
        if (ev.type == SDL_EVENT_QUIT || ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) pl->close_requested = true;
        // Asked again for each event, because one event can end the capture and the rest of the
        // batch then belongs to ImGui.
        if (!AnyCapture(m)) {
          if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || ev.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN)
            s_pad_nav_armed = true;
          ImGui_ImplSDL3_ProcessEvent(&ev);
        } else {
          RouteCaptureEvent(m, ev);
        }
      } while (SDL_PollEvent(&ev));
    }
    launcher_platform_refresh_metrics(pl);
    // Has to happen before NewFrame, since the font atlas must not be cleared in the middle of a
    // frame.
    if (pl->ui_scale != font_scale || emoji_atlas_dirty()) {
      BuildFonts(theme, pl->ui_scale, fonts);
      ApplyStyle(theme);
      font_scale = pl->ui_scale;
      emoji_clear_atlas_dirty();
      if (first_fonts) {
        launcher_boot_timing_mark("vui:fonts_built");
        std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", vantor_emoji_backend_name(),
                     vantor_emoji_flags_available() ? "bundled sheet" : "provider");
      }
      first_fonts = false;
    }
    g_pad_count = launcher_input_poll(g_pads, 8, m->offer_gyro != 0);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
    // The release is also polled here, since a pad that is already at rest may send no further
    // event to lift the wait.
    if (m->capture_wait_release && m->config_player >= 0 && m->config_player < 8 &&
        launcher_input_gamepad_at_rest(PlayerPad(m, m->config_player)))
      m->capture_wait_release = 0;
    // Runs after the pad list and the wait flag are up to date, as it depends on both.
    PollPsxDpadCapture(m);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    // Navigation by pad is off during a capture and a map-all run, so that the press meant for a
    // binding does not also move the focus or activate a widget.
    if (s_pad_nav_armed && !AnyCapture(m) && !m->map_all_active) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    // The SDL backend has just set the display size from the window, so the logical size must be
    // written after its NewFrame and before ImGui's. A logical 800x600 at ui_scale 2 is rendered
    // as 1600x1200.
    if (pl->event_scale != 1.0f && pl->window && pl->logical_w > 0) {
      if (SDL_GetWindowFlags(pl->window) & SDL_WINDOW_MINIMIZED) {
        // A zero size makes ImGui skip rendering while the window is minimised.
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(static_cast<float>(pl->logical_w), static_cast<float>(pl->logical_h));
        io.DisplayFramebufferScale = ImVec2(pl->ui_scale, pl->ui_scale);
      }
    }
    ImGui::NewFrame();
    draw_ui(m, theme, pl->logical_w, pl->logical_h);
    ImGui::Render();
    // The viewport is in physical pixels, whereas draw_ui works in logical units.
    glViewport(0, 0, pl->pixel_w, pl->pixel_h);
    glClearColor(theme->background.r, theme->background.g, theme->background.b, theme->background.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Runs before the present, while the back buffer still holds the finished frame.
    launcher_debug_step(pl, m);
    launcher_platform_present(pl);
    if (first_swap) launcher_boot_timing_mark("vui:first_swap");
    first_swap = false;
    ++frames;
  }

  // Textures are released while the GL context still exists, and both backends shut down before
  // DestroyContext because they keep their state in the ImGui context.
  launcher_input_shutdown();
  for (LauncherTexture *t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_verdict_ok,
                             &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
    launcher_texture_free(t);
  for (LauncherTexture &t : g_cart) launcher_texture_free(&t);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  // The picker is a global and outlives this run, so it would otherwise still be open at the next
  // one.
  g_picker.open = false;
  // Closing the window counts as QUIT only if no result was chosen; a PLAY set in the same frame
  // stays.
  if (m->launcher_result == LAUNCHER_RESULT_RUNNING && pl->close_requested) m->launcher_result = LAUNCHER_RESULT_QUIT;
  // Uses the pad list from the last frame's poll, as the input system has already been shut down.
  if (m->launcher_result == LAUNCHER_RESULT_PLAY || m->launcher_result == LAUNCHER_RESULT_RESTART)
    launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  return m->launcher_result;
}

}  // extern "C"
