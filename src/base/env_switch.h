// Environment switches: the one way the program reads a KV_ variable.
//
// Every switch is an entry of the declared list (env_switch_list.h: name, kind and range,
// what holds when it is unset, one line of meaning). A reader names its entry, and the
// name is checked against the list when the code is compiled:
//
//   if (KvSwitchOn(KvSw("KV_CITY_ENTRY_DIAG"))) ...          // the entry's own test
//   const char *path = KvSwitchText(KvSw("KV_DUMP_PATH"));   // the value, null when unset
//   int64_t n; if (KvSwitchNumber(KvSw("KV_MAP_ZOOM"), &n))  // the entry's range
//   uint64_t f; if (KvSwitchFrame(KvSw("KV_DUMP_AT"), &f))
//
// A name that is not in the list does not compile. The readers look at the environment
// each time they are called; a hot path keeps the answer in a function-local static, and
// KV_SWITCH_ON / KV_SWITCH_TEXT do exactly that (read on first use, kept for the run).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

enum class KvSwitchKind : uint8_t {
  Set,        // on when present, even empty
  NonEmpty,   // on when present and not empty
  NotZero,    // on when present, not empty and not beginning with '0'
  OnePrefix,  // on when beginning with '1'
  DefaultOn,  // on unless beginning with '0'
  Number,     // one whole number ("0x" for hexadecimal) in [lo, hi]
  Hex,        // hexadecimal digits, with or without "0x", in [lo, hi]
  Frame,      // a frame number, 0 .. 2^64 - 1
  Text,       // a path, a list or a word that its reader takes apart
};

struct KvSwitchSpec {
  const char *name;
  KvSwitchKind kind;
  int64_t lo, hi;        // Number and Hex: the accepted range
  const char *fallback;  // what holds while the switch is unset
  const char *meaning;   // one line
};

#include "base/env_switch_list.h"

inline constexpr size_t kKvSwitchCount = sizeof kKvSwitches / sizeof kKvSwitches[0];

struct KvSwitchId {
  uint16_t index;
};

namespace kv_switch_detail {
void NotInTheList();  // never defined: a call of it in a constant expression does not compile
}  // namespace kv_switch_detail

// The list entry of `name`; a name that is not in the list is a compile-time error.
consteval KvSwitchId KvSw(std::string_view name) {
  for (size_t i = 0; i < kKvSwitchCount; ++i)
    if (std::string_view(kKvSwitches[i].name) == name) return KvSwitchId{static_cast<uint16_t>(i)};
  kv_switch_detail::NotInTheList();
  return KvSwitchId{0};
}

constexpr const KvSwitchSpec &KvSwitchSpecOf(KvSwitchId id) { return kKvSwitches[id.index]; }
constexpr const char *KvSwitchName(KvSwitchId id) { return kKvSwitches[id.index].name; }

// The entry of a name known only at run time (a kernel descriptor's switch); false when
// the name is not in the list.
bool KvSwitchLookup(const char *name, KvSwitchId *out);

// The value as set (possibly empty); null when unset.
inline const char *KvSwitchText(KvSwitchId id) { return std::getenv(kKvSwitches[id.index].name); }

// Pure test of a value (null = unset) against a flag kind; the other kinds count as on when
// the value is set and not empty.
inline bool KvSwitchValueOn(const char *v, KvSwitchKind kind) {
  switch (kind) {
    case KvSwitchKind::Set: return v != nullptr;
    case KvSwitchKind::NotZero: return v && *v && *v != '0';
    case KvSwitchKind::OnePrefix: return v && *v == '1';
    case KvSwitchKind::DefaultOn: return !(v && *v == '0');
    default: return v && *v;
  }
}

// The entry's own test.
inline bool KvSwitchOn(KvSwitchId id) { return KvSwitchValueOn(KvSwitchText(id), kKvSwitches[id.index].kind); }

// Numbers of the list. A value is one whole number: "0x" and hexadecimal digits, or decimal
// digits (Hex entries take hexadecimal digits with or without "0x"); a sign only where the
// range allows negative values; nothing may follow. False and nothing stored when the switch
// is unset or empty, or when its value is not such a number in the entry's range; the last
// case prints "<name>: ignored "<value>" (...)" on one line.
bool KvSwitchNumber(KvSwitchId id, int64_t *out);
bool KvSwitchFrame(KvSwitchId id, uint64_t *out);

// The number rules above for a piece of a value (lists such as KV_FREEZE take their parts
// apart with them).
bool KvParseSwitchNumber(const char *text, bool hex, int64_t lo, int64_t hi, int64_t *out);
bool KvParseSwitchFrame(const char *text, uint64_t *out);  // 0 .. 2^64 - 1, no sign

// Sets the switch to `value` where it is unset or empty (the settings file supplies what the
// environment leaves open); a value already there stays.
void KvSwitchExportIfUnset(KvSwitchId id, const char *value);

// "<name>: ignored "<value>" (<why>)" on one line.
void KvSwitchIgnored(KvSwitchId id, const char *value, const char *why);

// Read once, kept for the run (a function-local static at the line that uses it).
#define KV_SWITCH_ON(name) ([]() -> bool { static const bool kv_on = KvSwitchOn(KvSw(name)); return kv_on; }())
#define KV_SWITCH_TEXT(name)                                                 \
  ([]() -> const char * {                                                    \
    static const char *kv_value = KvSwitchText(KvSw(name));                  \
    static const std::string kv_copy = kv_value ? kv_value : "";             \
    return kv_value ? kv_copy.c_str() : nullptr;                             \
  }())
