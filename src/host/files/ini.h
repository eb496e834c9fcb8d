// Small helpers for the host's INI text files (kv-settings.ini, kv-video.ini).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// Largest settings file the host reads; anything larger is refused unread.
inline constexpr uint64_t kKvIniMaxBytes = 1u << 20;

// Calls fn for every line of text: a line ends at '\n' and is cut at its first '\r'.
// Lines longer than max_line characters (after the cut) are passed over whole, so the tail
// of an over-long line is never read as a line of its own. A line holding a NUL byte anywhere
// is a bad line: it goes to `bad` (the whole line, for the reader's one message), never to
// fn, so no part of it is ever taken as a key or a value that ends at the NUL.
void KvIniForEachLine(std::string_view text, size_t max_line, const std::function<void(std::string_view)> &fn,
                      const std::function<void(std::string_view)> &bad);

// The usual leading-digits reading of an integer: leading white space, an optional
// sign, then digits; no digits reads as 0; values beyond int saturate.
int KvIniLeadingInt(std::string_view text);

// True when a value can be written after "key=" without changing the file's lines:
// no CR, LF or other control character below 0x20 (tab allowed) and no DEL.
bool KvIniValueIsSafe(std::string_view value);

// Reads the whole text as one number, as strtod does in the C locale
// ("1", "2.5", "+1e-3", "inf" and "nan" are read), whatever the program's locale. False when
// anything other than one number is there.
bool KvIniParseDouble(std::string_view text, double *out);

// Formats a double with 17 significant digits, like "%.17g" in the C locale.
std::string_view KvIniFormatDouble(double v, char (&buf)[40]);
