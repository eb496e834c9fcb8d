// Runs the host's launcher bridge (the real hand-over with the two mods) in a folder of the
// caller's choosing and prints what came back:
//   bridge=<r> rom=<path> duzu=<0|1> widescreen=<0|1>
// argv[1]: settings file (read first, as start-up does), argv[2]: video settings file. With KV_FIXTURE_ROM the US entry
// of the identity table is that file (so the launcher verifies it, as it would the real
// cartridge image).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/shell/launcher_bridge.h"
#include "host_common.h"
#include "program/rom_image.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  static char sha1_hex[41];
  static KvRomIdentity fixture{0, "United States", 0, 0, sha1_hex};
  if (const char *path = std::getenv("KV_FIXTURE_ROM")) {
    const std::vector<uint8_t> bytes = kv_host_test::ReadAll(path);
    uint8_t sha1[20];
    KvRomSha1(bytes.data(), bytes.size(), sha1);
    for (int i = 0; i < 20; ++i) std::snprintf(sha1_hex + 2 * i, 3, "%02x", sha1[i]);
    fixture.size = static_cast<uint32_t>(bytes.size());
    fixture.crc32 = KvRomCrc32(bytes.data(), bytes.size());
    KvRomSetIdentityTable(&fixture, 1);
  }
  static KvSettings settings;
  KvSettingsLoad(&settings, argv[1]);
  static KvVideoSettings video;
  KvVideoDefaults(&video);
  const int r = KvLauncherRun(&settings, argv[1], &video, argv[2]);
  std::printf("bridge=%d rom=%s duzu=%d widescreen=%d\n", r, settings.rom, settings.duzu, video.enabled);
  return 0;
}
