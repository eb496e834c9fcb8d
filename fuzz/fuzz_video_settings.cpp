// Video settings file ("kv-video.ini") and the aspect names of the command line.
#include <string>

#include "scratch_files.h"
#include "host/video_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kvfuzz::WriteScratch("kv-video.ini", data, size);
  KvVideoSettings v;
  KvVideoDefaults(&v);
  KvVideoLoad(&v, path.c_str());
  const std::string text(reinterpret_cast<const char *>(data), size);
  int32_t aspect = 0;
  KvParseAspect(text.c_str(), &aspect);
  return 0;
}
