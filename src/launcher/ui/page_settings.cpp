// The launcher's settings page: the DISPLAY section (compact or full) with shader presets,
// AUDIO and LOCALIZATION, the video, audio, hotkeys, input, system and solar panels, and the
// page layout that places them in one or two columns.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"

// Draws immediate-mode settings controls that are rebuilt on every frame from LauncherModel, with
// clicks and picks sent back through launcher_model_ functions. draw_settings is the entry point:
// it chooses one or two columns, stores that choice in g_settings_two_col, and then calls the draw
// function of each panel the profile lists. The panels read the shared flag while they draw, so it
// has to be set first. Most rows appear only when the model offers the feature, and state that
// must outlast a frame, such as an open edit field or a measured list height, is held in
// file-level or static variables.
extern char **environ;

namespace fs = std::filesystem;

namespace lui {

// Written by draw_settings before it draws any panel, and read by panel_video_draw and
// panel_audio_draw to decide whether their frames grow with their content.
bool g_settings_two_col = true;

// ---- Display controls and shader presets -----------------------------------------------

std::vector<launcher_ui::ShaderPresetEntry> g_shader_presets;
// The pickers take the pattern count as a separate argument, so adding a pattern here also means
// raising the 2 passed in draw_shader_row.
const char *const kShaderPatterns[] = {"*.glsl", "*.glslp"};

// Replaces the whole list, so references and indexes into g_shader_presets from before the call no
// longer hold. The path is relative and so depends on the working directory.
void refresh_shader_presets() { g_shader_presets = launcher_ui::scan_shader_presets("assets/shaders"); }

// Draws the row when the model has either a list of aspect names or a nonzero aspect mask, and
// nothing when it has neither.
void draw_aspect_row(LauncherModel *m, const LauncherTheme *th) {
  if (!((m->aspect_names && m->aspect_count > 0) || m->aspect_mask != 0)) return;
  const char *mark = T("EXPERIMENTAL");
  // The label helper is told the full width of what follows it, so the amber mark needs its own
  // text width and the 8 pixel gap on top of the 180 pixel button. A mark 90 pixels wide gives
  // 278.
  const float w = m->aspect_experimental ? 180 + 8 + ImGui::CalcTextSize(mark).x : 180;
  settings_row_label((m->aspect_row_label && *m->aspect_row_label) ? m->aspect_row_label : "Aspect ratio", th, w);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(T(launcher_model_aspect_label(m)), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::TextColored(V4(th->amber), "%s", mark);
  }
  // The hover test applies to the last item drawn, which is the amber mark when it is shown and
  // the button otherwise.
  if (m->aspect_tooltip && *m->aspect_tooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip("%s", T(m->aspect_tooltip));
  ImGui::PopID();
}

// Shows a folder in the desktop's file manager ("xdg-open <folder>", no shell). The
// child is spawned rather than forked, so none of this process's exit handlers (window,
// GL, X connection) run in it.
void OpenFolderInFileManager(const char *dir) {
  // posix_spawnp wants an array of non-const pointers, hence the casts. The first entry is the
  // program name by convention, and the null entry ends the list.
  char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(dir), nullptr};
  pid_t pid = 0;
  // The call returns an error number instead of setting errno. On failure there is no child, so
  // there is nothing to wait for.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // Collects the exit status of xdg-open so that it does not stay behind as a zombie process. The
  // call returns once xdg-open itself has ended.
  waitpid(pid, &status, 0);
}

// Works out which of three states the stored path is in: empty (None), equal to the path of a
// scanned preset (that preset's name), or anything else (Custom). The combo, the two pickers'
// buttons and Clear then all act on that one path in the model.
void draw_shader_row(LauncherModel *m, const LauncherTheme *th, float /*width*/ = 0) {
  if (m->offer_shader != 1) return;
  const float gs = th->gap_s;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Shader"));
  ImGui::SameLine(0, th->gap_m);
  refresh_shader_presets();
  const char *path = m->settings.shader_path;
  // An empty path is the only sign that no shader is chosen. Both this flag and the label are
  // taken before the controls run, so a change made below shows in them on the next frame.
  const bool set = path[0] != '\0';
  std::string preview = set ? "Custom" : "None";
  // Assume a custom file whenever a path is set, until the loop finds a preset with exactly the
  // same path.
  bool custom = set;
  for (const auto &e : g_shader_presets)
    if (e.path == path) {
      preview = e.name;
      custom = false;
      break;
    }
  // Leaves room for Browse (78), Folder (72), Clear (64) and the three gaps between them. With 600
  // pixels available and a gap of 8 the combo gets 362, and it never goes below 120.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gs));
  // Only the fixed words None and Custom are translated; a preset name is shown as the scan
  // returned it.
  if (ImGui::BeginCombo("##shader_preset", custom || !set ? T(preview.c_str()) : preview.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(T("None"), !set)) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const auto &e = g_shader_presets[i];
      // The index goes into the ID because two presets may share a display name, and ImGui would
      // otherwise treat their entries as the same item.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e.name.c_str(), e.path == path)) launcher_model_set_shader_path(m, e.path.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // A path that matches no preset still gets an entry, so the open list shows what is in force.
    // It is disabled because there is nothing to choose: picking it could only set the same path
    // again.
    if (set && custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable(T("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (set && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  ImGui::SameLine(0, gs);
  if (ImGui::Button(T("Browse"), ImVec2(78, 30))) {
    // The buffer is used only when the picker reports success, so a cancelled dialog leaves the
    // stored path alone.
    char picked[512] = "";
    if (launcher_pick_file(T("Select GLSL shader"), kShaderPatterns, 2, T("GLSL shader (.glsl .glslp)"), picked,
                           sizeof picked))
      launcher_model_set_shader_path(m, picked);
  }
  ImGui::SameLine(0, gs);
  if (ImGui::Button(T("Folder"), ImVec2(72, 30))) {
    const fs::path dir = fs::path("assets") / "shaders";
    std::error_code ec;
    // The error code is tested instead of the return value, because create_directories returns
    // false without an error when the folder already exists.
    fs::create_directories(dir, ec);
    if (!ec) OpenFolderInFileManager(dir.string().c_str());
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", T("Open assets/shaders to add presets."));
  ImGui::SameLine(0, gs);
  // Greyed out rather than hidden, so the row keeps its width and the other buttons do not move
  // when a shader is set or cleared.
  ImGui::BeginDisabled(!set);
  if (ImGui::Button(T("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

// The "Window size" button or the "Window scale" combo. Like the "Fullscreen" combo, the
// combo changes the setting only when the player picks a value: a stored scale beyond the
// listed ones (the game itself takes up to 8x) is shown as it is and kept.
void WindowScaleRow(LauncherModel *m, const LauncherTheme *th, bool window_size_row) {
  if (window_size_row) {
    if (settings_button_row("Window size", th, "window_size", T(launcher_model_window_size_label(m))))
      launcher_model_cycle_window_size(m);
  } else {
    // Stored values below 2 are all shown as 1. A stored 0 gives cur 1, and if the player picks
    // nothing the combo hands back 1, so the comparison below leaves the 0 in the settings
    // untouched.
    const int cur = m->settings.window_scale < 2 ? 1 : m->settings.window_scale;
    const int picked = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6, cur,
                                          launcher_model_scale_label(m));
    if (picked != cur) launcher_model_set_scale(m, picked);
  }
}
// Shared by both display layouts. The setter runs only when the returned mode differs from the
// stored one, so drawing the row alone never marks a change.
void FullscreenRow(LauncherModel *m, const LauncherTheme *th) {
  const int cur = m->settings.fullscreen_mode;
  const int picked = settings_combo_row("Fullscreen", th, "##fullscreen", kFullscreenChoices, 3, cur,
                                        launcher_model_fullscreen_label(m));
  if (picked != cur) launcher_model_set_fullscreen(m, picked);
}
// Games without a list of layout names get no row at all.
void ScreenLayoutRow(LauncherModel *m, const LauncherTheme *th) {
  if (!(m->display_layout_names && m->display_layout_count > 0)) return;
  ImGui::PushID("screen_layout");
  if (settings_button_row("Screen layout", th, "sl", T(launcher_model_display_layout_label(m)), 180))
    launcher_model_cycle_display_layout(m);
  ImGui::PopID();
}
void IntegerScaleRow(LauncherModel *m, const LauncherTheme *th) {
  // The order of the test matters: the row is drawn as a side effect of settings_check_row, so the
  // offer must be checked first or the checkbox would appear for games that lack the feature.
  if (m->offer_integer_scale && settings_check_row("Integer scaling", th, "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
}
void AffineRow(LauncherModel *m, const LauncherTheme *th) {
  if (m->offer_affine_filter &&
      settings_check_row("Affine background smoothing", th, "##affine_filter", m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}
void FrameBlendRow(LauncherModel *m, const LauncherTheme *th) {
  if (!m->offer_frame_blend) return;
  if (settings_check_row("Frame blending", th, "##frame_blend", m->settings.frame_blend != 0))
    launcher_model_toggle_frame_blend(m);
  LinesTooltip({"Average each frame with the previous one.", "Steadies alternate-frame flicker transparency",
                "(thrusters, explosions) as a CRT would; costs a", "little motion ghosting."});
}
// The tooltip's advice to start at 1 follows from the cost it names: a depth of 2 means two
// additional emulated frames for each one shown.
void RunAheadRow(LauncherModel *m, const LauncherTheme *th) {
  if (!m->offer_run_ahead) return;
  const int picked = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
  if (picked != m->settings.run_ahead) launcher_model_set_run_ahead(m, picked);
  LinesTooltip({"Emulate ahead and show a frame from the future, so",
                "the game's own input lag is hidden. Each frame of depth", "costs one extra emulated frame -- start at 1.",
                "", "Local only: the runtime turns it off during netplay,", "where a peer's input cannot be predicted."});
}

// Picks between two separate layouts. The compact one returns early, and the full one handles the
// same shared rows in another order with extra rows between them, so a new shared row must be
// added in both places.
void draw_display_controls(LauncherModel *m, const LauncherTheme *th) {
  eyebrow("DISPLAY");
  // One of these offers is enough to select the full layout. Features missing from the list, such
  // as vsync or the HD pack, do not count: a game offering only vsync gets the compact layout with
  // a checkbox, and adding a renderer choice turns that into the three-way combo.
  const bool full = m->offer_window_size || m->offer_renderer || m->offer_supersampling || m->offer_antialiasing ||
                    m->offer_texture_filter || m->offer_screen_model || m->offer_fmv_filter ||
                    m->offer_frame_interpolation || m->offer_skip_fmv || m->offer_perspective_textures ||
                    m->offer_rewind;
  const float gs = th->gap_s;
  if (!full) {
    WindowScaleRow(m, th, false);
    FullscreenRow(m, th);
    ScreenLayoutRow(m, th);
    draw_aspect_row(m, th);
    IntegerScaleRow(m, th);
    // The two rows exclude each other: a game with its own scaling filter choice does not also get
    // the plain linear filtering checkbox.
    if (m->offer_scaling_filter) {
      if (settings_button_row("Scaling filter", th, "scaling_filter", T(launcher_model_scaling_filter_label(m)), 180))
        launcher_model_cycle_scaling_filter(m);
    } else if (settings_check_row("Linear filtering", th, "##filter", m->settings.linear_filter != 0)) {
      launcher_model_toggle_filter(m);
    }
    AffineRow(m, th);
    FrameBlendRow(m, th);
    RunAheadRow(m, th);
    if (m->offer_vsync) {
      // Mode 2 is off, as the table in the full layout shows, and each other value counts as on. A
      // stored Adaptive (3) therefore appears ticked here.
      if (settings_check_row("VSync", th, "##vsync", m->settings.vsync_mode != 2)) launcher_model_toggle_vsync(m);
      LinesTooltip({"On: the swap waits for the panel \xE2\x80\x94 no tearing.",
                    "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.", "",
                    "The runtime still paces frames to the console's own rate either way, so Off does not run the "
                    "game fast."});
    }
    draw_shader_row(m, th);
    if (m->offer_hd_pack) {
      // A throwaway copy for ImGui to flip. The real change is made by the toggle call, and the
      // box is filled from the model again on the next frame.
      bool on = m->settings.hdpack_enabled != 0;
      if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
      ImGui::SameLine(0, 14);
      char fitted[192];
      // The width given to the shortened path leaves out the Browse button (78) and one gap, so a
      // long path loses characters instead of pushing the button out of the panel.
      elide_left(m->settings.hdpack_dir[0] ? m->settings.hdpack_dir : T("(not set)"),
                 std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gs), fitted, sizeof fitted);
      ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
      ImGui::SameLine(0, 0);
      // Pushes the button to the right edge. With 300 pixels left after the text the cursor moves
      // 222, leaving exactly 78; when little is left it still moves by one gap so the two do not
      // touch.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
      // ImGui hides the part after ## but counts it in the ID, which keeps this button apart from
      // the shader row's Browse in the same window.
      if (ImGui::Button(T("Browse##hdpack"), ImVec2(78, 30))) {
        char dir[512] = "";
        if (launcher_pick_folder(T("Select HD pack folder (contains hires.txt)"), dir, sizeof dir))
          launcher_model_set_hdpack_dir(m, dir);
      }
    }
    // The compact layout ends here; everything below belongs to the full one.
    return;
  }
  // Full layout.
  WindowScaleRow(m, th, m->offer_window_size != 0);
  IntegerScaleRow(m, th);
  if (m->offer_renderer) {
    settings_row_label("Renderer", th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##renderer", T(launcher_model_renderer_label(m)))) {
      const int n = launcher_model_renderer_count(m);
      // The loop index is what the setter receives, so entries with no label are skipped without
      // renumbering the ones after them.
      for (int i = 0; i < n; ++i) {
        const char *name = launcher_model_renderer_label_at(m, i);
        if (!name || !*name) continue;
        ImGui::PushID(i);
        // The current entry is found by comparing untranslated labels; translation is applied only
        // to the text on screen.
        if (ImGui::Selectable(T(name), std::strcmp(name, launcher_model_renderer_label(m)) == 0))
          launcher_model_set_renderer(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->offer_supersampling) {
    ImGui::PushID("supersampling");
    if (settings_button_row("Supersampling", th, "ss", T(launcher_model_supersampling_label(m))))
      launcher_model_cycle_supersampling(m);
    LinesTooltip({"Internal-resolution SSAA.", "Offline: full software/GL supersampling.",
                  "Netplay (OpenGL): present quality via GPU FBO;", "CPU VRAM authority stays at 1x for snaps/digests."});
    ImGui::PopID();
  }
  FullscreenRow(m, th);
  ScreenLayoutRow(m, th);
  draw_aspect_row(m, th);
  // At most one filter row is drawn, in this order of preference: scaling filter, texture filter,
  // linear filtering.
  if (m->offer_scaling_filter) {
    if (settings_button_row("Scaling filter", th, "scaling_filter", T(launcher_model_scaling_filter_label(m))))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->offer_texture_filter) {
    if (settings_button_row("Texture filtering", th, "texture_filter", T(launcher_model_texture_filter_label(m))))
      launcher_model_toggle_texture_filter(m);
  } else if (settings_check_row("Linear filtering", th, "##filter", m->settings.linear_filter != 0)) {
    launcher_model_toggle_filter(m);
  }
  FrameBlendRow(m, th);
  if (m->offer_antialiasing) {
    ImGui::PushID("antialiasing");
    if (settings_button_row("Antialiasing", th, "aa", T(launcher_model_aa_label(m)))) launcher_model_cycle_aa(m);
    ImGui::PopID();
  }
  if (m->offer_fmv_filter) {
    ImGui::PushID("fmv_filter");
    // With antialiasing offered and set to 0, the video filter is locked and displayed as Nearest.
    // Only the display changes: the stored filter is kept and comes back when antialiasing is
    // turned on again.
    const bool hard = m->offer_antialiasing && m->settings.antialiasing == 0;
    ImGui::BeginDisabled(hard);
    if (settings_button_row("FMV filtering", th, "fmv", hard ? T("Nearest") : T(launcher_model_fmv_filter_label(m))))
      launcher_model_cycle_fmv_filter(m);
    ImGui::EndDisabled();
    // ImGui reports disabled items as not hovered unless AllowWhenDisabled is given, and this
    // explanation is needed exactly when the row is disabled.
    if (hard && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", T("Antialiasing is off, so video is presented with hard pixels."));
    ImGui::PopID();
  }
  AffineRow(m, th);
  draw_shader_row(m, th);
  if (m->offer_perspective_textures) {
    if (settings_check_row("Perspective textures", th, "##persptex", m->settings.perspective_texturing != 0))
      launcher_model_toggle_perspective_texturing(m);
    LinesTooltip({"Interpolates textures with perspective, which stops large floors and walls from warping as the "
                  "camera moves.",
                  "",
                  "Applied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
                  "left alone."},
                 false);
  }
  if (m->offer_screen_model &&
      settings_button_row("Screen model", th, "screen_model", T(launcher_model_screen_kind_label(m)), 220))
    launcher_model_cycle_screen_kind(m);
  // Both interpolation rows are hidden while renderer 0 is selected, though the stored setting is
  // not cleared by that.
  if (m->offer_frame_interpolation && m->settings.renderer != 0) {
    if (settings_check_row("Frame interpolation", th, "##fi", m->settings.frame_interpolation != 0))
      launcher_model_toggle_frame_interp(m);
    // Read after the checkbox above has acted. The target row has no meaning with interpolation
    // off, so it is shown only while the setting is on.
    if (m->settings.frame_interpolation &&
        settings_button_row("Presentation target", th, "interp_fps", T(launcher_model_interp_fps_label(m))))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->offer_vsync) {
    settings_row_label("VSync", th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(m)))) {
      // Ties each label to the value stored in vsync_mode. The labels must stay identical to what
      // launcher_model_vsync_label returns, since the comparison below uses them to mark the
      // current entry.
      const struct {
        const char *label;
        int mode;
      } kModes[] = {{"Off", 2}, {"On", 1}, {"Adaptive", 3}};
      for (const auto &k : kModes) {
        const bool cur = std::strcmp(launcher_model_vsync_label(m), k.label) == 0;
        if (ImGui::Selectable(T(k.label), cur)) launcher_model_set_vsync(m, k.mode);
      }
      ImGui::EndCombo();
    }
    LinesTooltip({"On: the swap waits for the panel \xE2\x80\x94 no tearing.",
                  "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.",
                  "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.", "",
                  "The runtime still paces frames to the console's own rate either way, so Off does not run the game "
                  "fast."});
  }
  if (m->offer_skip_fmv && settings_check_row("Skip FMVs", th, "##skipfmv", m->settings.skip_fmv != 0))
    launcher_model_toggle_skip_fmv(m);
  if (m->offer_rewind) {
    if (settings_check_row("Rewind", th, "##rewind_enabled", m->settings.rewind_enabled != 0))
      launcher_model_toggle_rewind_enabled(m);
    LinesTooltip({"Rewind the last few seconds of play (F8, or Select+R3).",
                  "Off by default: it keeps whole-machine snapshots in memory,",
                  "which costs hundreds of MB and a capture every few frames.", "Turning it off frees that immediately."});
    // The depth and interval rows stay visible but locked while rewind is off, so the player can
    // still read their values. The matching EndDisabled must follow both rows.
    ImGui::BeginDisabled(m->settings.rewind_enabled == 0);
    if (settings_button_row("Rewind buffer", th, "rewind_depth", T(launcher_model_rewind_depth_label(m))))
      launcher_model_cycle_rewind_depth(m);
    LinesTooltip({"How many local rewind snapshots to keep (50 / 100 / 150 / 200).",
                  "Each one is a few MB of machine state.", "Takes effect on the next launch."},
                 true, true);
    if (settings_button_row("Rewind interval", th, "rewind_interval", T(launcher_model_rewind_interval_label(m))))
      launcher_model_cycle_rewind_interval(m);
    LinesTooltip({"Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).",
                  "FMV still densifies toward 4 when this is sparser.", "Takes effect on the next launch."},
                 true, true);
    ImGui::EndDisabled();
  }
  RunAheadRow(m, th);
  if (m->offer_hd_pack) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // Only the folder's last component is shown here, with the full path in the tooltip. The
    // string needs a name of its own because elide_left reads its characters through c_str().
    const std::string leaf = launcher_ui::path_last_component(m->settings.hdpack_dir);
    char fitted[192];
    elide_left(m->settings.hdpack_dir[0] ? leaf.c_str() : T("(none selected)"), ImGui::GetContentRegionAvail().x,
               fitted, sizeof fitted);
    ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
    if (m->settings.hdpack_dir[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", m->settings.hdpack_dir);
  }
}

// ---- Audio and localisation ------------------------------------------------------------

void draw_audio_controls(LauncherModel *m, const LauncherTheme *th) {
  eyebrow("AUDIO");
  // A profile can hide the sample rate row. With no profile at all the row is shown.
  if (!(m->profile && m->profile->hide_sample_rate) &&
      settings_button_row("Sample rate", th, "freq", T(launcher_model_freq_label(m))))
    launcher_model_cycle_freq(m);
  if (const char *note = launcher_model_freq_note(m)) {
    // A wrap position of 0 means the right edge of the window, so a long note breaks into lines
    // instead of being cut off.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(V4(th->secondary_text), "%s", note);
    ImGui::PopTextWrapPos();
  }
  settings_row_label("Volume", th, 150);
  ImGui::PushID("vol");
  // Both clicks are kept and acted on after the whole row is drawn. The pieces add up to 32 + 6 +
  // 74 + 6 + 32 = 150, the width given to the label helper above.
  const bool minus = ImGui::Button("-", ImVec2(32, 30));
  ImGui::SameLine(0, 6);
  const float slot = ImGui::GetCursorPosX();
  char value[24];
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  // Centres the number in a fixed slot 74 pixels wide. Text 40 pixels wide starts 17 into the
  // slot, and the plus button's place does not depend on whether the value has one digit or three.
  ImGui::SetCursorPosX(slot + (74 - ImGui::CalcTextSize(value).x) / 2);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(slot + 74 + 6);
  const bool plus = ImGui::Button("+", ImVec2(32, 30));
  if (plus) launcher_model_volume_delta(m, +5);
  else if (minus) launcher_model_volume_delta(m, -5);
  ImGui::PopID();
  if (m->audio_devices && m->audio_device_count > 0) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Output device"));
    ImGui::SameLine(0, th->gap_m);
    ImGui::SetNextItemWidth(-1);
    const char *device = launcher_model_audio_device_label(m);  // a device name is shown as it is
    if (ImGui::BeginCombo("##audiodev", m->settings.audio_device[0] ? device : T(device))) {
      // An empty device name in the settings stands for the system default, and that choice is
      // passed to the model as a null pointer.
      if (ImGui::Selectable(T("(system default)"), m->settings.audio_device[0] == '\0'))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; ++i) {
        const char *name = m->audio_devices[i];
        if (!name || !*name) continue;
        ImGui::PushID(i);
        // Matched by exact name, so a stored device that is not in the current list leaves every
        // named entry unmarked.
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->offer_spu_hq == 1 && settings_check_row("High-quality SPU", th, "##spuhq", m->settings.spu_hq != 0))
    launcher_model_toggle_spu_hq(m);
  if (m->msu1_patch_supported == 1) {
    const float gs = th->gap_s;
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_help && *m->msu1_help) {
      ImGui::SameLine(0, 6);
      ImGui::TextColored(V4(th->accent), "(?)");
      WrappedTooltip(T(m->msu1_help), 360, false);
    }
    ImGui::SameLine(0, 14);
    char fitted[192];
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : T("(not set)"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gs), fitted, sizeof fitted);
    ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button(T("Browse##msu1"), ImVec2(78, 30))) {
      char dir[512] = "";
      if (launcher_pick_folder(T("Select MSU-1 music folder"), dir, sizeof dir)) launcher_model_set_msu1_dir(m, dir);
    }
  }
  // The heading belongs to the condition too, so a game without language choices shows no empty
  // section.
  if (m->language_labels && m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow("LOCALIZATION");
    if (settings_button_row("Language", th, "lang", T(launcher_model_language_label(m))))
      launcher_model_cycle_language(m);
  }
}

// ---- Settings panels -------------------------------------------------------------------

// A bordered panel child that grows with its content, or keeps the size the page gives it
// (no scrolling) when `grow` is false.
bool BeginPanelChild(const char *id, bool grow) {
  // The fixed variant also ignores the mouse wheel, so wheel movement over the panel scrolls the
  // page instead.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | (grow ? ImGuiChildFlags_AutoResizeY : 0),
                           grow ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void panel_video_draw(LauncherModel *m, const LauncherTheme *th) {
  // The growth condition must match the one draw_settings uses for the surrounding layout child: a
  // growing panel inside a fixed box, or the reverse, would not fill it correctly.
  if (BeginPanelChild("disp", !g_settings_two_col || launcher_ui::video_offers_any(m))) draw_display_controls(m, th);
  // ImGui requires EndChild even when BeginChild returned false, unlike tables and combos, whose
  // End call is made only after a successful Begin. That is why it stands outside the if here and
  // in the other panels.
  ImGui::EndChild();
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme *th) {
  if (BeginPanelChild("audio", !g_settings_two_col || launcher_ui::audio_offers_any(m))) draw_audio_controls(m, th);
  ImGui::EndChild();
}

// The game's own fixed keys, read-only: key and action pairs, two pairs a row when the
// panel is wide enough.
void DrawFixedKeys(const LauncherModel *m, const LauncherTheme *th) {
  // Each pair takes a key column and an action column, so a width of 900 or more gives four
  // columns and anything narrower gives two.
  const int pairs = ImGui::GetContentRegionAvail().x >= 900 ? 2 : 1;
  if (!ImGui::BeginTable("fixed_keys", 2 * pairs, ImGuiTableFlags_SizingStretchProp)) return;
  for (int p = 0; p < pairs; ++p) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("action", ImGuiTableColumnFlags_WidthStretch);
  }
  for (int i = 0; i < m->fixed_key_count; ++i) {
    const VantorLauncherCFixedKey &k = m->fixed_keys[i];
    // TableNextColumn moves on to a new row after the last column, so no row is started by hand.
    // With two pairs, keys 0 and 1 share the first row and key 2 begins the second.
    ImGui::TableNextColumn();
    // Key names are shown as given while actions are translated. A null in either field is drawn
    // as empty text.
    ImGui::TextColored(V4(th->accent), "%s", k.keys ? k.keys : "");
    ImGui::TableNextColumn();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(T(k.action ? k.action : ""));
    ImGui::PopTextWrapPos();
  }
  ImGui::EndTable();
}

// Shows one of two things: the game's own fixed keys when it lists any, or else the table of
// hotkeys that can be rebound. The fixed list ends with an early return, which has to close both
// the list child and the panel child.
void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *th) {
  // Measured before the child opens, because inside it the available height would refer to the
  // panel and not to the page.
  const float room = ImGui::GetContentRegionAvail().y;  // what is left of the page below
  if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    if (m->fixed_key_count > 0) {
      // The read-only list keeps to the room left under the settings and scrolls in there
      // (its own scroll bar), so the page's controls above it all stay in sight.
      static float s_list_h = 0;  // the list's whole height on the last frame
      eyebrow("KEYS WHILE PLAYING");
      ImGui::TextColored(V4(th->secondary_text), "%s", T("This game's own keys; they cannot be changed here."));
      const float pad = ImGui::GetStyle().WindowPadding.y;
      // Takes off what the heading lines have already used, the panel's bottom padding and one
      // item gap. With 500 of room, the cursor at 60, padding 8 and spacing 4, the list may take
      // 428.
      const float fit = room - ImGui::GetCursorPosY() - pad - ImGui::GetStyle().ItemSpacing.y;
      // Nothing has been measured on the first frame, so the list starts out filling the room and
      // settles to its real height on the next one.
      const float whole = s_list_h > 0 ? s_list_h : fit;
      // The list is no taller than its content or the room, but at least three rows high. If only
      // 40 pixels remain and a row takes 30, it still gets 90 and the page grows past the window.
      const float h = std::max(std::min(whole, fit), 3 * ImGui::GetFrameHeightWithSpacing());
      if (ImGui::BeginChild("fixed_keys_list", ImVec2(0, h))) {
        DrawFixedKeys(m, th);
        // The cursor position is relative to the content and includes the scroll offset, so this
        // gives the full height even when the list is scrolled.
        s_list_h = ImGui::GetCursorPosY();
      }
      ImGui::EndChild();
      ImGui::EndChild();
      return;
    }
    eyebrow("HOTKEYS");
    // Bit i of the mask decides whether hotkey i is shown. The measuring loop and the drawing loop
    // must use the same mask and the same limit of 16.
    const uint32_t mask = launcher_ui::hotkey_shown_mask(m);
    float label_w = 0;
    for (int i = 0; i < 16; ++i)
      if (mask & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    // The widest visible label plus 16 becomes the offset of each button from its column's left
    // edge, so the buttons line up in every column whatever the language.
    label_w += 16;
    const int columns = launcher_ui::hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("hk", columns)) {
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        // Several unbound hotkeys carry the same button text, and the index keeps their IDs
        // distinct.
        ImGui::PushID(i);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(V4(th->secondary_text), "%s", T(launcher_hotkey_name(i)));
        ImGui::SameLine(0, 0);
        ImGui::SetCursorPosX(x0 + label_w);
        const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
        const char *label = capturing ? T("[ press... ]") : (m->hotkey_label[i][0] ? m->hotkey_label[i] : T("(unbound)"));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s##hk", label);
        if (capturing)
          for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
            ImGui::PushStyleColor(c, V4(th->accent));
        // A click only starts the capture in the model; the button reads as capturing from the
        // next frame. The local flag does not change here, so the three colours pushed above are
        // popped exactly when they were pushed.
        if (ImGui::Button(buf, ImVec2(130, 30))) launcher_model_begin_hk_capture(m, i);
        if (capturing) ImGui::PopStyleColor(3);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
}

void panel_input_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("INPUT");
    bool first = true;
    // One checkbox row (small gap between rows) with an optional wrapped tooltip.
    auto row = [&](bool available, int enabled, void (*toggle)(LauncherModel *), const char *label,
                   const char *tip) {
      if (!available) return;
      // A gap is added before each shown row but the first, whichever row that is. ImGui adds its
      // own spacing after the Dummy, so that is subtracted: with gap_s 8 and spacing 4, the Dummy
      // is 4 high and together they add 8.
      if (!first) ImGui::Dummy(ImVec2(0, th->gap_s - ImGui::GetStyle().ItemSpacing.y));
      first = false;
      // The checkbox flips only this copy, and the callback changes the model.
      bool v = enabled != 0;
      if (ImGui::Checkbox(T(label), &v)) toggle(m);
      if (tip) WrappedTooltip(T(tip), 320, true);
    };
    row(launcher_model_multitap_available(m), launcher_model_multitap_enabled(m), launcher_model_toggle_multitap,
        "Multitap",
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
        "Netplay lobbies with 3 or more players always use multitap.");
    row(launcher_model_multitap_analog_available(m), launcher_model_multitap_analog_enabled(m),
        launcher_model_toggle_multitap_analog, "Multitap analog (hack)",
        "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
        "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    row(launcher_model_virtual_stylus_available(m), launcher_model_virtual_stylus_enabled(m),
        launcher_model_toggle_virtual_stylus, "Virtual Stylus", nullptr);
  }
  ImGui::EndChild();
}

const char *const kBiosPatterns[] = {"*.bin", "*.rom"};

void panel_system_draw(LauncherModel *m, const LauncherTheme *th) {
  // Applies to the whole panel, so the matching pop comes after EndChild and runs whether or not
  // the child was visible.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("SYSTEM");
    const char *id = m->profile ? m->profile->id : "";
    // The profile id selects the wording and the buttons: gba is told that a BIOS is required,
    // while psx always gets the OpenBIOS button and may get the FMV optimiser.
    const bool gba = std::strcmp(id, "gba") == 0, psx = std::strcmp(id, "psx") == 0;
    const float gs = th->gap_s, gm = th->gap_m;
    const bool set = m->settings.bios_path[0] != '\0';
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("BIOS"));
    ImGui::SameLine(0, gm);
    char fitted[192];
    elide_left(set ? m->settings.bios_path : T(gba ? "Retail GBA BIOS required" : "OpenBIOS"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - gs), fitted, sizeof fitted);
    ImGui::TextColored(V4(set ? th->text : th->secondary_text), "%s", fitted);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 96));
    // Only a request is made here. Unlike the shader and folder pickers, no path comes back to
    // this function.
    if (ImGui::Button(T("Browse##bios"), ImVec2(96, 34)))
      request_file_picker(m, kPickBios, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                          kBiosPatterns, 2, "BIOS image (.bin .rom)", false);
    // Outside psx the second row exists only to undo a selection, so it is left out when no BIOS
    // is set.
    if (psx || set) {
      // Lines the buttons up under the path text, past the width of the translated BIOS label and
      // its gap.
      const float indent = x0 + ImGui::CalcTextSize(T("BIOS")).x + gm;
      ImGui::SetCursorPosX(indent);
      if (!psx) {
        // An empty path is the request to drop the selection. The button width of 0 lets ImGui fit
        // it to the label.
        if (ImGui::Button(T("Clear##bios"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        WrappedTooltip(T(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                             : "Stop using this BIOS and go back to the one included with this build."),
                       320, true);
      } else {
        ImGui::BeginDisabled(!set);
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        WrappedTooltip(T(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."), 320, true,
                       true);
        // The whole block, explanation included, appears only when the model has a callback for
        // the job.
        if (m->pgo_callback) {
          ImGui::Dummy(ImVec2(0, 14 - ImGui::GetStyle().ItemSpacing.y));
          ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
          ImGui::TextWrapped("%s", T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                     "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
          ImGui::PopStyleColor();
          ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
          // Needs a loaded disc image and no build in progress. When both conditions fail, the
          // tooltip names the running job first.
          const bool ok = m->rom_loaded && !m->setup_job_running;
          ImGui::BeginDisabled(!ok);
          if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
          ImGui::EndDisabled();
          WrappedTooltip(T(ok ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                "existing generated C (no setup wizard)."
                              : (m->setup_job_running ? "A build job is already running." : "Select a disc image first.")),
                         320, true, true);
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// One postal-code / country row of the solar panel with its own edit state.
struct SolarEditField {
  bool editing = false;
  // Holds the text being typed, terminator included. It is as large as the biggest cap passed
  // below (16 for the postal code), and SolarTextRow takes the smaller of the two sizes.
  char buf[16] = "";
};

// Switches between a read-only view with Edit and an input with Save and Cancel, according to
// st.editing. Typing changes only st.buf; the model hears of it through commit, so Cancel just has
// to leave edit mode.
void SolarTextRow(LauncherModel *m, const LauncherTheme *th, const char *label, const char *field_id,
                  const char *suffix, size_t cap, float min_w, const char *value, const char *empty_text,
                  SolarEditField &st, void (*commit)(LauncherModel *, const char *)) {
  const float gs = th->gap_s;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
  ImGui::SameLine(0, th->gap_m);
  char save[24], cancel[24], edit[24];
  // The suffix goes on all three labels because the postal code and country rows share a window
  // and can be in edit mode together. One row yields Save and the other Save##cc, which look the
  // same but have different IDs.
  std::snprintf(save, sizeof save, "%s%s", T("Save"), suffix);
  std::snprintf(cancel, sizeof cancel, "%s%s", T("Cancel"), suffix);
  std::snprintf(edit, sizeof edit, "%s%s", T("Edit"), suffix);
  if (st.editing) {
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * gs));
    const bool enter = ImGui::InputText(field_id, st.buf, std::min(cap, sizeof st.buf), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, gs);
    // The button is tested before the Enter flag so that it is always drawn. The other way round,
    // the short circuit would skip it on the frame Enter is pressed.
    if (ImGui::Button(save, ImVec2(78, 28)) || enter) {
      commit(m, st.buf);
      st.editing = false;
    }
    ImGui::SameLine(0, gs);
    if (ImGui::Button(cancel, ImVec2(78, 28))) st.editing = false;
  } else {
    if (value[0]) ImGui::TextUnformatted(value);
    else ImGui::TextColored(V4(th->secondary_text), "%s", T(empty_text));
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button(edit, ImVec2(78, 28))) {
      // Each edit starts from the stored value, so text left over from a cancelled edit does not
      // return. With a cap of 8, at most 7 bytes are copied.
      std::snprintf(st.buf, std::min(cap, sizeof st.buf), "%s", value);
      st.editing = true;
    }
  }
}

// Kept outside the panel function so an edit survives from frame to frame. Switching to the fixed
// source only stops the rows being drawn, so an open edit is still there on return.
SolarEditField s_solar_zip, s_solar_cc;

void panel_solar_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("SOLAR SENSOR");
    const float gs = th->gap_s;
    const float row_gap = 4 - ImGui::GetStyle().ItemSpacing.y;
    // Any nonzero source counts as fixed and shows only the level slider. Source 0 shows the
    // postal code, country and full sun rows instead.
    const bool fixed = m->settings.solar_source != 0;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Light source"));
    ImGui::SameLine(0, th->gap_m);
    // Right-aligns the two 96 pixel buttons. With 400 pixels left and a gap of 8 the cursor moves
    // 200; in a narrow panel it does not move at all.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 2 * 96 - gs));
    if (ImGui::Button(fixed ? T("Live##solar_live") : "Live \xE2\x9C\x93##solar_live", ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
    ImGui::SameLine(0, gs);
    if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93##solar_fixed" : T("Fixed##solar_fixed"), ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, row_gap));
    if (fixed) {
      settings_row_label("Level", th, 200);
      ImGui::SetNextItemWidth(200);
      // The clamp affects only what the slider shows. The stored step is written when the player
      // moves the slider.
      int v = std::clamp(m->settings.solar_manual_step, 0, 8);
      if (ImGui::SliderInt("##solarlevel", &v, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, v);
    } else {
      char zip[sizeof m->settings.solar_zip + 1], cc[sizeof m->settings.solar_country + 1];
      // The precision limits the read to the size of the settings field, so a field filled to its
      // last byte without a terminator is still copied correctly. The extra byte in each buffer
      // holds the terminator.
      std::snprintf(zip, sizeof zip, "%.*s", static_cast<int>(sizeof m->settings.solar_zip), m->settings.solar_zip);
      std::snprintf(cc, sizeof cc, "%.*s", static_cast<int>(sizeof m->settings.solar_country),
                    m->settings.solar_country);
      SolarTextRow(m, th, "Postal code", "##solarzip", "", 16, 80, zip,
                   "(not set \xE2\x80\x94 sensor stays dark)", s_solar_zip, launcher_model_set_solar_zip);
      ImGui::Dummy(ImVec2(0, row_gap));
      SolarTextRow(m, th, "Country", "##solarcc", "##cc", 8, 60, cc, "us", s_solar_cc,
                   launcher_model_set_solar_country);
      ImGui::Dummy(ImVec2(0, row_gap));
      settings_row_label("Full sun", th, 200);
      ImGui::SetNextItemWidth(200);
      // A value below 1 means none has been set, and the slider then starts at 900. That default
      // is not stored until the slider is moved.
      int v = m->settings.solar_full_sun < 1 ? 900 : m->settings.solar_full_sun;
      if (ImGui::SliderInt("##solarfullsun", &v, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, v);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
  }
  ImGui::EndChild();
}
// ---- Page layout ----------------------------------------------------------------------

void draw_settings(LauncherModel *m, const LauncherTheme *th) {
  // A null-terminated array of panel ids, or null without a profile. Its order decides the order
  // of the extra panels in the loop below.
  const char *const *list = m->profile ? m->profile->settings_panels : nullptr;
  const float gap = th->gap_m;
  // Two columns when the widest row the panels drew on the last frame fits one (before the
  // first frame, the widest display row there is); so a game with few, short rows gets both
  // columns at the smallest window and no control falls below the page's fold.
  // Only for a game that lists its own keys (the others keep the display row's measure).
  const float widest = g_settings_row_need > 0 && m->fixed_key_count > 0
                           ? g_settings_row_need
                           : ImGui::CalcTextSize("Affine background smoothing").x + 150;
  // Cleared after the last frame's value has been read and before any panel draws, so that this
  // frame's rows can build up a new maximum. Without the reset, a row that is no longer shown
  // would keep the page in one column.
  g_settings_row_need = 0;
  const float need = widest + 3 * gap;
  const float avail = ImGui::GetContentRegionAvail().x;
  // For example, 1000 available with a gap of 16 gives halves of 492. A widest row of 400 needs
  // 448 and gets two columns, while one of 460 needs 508 and gets a single column of 1000.
  const float half = (avail - gap) / 2;
  g_settings_two_col = need <= half;
  const float col = g_settings_two_col ? half : avail;
  const LauncherPanelEntry *video = Present(m, list, "video"), *audio = Present(m, list, "audio"),
                           *hot = Present(m, list, "hotkeys");
  const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
  // Every placement below is computed from this starting point, because the columns are positioned
  // by hand and not by the normal flow.
  const ImVec2 origin = ImGui::GetCursorPos();
  float video_bottom = origin.y, right_bottom = origin.y;
  float right_x = origin.x;
  // Turns the last item's bottom edge from screen coordinates into the ones SetCursorPos uses: an
  // edge at 700 in a window at 100 scrolled by 50 gives 650. It must be called directly after
  // EndChild, while that child is still the last item.
  auto bottom_of_last = [] { return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY(); };
  if (video) {
    const bool grow = !g_settings_two_col || launcher_ui::video_offers_any(m);
    // A height of 0 with AutoResizeY follows the content. In two columns, a video panel with
    // nothing to offer gets a fixed 240 instead.
    BeginLayoutChild("set_l", ImVec2(col, grow ? 0 : 240), grow ? ImGuiChildFlags_AutoResizeY : 0);
    video->draw(m, th);
    ImGui::EndChild();
    video_bottom = bottom_of_last();
  }
  bool right = false;
  if (audio) {
    // Without a video panel the audio panel simply starts at the origin, and right_x stays at the
    // left edge for the panels stacked beneath it.
    if (video) {
      if (g_settings_two_col) {
        right_x = origin.x + col + gap;
        ImGui::SetCursorPos(ImVec2(right_x, origin.y));
      } else {
        ImGui::SetCursorPos(ImVec2(origin.x, video_bottom + gap));
      }
    }
    const bool grow = !g_settings_two_col || launcher_ui::audio_offers_any(m);
    BeginLayoutChild("set_r", ImVec2(col, grow ? 0 : 240), grow ? ImGuiChildFlags_AutoResizeY : 0);
    audio->draw(m, th);
    ImGui::EndChild();
    right_bottom = bottom_of_last();
    right = true;
  }
  bool extra = false, hot_drawn = false;
  // Places the remaining panels in profile order, stacked under the audio panel when there is one.
  for (const char *const *it = list; it && *it; ++it) {
    const char *id = *it;
    if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
    const bool is_hot = !std::strcmp(id, "hotkeys");
    // Only psx has its hotkeys stacked here with the others; for the rest they are drawn across
    // the page at the end.
    if (is_hot && !psx) continue;
    const LauncherPanelEntry *row = Present(m, list, id);
    // Besides the hotkeys, only panels registered for slot 1 belong on this page.
    if (!row || (row->slot != 1 && !is_hot)) continue;
    if (right) {
      char name[64];
      // Each child needs a name of its own. The precision keeps the result within the buffer: 6
      // characters of prefix, up to 47 of id and the terminator make 54 of 64 bytes.
      std::snprintf(name, sizeof name, "set_r_%.47s", id);
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
      BeginLayoutChild(name, ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
      row->draw(m, th);
      ImGui::EndChild();
      // Moves the stacking point down so the next panel starts below this one.
      right_bottom = bottom_of_last();
    } else {
      row->draw(m, th);
    }
    hot_drawn = hot_drawn || is_hot;
    extra = true;
  }
  // Returns to the left edge below the taller column. Bottoms at 620 and 480 with a gap of 16 put
  // the cursor at 636.
  if (right || extra || video) ImGui::SetCursorPos(ImVec2(origin.x, std::max(video_bottom, right_bottom) + gap));
  // hot_drawn prevents a second copy when the loop has already placed the hotkeys panel. Drawn
  // last, it can measure the height left on the page and fit its key list into it.
  if (hot && !hot_drawn) hot->draw(m, th);
  else ImGui::Dummy(ImVec2(0, 0));  // the page's extent ends at the cursor
}

}  // namespace lui
