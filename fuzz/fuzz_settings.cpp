// Launch settings file ("kv-settings.ini").
#include "scratch_files.h"
#include "host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kvfuzz::WriteScratch("kv-settings.ini", data, size);
  KvSettings s;
  KvSettingsDefaults(&s);
  KvSettingsLoad(&s, path.c_str());
  return 0;
}
