// Shared pieces of the launcher's Dear ImGui front end, used by the page files of this
// directory: the theme and textures, the shared widgets, the file pickers, the window
// frame's helpers and the entry points of every page, panel and dialog group.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"

namespace lui {

inline const char *T(const char *s) { return launcher_i18n_text(s); }

// ---- Front-end state ------------------------------------------------------------------

extern const LauncherTheme *g_th;
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_cart[5];
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;
// The transfer-pak slot whose dialog opens next (-1 none); set by the dashboard tiles.
extern int g_tpak_open_req;

ImU32 Col(const LauncherRgba &c, float alpha_mul = 1.0f);
ImVec4 V4(const LauncherRgba &c);
bool TextureUsable(const LauncherTexture &t);
ImTextureID TexId(const LauncherTexture &t);

// ---- Shared widgets -------------------------------------------------------------------

struct SettingsChoice {
  int32_t value;
  const char *label;
};
inline constexpr SettingsChoice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
inline constexpr SettingsChoice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
inline constexpr SettingsChoice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"},
                                                      {4, "4 frames"}};

void eyebrow(const char *text);
void state_mark(bool ok, const LauncherTheme *th);
float ImGuiTextWidth(const char *text);
const char *elide_left(const char *text, float max_width, char *out, size_t out_size);
void image_fit_centered(const LauncherTexture &t, float max_w, float max_h, float avail_w);
void settings_row_label(const char *label, const LauncherTheme *th, float w);
// The widest row drawn by settings_row_label since the settings page last looked (label and
// control together), which the page's column rule reads; 0 before any row.
extern float g_settings_row_need;
// A label and a combo of `choices`; returns the value picked this frame, else `current`.
// A current value that no choice has shows `other_preview`.
int settings_combo_row(const char *label, const LauncherTheme *th, const char *combo_id,
                       const SettingsChoice *choices, int count, int current, const char *other_preview = "");
bool settings_button_row(const char *label, const LauncherTheme *th, const char *id, const char *value,
                         float w = 150);
bool settings_check_row(const char *label, const LauncherTheme *th, const char *id, bool value);
const char *MediaNoun(const LauncherModel *m);
// The neon call-to-action button of the footer (PLAY and its kin).
bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon);
// A layout region without its own background (the panels inside draw theirs).
bool BeginLayoutChild(const char *id, const ImVec2 &size, ImGuiChildFlags child_flags = 0,
                      ImGuiWindowFlags window_flags = 0);
// A tooltip wrapped at `wrap` pixels over the last item, after the normal hover delay
// (`delay`) or at once.
void WrappedTooltip(const char *text, float wrap, bool delay, bool when_disabled = false);
// A tooltip of several lines (an empty entry is an empty line).
void LinesTooltip(std::initializer_list<const char *> lines, bool delay = true, bool when_disabled = false);
// A modal popup driven by a request flag: opened (centred on the main viewport) on the
// frame its request holds, closed on any frame the request is found clear.
bool BeginFlagModal(const char *name, bool requested, ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize);

// ---- File pickers and built-in browser ------------------------------------------------

// Routes an event that arrives while a capture (binding, hotkey or camera) is active to it
// instead of to ImGui.
void RouteCaptureEvent(LauncherModel *m, const union SDL_Event &ev);

bool IsRegularFile(const char *p);
bool IsDirectory(const char *p);
// Whether the save row shows a battery save at `path`: a regular file is there.
bool SaveFileExists(const char *path);

enum BuiltinPickerKind { kPickGame = 0, kPickBios = 1, kPickToolchain = 2, kPickDisc = 3 };

struct BuiltinRomPicker {
  bool open = false;
  bool inline_mode = false;
  bool focus_selection = false;
  int kind = kPickGame;
  char title[96] = "Select game file";
  char directory[1024] = "";
  char selection[1024] = "";
  char error[256] = "";
  std::vector<std::string> patterns;
  std::string filter_description;
};
extern BuiltinRomPicker g_picker;
extern int g_disc_slot_target;

bool builtin_picker_matches(const char *path);
void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *description, bool inline_mode);
void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme *th, bool in_popup);
// A text link that opens a web page in the system browser through SDL (http and https
// addresses only; others are never opened); the address is its tooltip.
void setup_url_link(const char *label, const char *url);

// ---- Panel registry -------------------------------------------------------------------

// The registry row of `id` when `list` (a profile's panel list) names it and the row is
// available for the model; null otherwise.
const LauncherPanelEntry *Present(const LauncherModel *m, const char *const *list, const char *id);

// ---- Style and fonts ------------------------------------------------------------------

// The theme's colours and sizes on ImGui's style, and the fonts the pages are laid out for
// (Lato for Latin text, with the Japanese, symbol and emoji fonts merged when their paths
// name files); the frame loop calls both, a test drawing pages without a window may too.
void ApplyStyle(const LauncherTheme *th);
void BuildFonts(const LauncherTheme *th, float scale, const std::string paths[4]);

// ---- Pages, panels and dialog groups --------------------------------------------------

// The whole launcher window for one frame (header, the current view's page, footer and
// every dialog group), `width` x `height` logical pixels.
void draw_ui(LauncherModel *m, const LauncherTheme *th, int width, int height);
// Disc verdict and checklist of a disc profile, `width` wide (dashboard game panel and the
// setup wizard's media step).
void draw_verdict_block(LauncherModel *m, const LauncherTheme *th, float width);

