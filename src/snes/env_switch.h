// Environment switches, read once and cached.
//
// Every switch is one line at its point of use:
//
//   if (KV_ENV_SWITCH("KV_SRAM", KvEnvKind::ZeroPrefix)) ...   // "0..." turns it off
//   const char *path = KV_ENV_TEXT("KV_SRAM_PATH");              // null when unset
//
// Each use site owns a function-local static that starts at -1 (not read yet); the
// variable is read the first time the line runs and the answer is kept for the rest
// of the run, so later setenv calls do not change a switch that was already read.
#pragma once

#include <cstdlib>
#include <string>

enum class KvEnvKind {
  Set,         // present, even when empty
  NonEmpty,    // present and not empty
  NotZero,     // present, not empty and not beginning with '0'
  OnePrefix,   // begins with '1'
  ZeroPrefix,  // begins with '0' (a default-on switch turned off)
};

// Pure test of a value (null = unset) against a kind.
inline bool KvEnvValueIs(const char *value, KvEnvKind kind) {
  switch (kind) {
    case KvEnvKind::Set: return value != nullptr;
    case KvEnvKind::NonEmpty: return value && *value;
    case KvEnvKind::NotZero: return value && *value && *value != '0';
    case KvEnvKind::OnePrefix: return value && *value == '1';
    case KvEnvKind::ZeroPrefix: return value && *value == '0';
  }
  return false;
}

// Reads `name` into *cache when *cache is still -1; returns the cached answer.
inline bool KvEnvSwitch(int *cache, const char *name, KvEnvKind kind) {
  if (*cache < 0) *cache = KvEnvValueIs(std::getenv(name), kind) ? 1 : 0;
  return *cache != 0;
}

// Text of `name`, copied on first use into *cache (state -1 = not read, 0 = unset,
// 1 = set); null when the variable was unset.
inline const char *KvEnvText(int *state, std::string *cache, const char *name) {
  if (*state < 0) {
    const char *v = std::getenv(name);
    *state = v ? 1 : 0;
    if (v) *cache = v;
  }
  return *state ? cache->c_str() : nullptr;
}

#define KV_ENV_SWITCH(name, kind) \
  ([]() -> bool { static int kv_cached = -1; return KvEnvSwitch(&kv_cached, (name), (kind)); }())

#define KV_ENV_TEXT(name)                                                \
  ([]() -> const char * {                                                \
    static int kv_state = -1;                                            \
    static std::string kv_text;                                          \
    return KvEnvText(&kv_state, &kv_text, (name));                       \
  }())
