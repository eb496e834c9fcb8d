// Shared pieces of the launcher test hosts: environment switches, whole-file reads, the
// settings block every host starts from, the app info's identity and expected digests,
// and the fills of the fake netplay tables' records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"

namespace kv_host_test {

// Copies `src` into a fixed text field, cut and terminated.
template <size_t N>
void Set(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// True when the environment variable `name` is set to exactly `value`.
inline bool EnvIs(const char *name, const char *value) {
  const char *v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// The environment variable `name` as a number, or `fallback` when it is unset or empty.
inline int EnvInt(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return (v && *v) ? std::atoi(v) : fallback;
}

// A whole file's bytes (empty when it cannot be read).
inline std::vector<uint8_t> ReadAll(const char *path) {
  std::vector<uint8_t> bytes;
  if (FILE *f = path ? std::fopen(path, "rb") : nullptr) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// The settings block a host starts from: all zero but a window scale of 3, full volume and
// the given output rate.
inline void SeedBlock(VantorLauncherCSettings *block, int output_rate = 32040) {
  std::memset(block, 0, sizeof *block);
  block->window_scale = 3;
  block->output_rate = output_rate;
  block->volume = 100;
}

// The app info's title, console, region ("USA") and media noun.
inline VantorLauncherCAppInfo MakeApp(const char *title, const char *console, const char *media_noun) {
  VantorLauncherCAppInfo app{};
  app.title = title;
  app.console_name = console;
  app.region = "USA";
  app.media_noun = media_noun;
  return app;
}

// The app info of a two- or more-player SNES game with netplay through `table`.
inline VantorLauncherCAppInfo MakeNetplayApp(const char *title, int players, VantorLauncherCNetplayCallbacks *table) {
  VantorLauncherCAppInfo app = MakeApp(title, "SUPER NINTENDO", "ROM");
  app.player_count = players;
  app.netplay_enabled = 1;
  app.netplay = table;
  return app;
}

// Makes `bytes` the media the launcher verifies: its CRC-32 and SHA-256 become the app
// info's expected digests (the SHA-256 is kept in `sha256`, which must outlive the run).
inline void ExpectDigests(VantorLauncherCAppInfo *app, const std::vector<uint8_t> &bytes, uint8_t (*sha256)[32]) {
  app->expected_crc32 = virerura_crc32_compute(bytes.data(), bytes.size());
  app->has_expected_crc32 = 1;
  virerura_sha256_compute(bytes.data(), bytes.size(), sha256[0]);
  app->sha256_digests = sha256;
  app->sha256_count = 1;
}

// A fake table's chat line; its message reference is "msg-<ref>".
inline void FillChatLine(NetplayChatLine *out, const char *name, const char *account, const char *text, bool self,
                         bool system, int sequence, int ref) {
  std::memset(out, 0, sizeof *out);
  Set(out->name, name);
  Set(out->account_id, account);
  std::snprintf(out->message_ref, sizeof out->message_ref, "msg-%d", ref);
  Set(out->text, text);
  out->is_self = self;
  out->is_system = system;
  out->sequence = sequence;
}

}  // namespace kv_host_test
