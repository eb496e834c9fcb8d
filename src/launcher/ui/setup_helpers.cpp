// Pure helpers of the setup wizard, the build and BIOS dialogs and the assist tools page.
#include <SDL3/SDL_gamepad.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui_setup.h"

namespace launcher_ui {

namespace {

// Folds only ASCII A to Z, so the bytes of UTF-8 sequences pass through unchanged and the locale
// has no effect.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithCi(const char *s, const char *prefix) {
  // The end of `s` is tested before the characters are compared, so an `s` shorter than `prefix`
  // gives false without a read past its terminator.
  for (; *prefix; ++s, ++prefix)
    if (!*s || Lower(*s) != Lower(*prefix)) return false;
  return true;
}

}  // namespace

// Null on either side is no match, while an empty needle matches any text, even an empty one.
bool contains_ci(const char *hay, const char *needle) {
  if (!hay || !needle) return false;
  if (!*needle) return true;
  for (const char *p = hay; *p; ++p)
    if (StartsWithCi(p, needle)) return true;
  return false;
}

// The first test that hits wins, so a name holding both "PS1" and "GBA" gives kSetupPlayStation.
// Null and unmatched names give kSetupGeneric.
int setup_console_kind(const char *name) {
  if (!name) return kSetupGeneric;
  if (contains_ci(name, "PLAYSTATION") || contains_ci(name, "PSX") || contains_ci(name, "PS1")) return kSetupPlayStation;
  if (contains_ci(name, "GAME BOY ADVANCE") || contains_ci(name, "GBA")) return kSetupGba;
  if (contains_ci(name, "SUPER NINTENDO") || contains_ci(name, "SNES")) return kSetupSnes;
  return kSetupGeneric;
}

// The result points into `path` at the dot, so it lives only as long as `path` does. The dot is
// searched after the last separator, so "/games.bin/track" gives null.
const char *setup_track_image_extension(const char *path) {
  if (!path) return nullptr;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *dot = std::strrchr(base, '.');
  if (!dot) return nullptr;
  // StartsWithCi accepts longer texts too, so the check of dot[4] is what refuses ".bin2". That
  // read stays in bounds because four characters have just matched.
  if (StartsWithCi(dot, ".bin") && dot[4] == '\0') return dot;
  if (StartsWithCi(dot, ".img") && dot[4] == '\0') return dot;
  return nullptr;
}

bool setup_message_is_warning(const char *message) {
  if (!message) return false;
  return std::strncmp(message, "WARNING", 7) == 0 || std::strstr(message, "Do not close") ||
         std::strstr(message, "DO NOT");
}

std::string fit_text_height(const char *text, float max_h, TextHeightFn height, void *user) {
  static const char kEllipsis[] = "\xE2\x80\xA6";
  const std::string whole = text ? text : "";
  if (!height || height(whole.c_str(), user) <= max_h) return whole;
  // Longest prefix whose "prefix…" fits, by halving over byte lengths; a length that
  // falls inside a UTF-8 sequence is moved back to the sequence's first byte.
  auto boundary = [&whole](size_t n) {
    while (n > 0 && n < whole.size() && (static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  auto fits = [&](size_t n) { return height((whole.substr(0, boundary(n)) + kEllipsis).c_str(), user) <= max_h; };
  // `lo` is a length taken to fit and `hi` one that does not. With 8 bytes of which 5 fit, mid
  // runs 4, 6, 5 and ends at lo = 5. If no tested length fits, lo stays 0 and the ellipsis alone
  // is returned. The halving relies on longer text not being lower.
  size_t lo = 0, hi = whole.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return whole.substr(0, boundary(lo)) + kEllipsis;
}

bool url_scheme_allowed(const char *url) { return mod_link_allowed(url); }

// Returns `out` holding the first reason that applies, or null when nothing blocks, in which case
// `out` is left unwritten.
const char *setup_finish_blocker_text(const LauncherModel *m, char *out, size_t out_size) {
  if (!m || !out || out_size == 0) return nullptr;
  static const char kDiscMount[] = "Disc mount / track layout not accepted";
  const bool mount_bad = m->netplay_enabled && m->profile && m->profile->disc_based && !m->disc_info.tracks_ok;
  const char *text = nullptr;
  if (!m->rom_loaded || !m->rom_path[0]) {
    // The translated text serves as the format string, so each translation has to keep exactly one
    // %s.
    std::snprintf(out, out_size, launcher_i18n_text("Select a %s first"), m->media_noun ? m->media_noun : "ROM");
    return out;
  }
  if (m->setup_job_running) text = "Wait for the current job to finish";
  else if (!m->bios_required) text = mount_bad ? kDiscMount : nullptr;
  else if (m->bios_needs_rebuild) text = "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
  else if (!m->bios_ok) text = "BIOS check required";
  else if (mount_bad) text = kDiscMount;
  if (!text) return nullptr;
  std::snprintf(out, out_size, "%s", launcher_i18n_text(text));
  return out;
}

bool setup_media_ok(const LauncherModel *m) {
  if (!m || !m->rom_loaded || std::strcmp(m->rom_size_label, "--") == 0) return false;
  // For disc systems a loaded file is not enough: verify states 0 and 3 are refused, the same two
  // that play_disabled_tip reports as unverified.
  if (m->profile && m->profile->disc_based)
    return m->disc_info.verify_state != 0 && m->disc_info.verify_state != 3;
  return true;
}

const char *bios_generate_blocker(const LauncherModel *m) {
  if (!m) return "Generate is unavailable.";
  // Either callback is enough to generate. This comes before the disc check, since choosing a disc
  // would not help without one.
  if (!m->prepare_callback && !m->prepare_progress_callback)
    return "Generate is unavailable (project/SDK not found).\nLaunch from Quillard Launcher, or run the game from "
           "its source tree (src/current).";
  if (!m->rom_loaded || !m->rom_path[0]) return "Select a disc image first";
  return nullptr;
}

const char *assist_pad_button_label(int button) { return settings_pad_button_label(button); }

void assist_pad_label(int code, char *out, size_t size) { settings_pad_label(code, out, size); }

}  // namespace launcher_ui
