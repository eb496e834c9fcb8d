// The launcher's setup wizard, progress modal and the BIOS, FMV, build and transfer pak dialogs.
//
// Sections:
//   Links, file patterns and shared widgets
//   Setup wizard: toolchain step
//   Setup wizard: media step
//   The two modals
//   Confirmation dialogs
//   Transfer pak dialog
//   Entry point
#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_disc.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/ui/launcher_ui_setup.h"

namespace lui {

// Draws the setup wizard, its progress window and the BIOS, FMV and transfer pak dialogs as ImGui
// modals, rebuilt on each frame from LauncherModel. draw_setup_dialogs is the entry: it polls the
// running job, shows either progress or the wizard, then gives the other dialogs their turn.
// Buttons hand their work to launcher_model functions, and flags in the model decide what the next
// frame shows. The wizard shows the toolchain step before the media step, and gives its place to
// an inline file picker while one is open. The transfer pak dialog has no open flag in the model,
// so its port is kept in g_tpak_modal_slot between frames, with -1 for none.
int g_tpak_modal_slot = -1;

namespace {

using launcher_ui::kSetupGba;
using launcher_ui::kSetupPlayStation;
using launcher_ui::kSetupSnes;

// ---- Links, file patterns and shared widgets ------------------------------------------

// Web pages behind the wizard's links.
const char kToolchainProjectUrl[] = "https://github.com/Brightforge/varnet-toolchains";
const char kToolchainReleasesUrl[] = "https://github.com/Brightforge/varnet-toolchains/releases";
const char kRedumperUrl[] = "https://github.com/superg/redumper";

// Count finds the length of these lists by their null terminator, so a new entry has to go before
// it.
const char *const kZipPatterns[] = {"*.zip", nullptr};
const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", nullptr};
const char *const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car", nullptr};
const char *const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*", nullptr};
const char *const kBiosPatterns[] = {"*.bin", "*.rom", nullptr};

// ImGui identifies a popup by this text, so the open test, OpenPopup and BeginPopupModal must use
// the same constant.
const char kWizardTitle[] = "First-run setup";
const char kProgressTitle[] = "Setup progress";
// UTF-8 bytes of an em dash, shown in place of a version that is not known.
const char kDash[] = "\xE2\x80\x94";

// The terminator itself is not counted, so kZipPatterns gives 1. A list without one would be read
// past its end.
int Count(const char *const *list) {
  int n = 0;
  while (list[n]) ++n;
  return n;
}

// ImGui adds its item spacing after the dummy as well, so the visible gap is larger than h. The
// progress modal allows for that in its height calculation.
void Gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Text wrapped at the content region's right edge (wrap_w 0) or `wrap_w` pixels from the
// cursor, in a theme colour.
void Wrapped(const LauncherRgba &c, const char *text, float wrap_w = 0.0f) {
  ImGui::PushStyleColor(ImGuiCol_Text, V4(c));
  // ImGui expects a window-local x position, not a width, hence the cursor offset. Passing 0 makes
  // it wrap at the edge of the content region.
  ImGui::PushTextWrapPos(wrap_w > 0 ? ImGui::GetCursorPosX() + wrap_w : 0.0f);
  // The text is printed without format handling, so a percent sign in a path or a status message
  // stays literal.
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The separate declaration carries the format attribute, which lets the compiler check literal
// formats against their arguments.
void WrappedF(const LauncherRgba &c, const char *fmt, ...) IM_FMTARGS(2);
void WrappedF(const LauncherRgba &c, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text longer than 1023 bytes is cut, still terminated. A translated format must keep the same
  // conversions in the same order as the English one.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Wrapped(c, buf);
}

void TooltipWhenDisabled(bool disabled, const char *text) {
  // The test applies to the last item drawn, so the call has to follow its button directly.
  // Disabled items report no hover unless AllowWhenDisabled is given, and these tips are meant for
  // exactly that state.
  if (disabled && text && *text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text);
}

// "OK" (green) or "Needed" (amber) at the start of a status row.
void RowState(bool ok, const LauncherTheme *th) {
  // Lowers the text to the baseline of the framed button that shares the row.
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(ok ? th->green : th->amber), "%s", T(ok ? "OK" : "Needed"));
  // The cursor stays on the row. A status row is built in order: RowState, RowPath, AlignRight,
  // then the button.
  ImGui::SameLine();
}

// The path of a status row, shortened from the left to `w`, or a placeholder.
void RowPath(const char *path, const char *placeholder, float w, const LauncherTheme *th) {
  char fitted[600];
  const bool has = path && *path;
  // The placeholder goes through the same shortening, so a long translation cannot push the button
  // out of the row.
  elide_left(has ? path : placeholder, w, fitted, sizeof fitted);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(has ? th->text : th->secondary_text), "%s", fitted);
  // The tooltip appears only when shortening changed the text, because otherwise the full path is
  // already visible.
  if (has && std::strcmp(fitted, path) != 0 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  ImGui::SameLine();
}

// Moves the cursor so that a widget `w` wide ends at the content region's right edge.
void AlignRight(float w) {
  const float x = ImGui::GetWindowContentRegionMax().x - w;
  // The cursor is moved to the right only. If the row is already too full, the button follows the
  // text instead of being drawn over it.
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

// Null and empty titles both read "this game", so the sentences that insert the title stay
// complete.
const char *Title(const LauncherModel *m) { return (m->title && *m->title) ? m->title : "this game"; }

// The last job's message (green) and the preparation status (amber) under a wizard step,
// then the gap above the step's buttons.
void DrawJobMessages(const LauncherModel *m, const LauncherTheme *th) {
  if (m->job_message[0]) {
    Gap(8);
    Wrapped(th->green, m->job_message);
  }
  if (m->prepare_status[0]) {
    Gap(6);
    Wrapped(th->amber, m->prepare_status);
  }
  Gap(14);
}

// ---- Setup wizard: toolchain step -----------------------------------------------------

// Returns true when a job was started (the wizard then gives way to the progress modal).
bool DrawToolchainStep(LauncherModel *m, const LauncherTheme *th) {
  // The same step serves first installation and updating. Update mode needs a usable toolchain, a
  // newer one available, and no skip chosen for this session.
  const bool update_mode = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
  ImGui::TextColored(V4(th->accent), "%s", T(update_mode ? "Toolchain update" : "Build tools"));
  if (update_mode)
    WrappedF(th->secondary_text,
             T("%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install for "
               "this session, or install from an offline zip."),
             Title(m));
  else
    WrappedF(th->secondary_text,
             T("%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), or "
               "provide a matching zip for offline setup."),
             Title(m));
  Gap(12);
  ImGui::TextUnformatted(T("1. Portable toolchain"));
  Wrapped(th->secondary_text,
          T("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
            "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
            "asset from the repo below)."));
  const char *inst = m->toolchain_installed_version, *latest = m->toolchain_latest_version;
  // On a first installation with neither version known the line is left out, as it would show two
  // dashes.
  if (update_mode || inst[0] || latest[0]) {
    Gap(4);
    ImGui::TextColored(V4(update_mode ? th->amber : th->green), T("Installed: %s   Latest: %s"),
                       inst[0] ? inst : kDash, latest[0] ? latest : kDash);
  }
  Gap(4);
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Source / manual download:"));
  ImGui::SameLine();
  setup_url_link("Brightforge/varnet-toolchains", kToolchainProjectUrl);
  Gap(6);
  // The model stores an int flag while ImGui edits a bool, so a local copy is used and written
  // back only when the checkbox changes.
  bool download = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(T(update_mode ? "Download toolchain update##tc" : "Download latest portable toolchain##tc"),
                      &download)) {
    m->toolchain_auto_download = download ? 1 : 0;
    // Choosing the download discards an earlier status text, which could concern the zip path no
    // longer in use.
    if (download) m->prepare_status[0] = '\0';
  }
  // Reads the flag after the checkbox has updated it, so the zip section appears or disappears in
  // the same frame.
  if (!m->toolchain_auto_download) {
    Gap(8);
    ImGui::TextUnformatted(T("Toolchain zip"));
    Wrapped(th->secondary_text, T("Select a cmake-clang-v1-*.zip from Brightforge/varnet-toolchains releases."));
    setup_url_link("Open varnet-toolchains releases", kToolchainReleasesUrl);
    Gap(4);
    RowState(m->toolchain_zip_path[0] != '\0', th);
    RowPath(m->toolchain_zip_path, T("(none selected)"), 320, th);
    AlignRight(128);
    if (ImGui::Button(T("Browse zip\xE2\x80\xA6##tc"), ImVec2(128, 32)))
      request_file_picker(m, kPickToolchain, "Select cmake-clang-v1 toolchain zip", kZipPatterns, Count(kZipPatterns),
                          "Toolchain zip archives", true);
  }
  DrawJobMessages(m, th);
  bool started = false;
  // Asked after the checkbox and zip row are drawn, so the button reflects a change made in this
  // frame.
  const bool can = launcher_model_can_advance_toolchain(m);
  ImGui::BeginDisabled(!can);
  if (ImGui::Button(T(update_mode ? "Update##tc_next" : "Next##tc_next"), ImVec2(140, 34))) {
    launcher_model_start_ensure_toolchain(m);
    // Pressing the button is not proof of a start. The wizard gives way only if the call left a
    // job running; otherwise it stays open and can show a message.
    started = m->setup_job_running != 0;
  }
  ImGui::EndDisabled();
  TooltipWhenDisabled(!can, T("Enable automatic download or select a toolchain zip"));
  if (update_mode) {
    ImGui::SameLine();
    if (ImGui::Button(T("Skip for now##tc_skip"), ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Keep the installed toolchain for this session."));
  }
  ImGui::SameLine();
  // This only records the result in the model; the rest of the frame is still drawn normally.
  if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->launcher_result = LAUNCHER_RESULT_QUIT;
  return started;
}

// ---- Setup wizard: media step ---------------------------------------------------------

void DrawMediaHeading(LauncherModel *m, const LauncherTheme *th, int kind, bool confirm_only, bool regen) {
  const char *noun = MediaNoun(m);
  const bool bios = m->bios_required != 0;
  char heading[128];
  // Three headings are possible, tested in this order: a rebuild for another BIOS, a first setup,
  // and a confirmation of files for a build that already exists.
  if (regen) {
    ImGui::TextColored(V4(th->accent), "%s", T("Rebuild required for this BIOS"));
    WrappedF(th->secondary_text,
             T("%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
               "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now."),
             Title(m));
    return;
  }
  if (!confirm_only) {
    ImGui::TextColored(V4(th->accent), "%s", T("Setup required"));
    const char *playable =
        "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).";
    const char *fmt = playable;
    // Each format chosen in this chain takes the game title and then the media noun, which lets a
    // single call below print whichever one was picked. A new format must keep that order.
    if (kind == kSetupPlayStation) fmt = bios ? "%s needs a %s to launch. You must legally own the dumps." : playable;
    else if (kind == kSetupGba)
      fmt = bios ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                   "(you must legally own these dumps)."
                 : playable;
    else if (kind == kSetupSnes)
      fmt = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally own "
            "this dump).";
    else if (bios)
      fmt = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
            "these dumps).";
    WrappedF(th->secondary_text, T(fmt), Title(m), noun);
    return;
  }
  // The noun is ignored by neither variant: both formats hold one %s. Here the format is
  // translated first and the noun inserted afterwards.
  std::snprintf(heading, sizeof heading, T(bios ? "Confirm BIOS and %s" : "Confirm %s"), noun);
  ImGui::TextColored(V4(th->accent), "%s", heading);
  // The argument differs between these branches: the PlayStation text inserts the game title,
  // while the other two insert the media noun.
  if (kind == kSetupPlayStation && bios)
    WrappedF(th->secondary_text,
             T("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style .cue "
               "with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from settings."),
             Title(m));
  else if (bios)
    WrappedF(th->secondary_text,
             T("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous picks "
               "were cleared from settings."),
             noun);
  else
    WrappedF(th->secondary_text,
             T("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was cleared "
               "from settings."),
             noun);
}

void DrawBiosBlock(LauncherModel *m, const LauncherTheme *th, int kind) {
  const bool psx = kind == kSetupPlayStation, gba = kind == kSetupGba;
  ImGui::TextUnformatted(T(gba ? "1. GBA BIOS (required)" : psx ? "1. PlayStation BIOS (optional)" : "1. BIOS"));
  Wrapped(th->secondary_text,
          T(gba ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game "
                  "Boy Advance). Setup packages do not ship a redistributable GBA BIOS."
                : psx ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                      : "Browse for a BIOS image required by this console."));
  const char *path = m->settings.bios_path;
  RowState(m->bios_ok != 0, th);
  // On PlayStation an empty path is a valid choice, the bundled OpenBIOS, so its name is shown
  // instead of "(none selected)". The SameLine keeps the row open as RowPath would.
  if (!path[0] && psx) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", "OpenBIOS");
    ImGui::SameLine();
  } else {
    RowPath(path, T("(none selected)"), 300, th);
  }
  // PlayStation has two buttons on this row, so both widths and the spacing between them are
  // reserved. With a spacing of 8 that is 120 + 128 + 8 = 256.
  AlignRight(psx ? 120 + 128 + ImGui::GetStyle().ItemSpacing.x : 120);
  if (ImGui::Button(T("Browse BIOS##setup"), ImVec2(120, 32)))
    request_file_picker(m, kPickBios,
                        gba   ? "Select GBA BIOS (gba_bios.bin)"
                        : psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                              : "Select BIOS file",
                        kBiosPatterns, Count(kBiosPatterns), "BIOS image (.bin .rom)", true);
  if (psx) {
    ImGui::SameLine();
    // Stored before the button because pressing it can change the path. The disabled state and the
    // tooltip then agree for the whole frame.
    const bool openbios = !path[0];
    ImGui::BeginDisabled(openbios);
    // An empty path is the request for OpenBIOS; the rebuild and play dialogs use the same
    // convention.
    if (ImGui::Button(T("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", T(openbios ? "OpenBIOS is already selected." : "Switch to bundled OpenBIOS (no rebuild)."));
  }
  if (m->bios_status[0])
    Wrapped((m->bios_status_warning || m->bios_needs_rebuild) ? th->amber : th->secondary_text, m->bios_status);
  Gap(12);
}

// Returns a new string, so callers keep it in a local variable for as long as they use its
// c_str().
std::string RedumperNote(const char *lead, const char *tail) {
  return std::string(lead) + kRedumperUrl + tail;
}

void DrawSingleMedia(LauncherModel *m, const LauncherTheme *th, int kind, const char *num) {
  const char *noun = MediaNoun(m);
  const bool psx = kind == kSetupPlayStation;
  // The step number is passed in because the BIOS block, when present, takes number 1 and moves
  // the media to 2.
  ImGui::Text(T("%s. %s image"), num, noun);
  if (kind == kSetupGba) {
    Wrapped(th->secondary_text, T("Select your verified Game Boy Advance ROM (.gba)."));
  } else if (psx) {
    const std::string note = RedumperNote(
        "NOTE: psxvantor games require a .cue + .bin dump of the disc, or an official re-release image (.car, e.g. "
        "from the Velmora). Note the number of tracks required by this project; multitrack discs are often "
        "Redump-formatted dumps. You can generate your own from the original disc with redumper (",
        "). You cannot convert a single-track .bin or .iso to multitrack.");
    Wrapped(th->secondary_text, note.c_str());
    setup_url_link("Open redumper", kRedumperUrl);
  } else if (kind == kSetupSnes) {
    Wrapped(th->secondary_text, T("Select your Super Nintendo ROM (.sfc / .smc)."));
  } else {
    Wrapped(th->secondary_text, T("Select your game ROM file."));
  }
  RowState(launcher_ui::setup_media_ok(m), th);
  // A path is shown only for a loaded image. A leftover rom_path without one falls back to the
  // placeholder.
  RowPath(m->rom_loaded ? m->rom_path : "", T("(none selected)"), 360, th);
  AlignRight(128);
  char label[96], title[96];
  // ImGui hides the part after ## but still hashes it, which separates this button from others
  // with the same visible text.
  std::snprintf(label, sizeof label, "%s %s##setup", T("Browse"), noun);
  if (ImGui::Button(label, ImVec2(128, 32))) {
    std::snprintf(title, sizeof title, psx ? "Select %s (.cue/.bin/.car)" : "Select %s", noun);
    const LauncherSystemProfile *p = m->profile;
    // A console without listed patterns passes a null list with a zero count, so the three
    // arguments have to be chosen by the same test.
    const bool pats = p && p->rom_pattern_count > 0;
    request_file_picker(m, kPickGame, title, pats ? p->rom_patterns : nullptr, pats ? p->rom_pattern_count : 0,
                        pats ? p->rom_pattern_desc : nullptr, true);
  }
  if (m->profile && m->profile->disc_based) {
    Gap(6);
    draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  }
  if (psx && m->rom_loaded) {
    // A null extension means the picked file is not a track image and needs no warning. The notice
    // is advice and blocks nothing.
    if (const char *ext = launcher_ui::setup_track_image_extension(m->rom_path)) {
      char warn[256];
      std::snprintf(warn, sizeof warn,
                    T("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                      "are handled correctly."),
                    ext);
      Wrapped(th->amber, warn);
    }
  }
}

void DrawDiscSet(LauncherModel *m, const LauncherTheme *th, const char *num, int count) {
  // Taken once at the top, so the counter and the search button use the same number even if a disc
  // is located during this frame.
  const int ready = launcher_model_discs_ready_count(m);
  ImGui::Text(T("%s. Disc images (%d)"), num, count);
  ImGui::SameLine();
  ImGui::TextColored(V4(ready >= count ? th->green : th->amber), T("%d of %d located"), ready, count);
  ImGui::SameLine();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(V4(th->secondary_text), "(?)");
  if (ImGui::IsItemHovered()) {
    const std::string help = RedumperNote(
        "direridiz games require a .cue + .bin dump of the disc, or an official re-release image (.car, e.g. from "
        "the Velmora).\n\nA single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the "
        "usual source; you can make your own from the original disc with redumper (",
        ").\n\nAlways point Generate at the .cue when one exists.");
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(help.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  // One frame-height row per disc plus padding at top and bottom, since the child has no
  // scrollbar. With rows of 27 and a padding of 8, three discs need 3 * 27 + 2 * 8 = 97 pixels.
  const float list_h = count * ImGui::GetFrameHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
  if (ImGui::BeginChild("##setup_discs", ImVec2(0, list_h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar)) {
    for (int i = 0; i < count; ++i) {
      // The Browse buttons share one label, so the disc index is pushed to give each row its own
      // ImGui identity.
      ImGui::PushID(i);
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(V4(th->text), "%s", launcher_model_disc_label(m, i));
      // A fixed offset lines the paths up in a column whatever the length of the disc label.
      ImGui::SameLine(72);
      const float avail = ImGui::GetContentRegionAvail().x;
      if (launcher_model_disc_ready(m, i)) {
        const char *path = launcher_model_disc_path(m, i);
        char fitted[600];
        // 100 pixels are held back for the 88-pixel Browse button and the gap before it.
        elide_left(path, avail - 100, fitted, sizeof fitted);
        ImGui::TextUnformatted(fitted);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
      } else {
        // For a missing disc the expected file name is more helpful than a placeholder, so it is
        // tried first and may be null or empty.
        const char *suggested = launcher_model_disc_suggested_name(m, i);
        if (suggested && *suggested) {
          ImGui::TextColored(V4(th->secondary_text), "%s", suggested);
          if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Look for a file named:\n%s"), suggested);
        } else {
          ImGui::TextColored(V4(th->secondary_text), "%s", T("(not selected)"));
        }
      }
      ImGui::SameLine();
      AlignRight(88);
      if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
        char title[96];
        std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", launcher_model_disc_label(m, i));
        // The picker request carries no disc index, so the row is recorded in this global before
        // the request is made.
        g_disc_slot_target = i;
        request_file_picker(m, kPickDisc, title, kDiscPatterns, Count(kDiscPatterns),
                            "Disc image (.cue .bin .img .iso .car)", true);
      }
      ImGui::PopID();
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, which is why it stands outside
  // the if.
  ImGui::EndChild();
  // The search starts from a disc that is already located, so it needs at least one, and it has
  // nothing left to do once the set is complete.
  const bool find_off = ready == 0 || ready >= count;
  ImGui::BeginDisabled(find_off);
  if (ImGui::Button(T("Find other discs"), ImVec2(150, 28))) {
    const int found = launcher_model_autofill_sibling_discs(m);
    // The outcome goes into job_message, replacing the last job's text. DrawJobMessages prints it
    // further down in the wizard.
    if (found > 0)
      std::snprintf(m->job_message, sizeof m->job_message, T("Located %d more disc image(s)."), found);
    else
      copy_str(m->job_message, sizeof m->job_message,
               T("No sibling disc images found next to the one you picked -- browse for them."));
  }
  ImGui::EndDisabled();
  // Only the empty set gets an explanation. When the set is complete the button is disabled
  // without a tip.
  TooltipWhenDisabled(ready == 0, T("Pick one disc first, then this looks for the rest."));
}

// Returns true when a job was started.
bool DrawPrepareBlock(LauncherModel *m, const LauncherTheme *th, int kind) {
  const bool psx = kind == kSetupPlayStation;
  // Follows the numbering of the blocks above: BIOS and media take 1 and 2 when a BIOS is
  // required, otherwise media alone takes 1.
  const char *num = m->bios_required ? "3" : "2";
  Gap(12);
  if (m->prepare_step_title && *m->prepare_step_title)
    ImGui::Text("%s. %s", num, m->prepare_step_title);
  else
    ImGui::Text("%s. %s", num, T(psx ? "Generate from disc" : "Convert raw dump (optional)"));
  const char *desc = (m->prepare_description && *m->prepare_description)
                         ? m->prepare_description
                         : T(psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                   "with the local SDK, then verifies digests against the game identity. Always point "
                                   "Generate at the .cue when one exists."
                                 : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                   "here. Output is written next to the game.");
  Wrapped(th->secondary_text, desc);
  // The first match wins: the game's own label, then the rebuild wording if a rebuild follows and
  // its callback exists, then the console default.
  const char *label = (m->prepare_button_label && *m->prepare_button_label) ? m->prepare_button_label
                      : (m->rebuild_after_prepare && m->rebuild_callback) ? "Generate & rebuild\xE2\x80\xA6"
                      : psx                                               ? "Prepare disc\xE2\x80\xA6"
                                                                          : "Convert raw dump\xE2\x80\xA6";
  char id[160];
  std::snprintf(id, sizeof id, "%s##setup_prepare", T(label));
  // Two ways to get the input: the image chosen above when preparation needs verified media, or a
  // separate file dialog for a raw dump.
  if (m->prepare_needs_verified_media) {
    // A size label of "--" counts as no usable image, so being loaded and having a path is not
    // enough.
    const bool can = m->rom_loaded && m->rom_path[0] && std::strcmp(m->rom_size_label, "--") != 0;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(id, ImVec2(240, 32))) {
      char path[512];
      // The job receives a copy, so the path it is given stays the same even if m->rom_path is
      // rewritten during the call.
      copy_str(path, sizeof path, m->rom_path);
      launcher_model_start_prepare_disc(m, path);
    }
    ImGui::EndDisabled();
    if (!can) {
      char tip[96];
      std::snprintf(tip, sizeof tip, T("Select a verified %s first"), MediaNoun(m));
      TooltipWhenDisabled(true, tip);
    }
  } else if (ImGui::Button(id, ImVec2(240, 32))) {
    char path[512] = "";
    const int ok = psx ? launcher_pick_file("Select disc (.cue/.bin/.car)", kPsxDiscPrep, Count(kPsxDiscPrep),
                                            "PlayStation disc (.cue/.bin/.car)", path, sizeof path)
                       : launcher_pick_file("Select raw disc dump to convert", kDumpPatterns, Count(kDumpPatterns),
                                            "Disc dump", path, sizeof path);
    // Both a successful return and a non-empty path are needed. Cancelling the dialog leaves the
    // wizard unchanged.
    if (ok && path[0]) launcher_model_start_prepare_disc(m, path);
  }
  // The running flag is returned instead of the button state, so a start that failed keeps the
  // wizard open.
  return m->setup_job_running != 0;
}

// Returns true when a job was started.
bool DrawMediaStep(LauncherModel *m, const LauncherTheme *th) {
  const int kind = launcher_ui::setup_console_kind(m->console_name);
  const bool confirm_only = launcher_model_setup_media_confirm_only(m);
  const bool regen = launcher_model_setup_needs_bios_regen(m);
  // Preparation needs one of the two callbacks and is left out for a confirmation, where the build
  // already exists.
  const bool prepare_possible = (m->prepare_callback || m->prepare_progress_callback) && !confirm_only;
  DrawMediaHeading(m, th, kind, confirm_only, regen);
  Gap(10);
  if (m->bios_required) DrawBiosBlock(m, th, kind);
  const char *num = m->bios_required ? "2" : "1";
  const int count = launcher_model_disc_count(m);
  if (count < 2) DrawSingleMedia(m, th, kind, num);
  else DrawDiscSet(m, th, num, count);
  bool started = false;
  if (prepare_possible) started = DrawPrepareBlock(m, th, kind);
  // Once a job has started the buttons below are skipped, so setup cannot be finished or left from
  // this frame.
  if (started) return true;
  DrawJobMessages(m, th);
  if (m->toolchain_offered) {
    if (ImGui::Button(T("Back"), ImVec2(100, 34))) {
      // Going back reopens the toolchain step and also cancels a skipped update, so the update
      // offer can appear again. Both messages are cleared because they belong to the step being
      // left.
      m->toolchain_step_done = 0;
      m->toolchain_update_skipped = 0;
      m->prepare_status[0] = '\0';
      m->job_message[0] = '\0';
    }
    ImGui::SameLine();
  }
  // Tracks whether something precedes Quit on the row; without it a lone Quit would be placed
  // beside the last message or block.
  bool any_button = m->toolchain_offered != 0;
  // If preparation is possible, its own block already offers the rebuild, so this pair of buttons
  // is drawn only without it.
  if (regen && !prepare_possible) {
    const char *blocker = launcher_model_setup_bios_regen_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    if (ImGui::Button(T("Generate & rebuild"), ImVec2(220, 34))) launcher_model_setup_start_bios_regen(m);
    ImGui::EndDisabled();
    // The blocker text is null when the rebuild is allowed, so it must not reach T() in that case.
    TooltipWhenDisabled(blocker != nullptr, blocker ? T(blocker) : nullptr);
    ImGui::SameLine();
    if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Play now with the bundled OpenBIOS (no rebuild)."));
    any_button = true;
    if (m->setup_job_running) return true;
  } else if (m->setup_build_required) {
    // When a build is required there is no finish button: setup completes by itself as soon as the
    // conditions hold. The RESTART test stops the call from repeating on later frames once that
    // result is set.
    if (launcher_model_can_finish_setup(m) && m->launcher_result != LAUNCHER_RESULT_RESTART)
      launcher_model_finish_setup(m);
  } else {
    char label[96];
    if (confirm_only)
      std::snprintf(label, sizeof label, T(m->bios_required ? "Confirm BIOS and %s" : "Confirm %s"), MediaNoun(m));
    else
      std::snprintf(label, sizeof label, "%s", T("Continue to launcher"));
    // Appends the hidden ID part. The limit is the space left in the buffer minus the terminator,
    // as strncat counts added characters and not the total size.
    std::strncat(label, "##setup_finish", sizeof label - std::strlen(label) - 1);
    const bool can = launcher_model_can_finish_setup(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(label, ImVec2(220, 34))) launcher_model_finish_setup(m);
    ImGui::EndDisabled();
    if (!can) {
      // The function may build its text in this buffer, so the buffer has to live until the
      // tooltip call has finished.
      char tip[160];
      TooltipWhenDisabled(true, launcher_ui::setup_finish_blocker_text(m, tip, sizeof tip));
    }
    any_button = true;
  }
  if (any_button) ImGui::SameLine();
  if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->launcher_result = LAUNCHER_RESULT_QUIT;
  return false;
}

// ---- The two modals -------------------------------------------------------------------

float WrappedHeight(const char *text, void *user) {
  return ImGui::CalcTextSize(text, nullptr, false, *static_cast<float *>(user)).y;
}

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme *th) {
  // OpenPopup is called only while the popup is closed; repeating it on each frame would reopen
  // the popup again and again.
  if (!ImGui::IsPopupOpen(kProgressTitle)) ImGui::OpenPopup(kProgressTitle);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
  // EndPopup must be called only after a true result, so this early return goes without it.
  if (!ImGui::BeginPopupModal(kProgressTitle, nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
    return;
  const char *heading = m->job_title[0]                                       ? m->job_title
                        : (m->prepare_button_label && *m->prepare_button_label) ? m->prepare_button_label
                                                                                : T("Setup");
  ImGui::TextColored(V4(th->accent), "%s", heading);
  WrappedF(th->secondary_text, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."), Title(m));
  Gap(14);
  const char *message = m->job_message[0] ? m->job_message : T("Working\xE2\x80\xA6");
  // Not const because its address is handed to the measuring callback as an untyped pointer.
  float wrap_w = ImGui::GetContentRegionAvail().x;
  const float two_lines = 2 * ImGui::GetFontSize();
  // The message is cut to two lines. The extra pixel keeps rounding from rejecting text that fits
  // exactly.
  const std::string shown = launcher_ui::fit_text_height(message, two_lines + 1, WrappedHeight, &wrap_w);
  const float top = ImGui::GetCursorPosY();
  // The colour is decided from the full message, so a warning word that was cut off still turns
  // the text amber.
  Wrapped(launcher_ui::setup_message_is_warning(message) ? th->amber : th->accent, shown.c_str());
  const float used = ImGui::GetCursorPosY() - top;
  const float keep = two_lines + ImGui::GetStyle().ItemSpacing.y;
  // Pads a short message to two lines so the bar stays in place. With a font size of 16 and a
  // spacing of 4, one line uses 20 of 36; the dummy is 12 high and ImGui adds the last 4.
  if (used < keep) Gap(keep - used - ImGui::GetStyle().ItemSpacing.y);
  Gap(8);
  // A negative fraction means the progress is unknown, and the spinner value then drives the bar
  // instead.
  const float fraction = m->job_fraction >= 0.0f ? m->job_fraction : m->job_spinner;
  ImGui::ProgressBar(fraction, ImVec2(-1, 14), "");
  if (m->prepare_status[0]) {
    Gap(8);
    Wrapped(th->amber, m->prepare_status);
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme *th) {
  // An inline picker replaces the wizard's contents within the same modal, and the window is
  // widened from 640 to 720 while it is open.
  const bool browsing = g_picker.open && g_picker.inline_mode;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  const float w = std::max(520.0f, browsing ? 720.0f : 640.0f);
  if (!ImGui::IsPopupOpen(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(w, 0), ImGuiCond_Always);
  // Width is fixed and height follows the contents up to 92 percent of the viewport, so at a
  // height of 1000 the window stops at 920 and scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, 0.92f * vp->Size.y));
  if (!ImGui::BeginPopupModal(kWizardTitle, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize)) return;
  bool started = false;
  if (browsing) {
    draw_builtin_rom_picker_contents(m, th, false);
  } else if (m->toolchain_offered && !m->toolchain_step_done) {
    started = DrawToolchainStep(m, th);
  } else {
    started = DrawMediaStep(m, th);
  }
  // Besides a started job, this covers setup finished by a button in this frame and a job begun by
  // another route, such as the BIOS rebuild.
  if (started || !m->setup_wizard_open || m->setup_job_running) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  // Drawn after EndPopup so that the progress popup is opened at the outer level, the same as on
  // later frames, and follows the wizard without an empty frame.
  if (started && m->setup_job_running) draw_setup_progress_modal(m, th);
}

// ---- Confirmation dialogs -------------------------------------------------------------

// The body the two BIOS dialogs share: the explanation, the chosen BIOS (or the OpenBIOS
// line), the BIOS status and the button row. Returns the button pressed: 0 none,
// 1 "Generate & rebuild…", 2 "Use OpenBIOS", 3 "Cancel".
int BiosDialogBody(const LauncherModel *m, const LauncherTheme *th, const char *intro, float wrap, const char *label,
                   const char *path, const char *openbios_line, const char *blocker) {
  Wrapped(th->text, T(intro), wrap);
  Gap(8);
  // An empty path selects the OpenBIOS line. Otherwise the path continues beside its label, and
  // the label's width is taken off the wrap width.
  if (path[0]) {
    ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
    ImGui::SameLine();
    Wrapped(th->text, path, wrap - ImGui::CalcTextSize(T(label)).x);
  } else {
    ImGui::TextUnformatted(T(openbios_line));
  }
  if (m->bios_status[0]) {
    Gap(6);
    Wrapped(th->amber, m->bios_status, wrap);
  }
  Gap(12);
  // The body reports the button and leaves the model alone, because the two dialogs react to the
  // same press with different functions.
  int pressed = 0;
  ImGui::BeginDisabled(blocker != nullptr);
  if (ImGui::Button(T("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32))) pressed = 1;
  ImGui::EndDisabled();
  TooltipWhenDisabled(blocker != nullptr, blocker ? T(blocker) : nullptr);
  ImGui::SameLine();
  if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) pressed = 2;
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) pressed = 3;
  return pressed;
}

void DrawBiosDialogs(LauncherModel *m, const LauncherTheme *th) {
  // Both dialogs offer the same rebuild, so one reason text disables the button in either of them.
  const char *blocker = launcher_ui::bios_generate_blocker(m);
  if (BeginFlagModal("Switch BIOS?", m->bios_confirm_open != 0)) {
    const int pressed = BiosDialogBody(
        m, th,
        "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
        "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this "
        "\xE2\x80\x94 use Use OpenBIOS instead.",
        420, "Selected:", m->bios_candidate_path, "Selected: OpenBIOS", blocker);
    if (pressed == 1) {
      launcher_model_bios_confirm_accept(m);
    } else if (pressed == 2) {
      // The pending switch is cancelled first, so the cancellation cannot act on whatever the
      // following request for OpenBIOS sets.
      launcher_model_bios_confirm_cancel(m);
      launcher_model_request_bios_path(m, "");
    } else if (pressed == 3) {
      launcher_model_bios_confirm_cancel(m);
    }
    // The model's flag decides, not the button. If the called function leaves the flag set, the
    // dialog stays open.
    if (!m->bios_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (BeginFlagModal("BIOS not ready to Play", m->bios_play_prompt_open != 0)) {
    const int pressed = BiosDialogBody(
        m, th,
        "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
        "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
        440, "Current selection:", m->settings.bios_path, "Current selection: OpenBIOS", blocker);
    // This prompt concerns the BIOS already stored in the settings, while the dialog above shows a
    // candidate that is not yet selected.
    if (pressed == 1) launcher_model_bios_play_generate(m);
    else if (pressed == 2) launcher_model_bios_play_use_openbios(m);
    else if (pressed == 3) launcher_model_bios_play_cancel(m);
    if (!m->bios_play_prompt_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

void DrawBuildDialogs(LauncherModel *m, const LauncherTheme *th) {
  if (BeginFlagModal("Optimize FMV Playback?", m->pgo_confirm_open != 0)) {
    Wrapped(th->text,
            T("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
              "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
              "generated C is reused; the setup wizard is not run."),
            460);
    Gap(8);
    Wrapped(th->amber,
            T("Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
              "relaunches."),
            460);
    Gap(6);
    Wrapped(th->secondary_text,
            T("Each peer may run this independently for rollback netplay. Digests must still match."), 460);
    Gap(12);
    // Training is started from this confirmation and not from the menu entry, since it takes
    // minutes and opens a window that must be left alone.
    if (ImGui::Button(T("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
    // Accepting and cancelling close the popup through the same flag, so the ImGui popup and the
    // model stay in step.
    if (!m->pgo_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (BeginFlagModal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open != 0)) {
    Wrapped(th->text,
            T("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
              "does not disable load-delay and does not run PGO training."),
            460);
    Gap(8);
    Wrapped(th->amber,
            T("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done."),
            460);
    Gap(6);
    Wrapped(th->secondary_text, T("Both peers need the same load_charge_batch setting for matching rollback digests."),
            460);
    Gap(12);
    if (ImGui::Button(T("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
    if (!m->fmv_timing_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

// ---- Transfer pak dialog --------------------------------------------------------------

const char *FileNameOf(const char *path) {
  // Both separators count, so "C:\\roms/a.gb" gives "a.gb". A path without one is returned whole,
  // and a trailing separator gives an empty string. The result points into the argument.
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

void CenteredText(const LauncherRgba &c, const char *text) {
  const float tw = ImGui::CalcTextSize(text).x, avail = ImGui::GetContentRegionAvail().x;
  // Half of the spare width goes to the left: text 100 wide in 400 pixels moves by 150. Text too
  // wide to centre starts at the current position.
  if (tw < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - tw) / 2);
  ImGui::TextColored(V4(c), "%s", text);
}

void draw_tpak_modal(LauncherModel *m, const LauncherTheme *th) {
  static const char kName[] = "Transfer Pak";
  if (m->tpak_port_count <= 0) return;
  // The request is a port number that is consumed once. It is copied to the modal's own variable,
  // since the popup outlives the frame that asked for it.
  if (g_tpak_open_req >= 0) {
    g_tpak_modal_slot = g_tpak_open_req;
    g_tpak_open_req = -1;
    ImGui::OpenPopup(kName);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_Always);
  }
  if (!ImGui::BeginPopupModal(kName, nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const int slot = g_tpak_modal_slot;
  // The slot indexes several per-port arrays below, so it is checked against the port count and
  // the fixed limit of 4. The port count can also drop while the dialog is open.
  if (slot < 0 || slot >= m->tpak_port_count || slot >= 4) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const char *rom = m->settings.tpak_rom_path[slot];
  // Fixed for the frame before the buttons run, so the layout does not change halfway; a new or
  // removed cartridge is reflected fully on the next frame.
  const bool cart = rom[0] != '\0';
  const VantorLauncherCTpakInfo &info = m->tpak_info[slot];
  const bool valid = m->tpak_info_valid[slot] != 0;
  ImGui::TextColored(V4(th->caption), "TRANSFER PAK  \xC2\xB7  PORT %d", slot + 1);
  ImGui::Separator();
  Gap(8);
  // Picture 0 is the fallback for an empty slot, unread cartridge information or a kind outside 1
  // to 4, which keeps the index within the pictures used here.
  const int k = (cart && valid && info.cart_kind >= 1 && info.cart_kind <= 4) ? info.cart_kind : 0;
  image_fit_centered(g_cart[k], 132, 138, ImGui::GetContentRegionAvail().x);
  Gap(8);
  if (cart) {
    char title[128];
    // The title read from the cartridge is preferred, and the file name stands in when it is
    // missing or the information is not valid.
    copy_str(title, sizeof title, (valid && info.title[0]) ? info.title : FileNameOf(rom));
    CenteredText(th->text, title);
    char line[80];
    // The ID is shown only together with a name. Without a valid name the line reads "No save
    // data".
    if (valid && info.trainer_name[0] && info.trainer_id[0])
      std::snprintf(line, sizeof line, "Trainer %s  \xC2\xB7  ID %s", info.trainer_name, info.trainer_id);
    else if (valid && info.trainer_name[0])
      std::snprintf(line, sizeof line, "Trainer %s", info.trainer_name);
    else
      std::snprintf(line, sizeof line, "%s", T("No save data"));
    CenteredText(th->secondary_text, line);
  } else {
    CenteredText(th->secondary_text, T("No cartridge inserted"));
  }
  Gap(10);
  const float full = ImGui::GetContentRegionAvail().x;
  if (ImGui::Button(T(cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(full, 32))) {
    // This list has no null terminator, so its length is passed as a literal 2 and Count must not
    // be used on it.
    static const char *const kCartPatterns[] = {"*.gb", "*.gbc"};
    char path[512] = "";
    if (launcher_pick_file("Select Game Boy cartridge", kCartPatterns, 2, "Game Boy cartridge (.gb .gbc)", path,
                           sizeof path) &&
        path[0])
      launcher_model_set_tpak_rom(m, slot, path);
  }
  if (cart) {
    if (ImGui::Button(T("Remove cartridge"), ImVec2(full, 28))) launcher_model_clear_tpak(m, slot);
    Gap(8);
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Battery save"));
    const char *save = m->settings.tpak_save_path[slot];
    char shown[128];
    // Only the file name is shown, shortened to the dialog's width. An empty save path means the
    // runtime picks the file.
    elide_left(save[0] ? FileNameOf(save) : T("Default (runtime chooses)"), full, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    // Two buttons and one gap fill the row: with 400 pixels and a spacing of 8, each is 196 wide.
    const float half = (full - ImGui::GetStyle().ItemSpacing.x) / 2;
    if (ImGui::Button(T("Browse save..."), ImVec2(half, 26))) {
      static const char *const kSavePatterns[] = {"*.sav", "*.srm"};
      char path[512] = "";
      if (launcher_pick_file("Select battery save", kSavePatterns, 2, "Battery save (.sav)", path, sizeof path) &&
          path[0])
        launcher_model_set_tpak_save(m, slot, path);
    }
    ImGui::SameLine();
    // An empty path restores the default save, matching the test used for the text above.
    if (ImGui::Button(T("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, slot, "");
  }
  Gap(10);
  ImGui::Separator();
  Gap(4);
  // Done just closes the dialog, because each choice was passed to the model when its button was
  // pressed.
  if (ImGui::Button(T("Done"), ImVec2(full, 30))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

// ---- Entry point ----------------------------------------------------------------------

void draw_setup_dialogs(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  // A running job keeps this section active even after the wizard was closed, so its progress
  // stays visible and it continues to be polled.
  if (m->setup_wizard_available && (m->setup_wizard_open || m->setup_job_running)) {
    // Polling comes before the flags are read, so a job that has just ended leads back to the
    // wizard in this frame instead of drawing the progress window once more.
    launcher_model_poll_prepare_disc(m);
    if (m->setup_job_running) draw_setup_progress_modal(m, th);
    else if (m->setup_wizard_open) draw_setup_wizard_modal(m, th);
  }
  // These run whether or not the wizard is available; each one draws nothing until its own flag or
  // request is set.
  DrawBiosDialogs(m, th);
  DrawBuildDialogs(m, th);
  draw_tpak_modal(m, th);
}

}  // namespace lui
