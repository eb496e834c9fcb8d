// Text from a file or from the user, shown inside a diagnostic line: every byte that is not
// printable ASCII (a control character, DEL, or a byte from 0x80) is written as \xNN, so a
// value can neither move the terminal's cursor nor start an escape sequence, and a NUL is seen.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// `text` as described; more than `most` bytes of it are cut there and "..." follows.
inline std::string KvPrintable(std::string_view text, size_t most = std::string_view::npos) {
  std::string out;
  const bool cut = text.size() > most;
  for (char c : cut ? text.substr(0, most) : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
      out += hex;
    }
  }
  if (cut) out += "...";
  return out;
}
