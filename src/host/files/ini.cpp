// The INI helpers: walking the lines, the leading number, the safe-value test and the
// double's parse and format.
#include "host/files/ini.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <climits>
#include <cstring>

// Splits INI text into lines and converts single values, with no state but one C locale made at
// first use. Lines reach the caller through callbacks as views into its own text, so they last no
// longer than that text. The number readers differ in strictness: the integer reader ignores what
// follows the digits, the double reader refuses it.
void KvIniForEachLine(std::string_view text, size_t max_line, const std::function<void(std::string_view)> &fn,
                      const std::function<void(std::string_view)> &bad) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t cut = line.find('\r');
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    if (line.size() > max_line) continue;
    if (line.find('\0') != std::string_view::npos) {
      bad(line);
      continue;
    }
    fn(line);
  }
}

int KvIniLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    v = v * 10 + (text[i] - '0');
    // Stopping one above INT_MAX keeps v from overflowing on long digit runs and still lets
    // -2147483648 come out exactly.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

bool KvIniValueIsSafe(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail as control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

bool KvIniParseDouble(std::string_view text, double *out) {
  // strtod's reading in the C locale, whatever locale the program runs in.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (text.empty() || text.size() > 200 || !c_locale) return false;
  char buf[201];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  // strtod skips leading white space by itself, so it is refused here.
  if (buf[0] == ' ' || (buf[0] >= '\t' && buf[0] <= '\r')) return false;
  char *end = nullptr;
  double v = strtod_l(buf, &end, c_locale);
  // Trailing text, or a NUL inside it, stops strtod early and shows here.
  if (end != buf + text.size()) return false;
  *out = v;
  return true;
}

std::string_view KvIniFormatDouble(double v, char (&buf)[40]) {
  // Seventeen significant digits are enough to read the same double back.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  if (res.ec != std::errc()) {
    std::strcpy(buf, "0");
    return std::string_view(buf, 1);
  }
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}
