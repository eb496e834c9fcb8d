// The host's ROM intake of the file the player names: whole-file identification, region
// name, the refusal text, then KvRomIntake itself (copier header, fingerprint, profile; an
// identified image would be patched). The input is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/files/host_state.h"
#include "host/startup.h"
#include "host/files/rom_identity.h"
#include "host/files/rom_intake.h"
#include "program/rom_image.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  KvRomIdentifyFile(data, size);
  unsigned code = 0;
  KvRomRegionName(data, size, &code);
  char text[512];
  KvRomRefusalMessage(data, size, KvRomFnv1a(data, size), text, sizeof text);
  const std::string path = kvfuzz::WriteScratch("game.sfc", data, size);
  KvRomIntake(path.c_str());
  KvHostReleaseGlobals();
  return 0;
}
