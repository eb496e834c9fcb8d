// A restored music track file (the first track the loader reads).
#include "scratch_files.h"
#include "host/msu_tracks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::WriteScratch("civora-msu1-1.pcm", data, size);
  KvPcmPlayer player{};
  KvPcmLoad(&player, kvfuzz::ScratchDir().c_str(), 44100);
  KvPcmDestroy(&player);
  return 0;
}