// Home page (page_home.cpp): its panels, their availability tests and the page layout
// (one column below 820 pixels of `width`, two from there).
void panel_game_draw(LauncherModel *m, const LauncherTheme *th);
void panel_controller_draw(LauncherModel *m, const LauncherTheme *th);
void panel_identity_draw(LauncherModel *m, const LauncherTheme *th);
void panel_save_draw(LauncherModel *m, const LauncherTheme *th);
void panel_tpak_draw(LauncherModel *m, const LauncherTheme *th);
bool avail_identity(const LauncherModel *m);
bool avail_save(const LauncherModel *m);
bool avail_tpak(const LauncherModel *m);
void draw_home(LauncherModel *m, const LauncherTheme *th, int width);
// Settings page (page_settings.cpp): its panels, their availability tests and the page layout.
void panel_video_draw(LauncherModel *m, const LauncherTheme *th);
void panel_audio_draw(LauncherModel *m, const LauncherTheme *th);
void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *th);
void panel_input_draw(LauncherModel *m, const LauncherTheme *th);
void panel_system_draw(LauncherModel *m, const LauncherTheme *th);
void panel_solar_draw(LauncherModel *m, const LauncherTheme *th);
bool avail_input(const LauncherModel *m);
bool avail_system(const LauncherModel *m);
bool avail_solar(const LauncherModel *m);
void draw_settings(LauncherModel *m, const LauncherTheme *th);
// Controller configuration view and page (page_controller.cpp).
void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *th);
void draw_controller_config_view(LauncherModel *m, const LauncherTheme *th);
void draw_controller_page(LauncherModel *m, const LauncherTheme *th);
// Items of an open input-source combo for player index 0..7.
void draw_source_selectables(LauncherModel *m, int player);
// Mods page (page_mods.cpp).
void mod_note_error(LauncherModel *m);
void set_all_mod_features(LauncherModel *m, bool enabled);
void draw_linkified_mod_author(const char *authors, const VantorLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme *th);
void draw_mod_feature_diagnostics(const VantorLauncherCModsProvider *p, const LauncherTheme *th,
                                  const VantorLauncherCModFeature &f);
void draw_mod_feature_option(LauncherModel *m, const VantorLauncherCModFeature &f, const VantorLauncherCModOption &o);
bool draw_mod_text_option(const VantorLauncherCModOption &o, char *out, size_t out_size);
bool draw_mod_integer_option(const VantorLauncherCModOption &o, char *out, size_t out_size);
void draw_mods(LauncherModel *m, const LauncherTheme *th);
// Netplay pages (pages_netplay.cpp): the lobby browser, the mode and sign-in pages and the
// netplay dialogs.
void draw_lobby_browser(LauncherModel *m, const LauncherTheme *th);
void draw_netplay_mode(LauncherModel *m, const LauncherTheme *th);
void draw_sign_in(LauncherModel *m, const LauncherTheme *th);
void draw_netplay_dialogs(LauncherModel *m, const LauncherTheme *th);
// The footers of the lobby browser and the in-lobby page: true when the view's footer was
// drawn here (the window's own footer then stops).
bool draw_netplay_footer(LauncherModel *m, const LauncherTheme *th, float left, float right, float row_top);
// The header's player-name button on the lobby browser and the mode page.
void draw_netplay_name_button(LauncherModel *m, const LauncherTheme *th, float right, float top);
// In-lobby page (page_lobby.cpp) and its dialogs.
void draw_lobby(LauncherModel *m, const LauncherTheme *th);
void draw_lobby_dialogs(LauncherModel *m, const LauncherTheme *th);
// The host's match settings were read from the netplay layer (the window clears it when it
// enters or leaves the lobby page and when it opens the Lobby Settings dialog).
extern bool g_lobby_settings_synced;
// In-lobby sync of the window: moves between the lobby browser and the lobby page as the
// netplay layer reports lobby membership (page_lobby.cpp).
void lobby_page_sync(LauncherModel *m);
// Widgets the netplay pages share (netplay_widgets.cpp).
void np_draw_country_flag(const LauncherTheme *th, const char *code);
void np_player_menu(LauncherModel *m, const LauncherTheme *th, const char *account_id, const char *name,
                    const char *message_ref);
void np_copyable_readonly_input(const char *id, char *text, size_t capacity, const LauncherTheme *th);
void draw_chat_panel(LauncherModel *m, const LauncherTheme *th, const ChatPanelIo *io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, int *last_sequence, uint8_t *refocus);
bool np_mode_card(const LauncherTheme *th, const char *id, const char *title, const char *description, float width,
                  bool selected);
// Assist tools and credits pages (pages_assist.cpp).
void draw_assist(LauncherModel *m, const LauncherTheme *th);
void draw_credits(LauncherModel *m, const LauncherTheme *th);
// Setup wizard, progress modal and the BIOS, FMV, build and transfer pak dialogs (dialogs_setup.cpp).
void draw_setup_dialogs(LauncherModel *m, const LauncherTheme *th);
// Transfer pak dialog request: a port index asks the dialog to open for that port (-1 none);
// the open dialog's port.
extern int g_tpak_modal_slot;

}  // namespace lui
