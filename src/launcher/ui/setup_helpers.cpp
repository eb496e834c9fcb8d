// Pure helpers of the setup wizard, the build and BIOS dialogs and the assist tools page.
#include <SDL3/SDL_gamepad.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/ui/launcher_ui_setup.h"

namespace launcher_ui {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithCi(const char *s, const char *prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || Lower(*s) != Lower(*prefix)) return false;
  return true;
}

// Appends `text` to `out` while the whole stays within `cap` - 1 bytes.
void Append(char *out, size_t cap, const char *text) {
  const size_t have = std::strlen(out);
  if (have + 1 >= cap) return;
  std::snprintf(out + have, cap - have, "%s", text);
}

}  // namespace

bool contains_ci(const char *hay, const char *needle) {
  if (!hay || !needle) return false;
  if (!*needle) return true;
  for (const char *p = hay; *p; ++p)
    if (StartsWithCi(p, needle)) return true;
  return false;
}

int setup_console_kind(const char *name) {
  if (!name) return kSetupGeneric;
  if (contains_ci(name, "PLAYSTATION") || contains_ci(name, "PSX") || contains_ci(name, "PS1")) return kSetupPlayStation;
  if (contains_ci(name, "GAME BOY ADVANCE") || contains_ci(name, "GBA")) return kSetupGba;
  if (contains_ci(name, "SUPER NINTENDO") || contains_ci(name, "SNES")) return kSetupSnes;
  return kSetupGeneric;
}

const char *setup_track_image_extension(const char *path) {
  if (!path) return nullptr;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *dot = std::strrchr(base, '.');
  if (!dot) return nullptr;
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
  size_t lo = 0, hi = whole.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return whole.substr(0, boundary(lo)) + kEllipsis;
}

bool url_scheme_allowed(const char *url) {
  return url && (StartsWithCi(url, "https://") || StartsWithCi(url, "http://"));
}

const char *setup_finish_blocker_text(const LauncherModel *m, char *out, size_t out_size) {
  if (!m || !out || out_size == 0) return nullptr;
  static const char kDiscMount[] = "Disc mount / track layout not accepted";
  const bool mount_bad = m->netplay_enabled && m->profile && m->profile->disc_based && !m->disc_info.tracks_ok;
  const char *text = nullptr;
  if (!m->rom_loaded || !m->rom_path[0]) {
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
  if (m->profile && m->profile->disc_based)
    return m->disc_info.verify_state != 0 && m->disc_info.verify_state != 3;
  return true;
}

const char *bios_generate_blocker(const LauncherModel *m) {
  if (!m) return "Generate is unavailable.";
  if (!m->prepare_callback && !m->prepare_progress_callback)
    return "Generate is unavailable (project/SDK not found).\nLaunch from Quillard Launcher, or run the game from "
           "its source tree (src/current).";
  if (!m->rom_loaded || !m->rom_path[0]) return "Select a disc image first";
  return nullptr;
}

const char *assist_pad_button_label(int button) {
  const char *s = (button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT)
                      ? SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button))
                      : nullptr;
  if (!s || !*s) return "button";
  if (std::strcmp(s, "back") == 0) return "select";
  if (std::strcmp(s, "leftstick") == 0) return "l3";
  if (std::strcmp(s, "rightstick") == 0) return "r3";
  if (std::strcmp(s, "leftshoulder") == 0) return "l1";
  if (std::strcmp(s, "rightshoulder") == 0) return "r1";
  return s;
}

void assist_pad_label(int code, char *out, size_t size) {
  if (!out || size == 0) return;
  char text[48] = "";
  if (code >= 1 && code <= 99) {
    std::snprintf(text, sizeof text, "%s", assist_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    const int axis = (code - 100) / 2;
    const char *name = axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis))
                                                     : nullptr;
    std::snprintf(text, sizeof text, "%s%c", (name && *name) ? name : "axis", (code & 1) ? '+' : '-');
  } else if (code >= 1000) {
    const unsigned mask = static_cast<unsigned>(code - 1000);
    for (int bit = 0; bit < 32; ++bit) {
      if (!(mask & (1u << bit))) continue;
      if (text[0]) Append(text, sizeof text, " + ");
      Append(text, sizeof text, assist_pad_button_label(bit));
    }
  }
  if (!text[0]) std::snprintf(text, sizeof text, "%s", "(unbound)");
  std::snprintf(out, size, "%s", text);
}

}  // namespace launcher_ui
