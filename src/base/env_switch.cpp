// The switch readers: the strict number parser, the look-up of a listed switch, the
// 'ignored' line, and the number and frame readers built on them.
#include "base/env_switch.h"

#include "base/printable.h"

#include <cstdio>
#include <cstring>

namespace {

// The digits of a number: "0x" + hex, or decimal (hex for Hex entries); false when anything
// else is there or the value does not fit 64 bits.
bool ParseDigits(const char *t, bool hex, uint64_t *out) {
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t += 2;
    hex = true;
  }
  if (!*t) return false;
  uint64_t v = 0;
  for (; *t; ++t) {
    unsigned d;
    if (*t >= '0' && *t <= '9') d = unsigned(*t - '0');
    else if (hex && *t >= 'a' && *t <= 'f') d = unsigned(*t - 'a' + 10);
    else if (hex && *t >= 'A' && *t <= 'F') d = unsigned(*t - 'A' + 10);
    else return false;
    const unsigned base = hex ? 16 : 10;
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

}  // namespace

bool KvParseSwitchNumber(const char *text, bool hex, int64_t lo, int64_t hi, int64_t *out) {
  if (!text || !*text) return false;
  const bool negative = *text == '-';
  if (negative && lo >= 0) return false;
  if (*text == '+') return false;
  if (negative) ++text;
  uint64_t magnitude;
  if (!ParseDigits(text, hex, &magnitude)) return false;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return false;
    const int64_t v = magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
  }
  if (magnitude > uint64_t(INT64_MAX) || int64_t(magnitude) < lo || int64_t(magnitude) > hi) return false;
  *out = int64_t(magnitude);
  return true;
}

bool KvParseSwitchFrame(const char *text, uint64_t *out) { return text && ParseDigits(text, false, out); }

bool KvSwitchLookup(const char *name, KvSwitchId *out) {
  if (!name) return false;
  for (size_t i = 0; i < kKvSwitchCount; ++i)
    if (std::strcmp(kKvSwitches[i].name, name) == 0) {
      *out = KvSwitchId{static_cast<uint16_t>(i)};
      return true;
    }
  return false;
}

void KvSwitchIgnored(KvSwitchId id, const char *value, const char *why) {
  std::fprintf(stderr, "%s: ignored \"%s\" (%s)\n", KvSwitchName(id), KvPrintable(value ? value : "").c_str(), why);
}

void KvSwitchExportIfUnset(KvSwitchId id, const char *value) {
  const char *current = KvSwitchText(id);
  if (current && *current) return;
  setenv(KvSwitchName(id), value, 1);
}

bool KvSwitchNumber(KvSwitchId id, int64_t *out) {
  const KvSwitchSpec &s = KvSwitchSpecOf(id);
  const char *v = KvSwitchText(id);
  if (!v || !*v) return false;
  if (KvParseSwitchNumber(v, s.kind == KvSwitchKind::Hex, s.lo, s.hi, out)) return true;
  if (s.kind == KvSwitchKind::Hex) {
    // Said in the digits it is read in: "hex 00-FF" for a byte.
    int digits = 1;
    while (digits < 16 && (uint64_t(s.hi) >> (4 * digits)) != 0) digits++;
    std::fprintf(stderr, "%s: ignored \"%s\" (want a hex number, %0*llX-%0*llX)\n", s.name, KvPrintable(v).c_str(),
                 digits, (unsigned long long)s.lo, digits, (unsigned long long)s.hi);
    return false;
  }
  std::fprintf(stderr, "%s: ignored \"%s\" (want a number from %lld to %lld)\n", s.name, KvPrintable(v).c_str(),
               (long long)s.lo, (long long)s.hi);
  return false;
}

bool KvSwitchFrame(KvSwitchId id, uint64_t *out) {
  const char *v = KvSwitchText(id);
  if (!v || !*v) return false;
  if (KvParseSwitchFrame(v, out)) return true;
  KvSwitchIgnored(id, v, "want a frame number");
  return false;
}
