// Moderation list ("moderation.ini"): load any file, change an entry (which saves),
// and read the blocked list.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_moderation.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::WriteScratch("moderation.ini", data, size);
  vantor_moderation_load(kvfuzz::ScratchDir().c_str());
  char out[64];
  vantor_moderation_blocked_list(out, sizeof out);
  if (vantor_moderation_count() > 0) {
    char id[40], name[64];
    int level = 0;
    vantor_moderation_get(0, id, sizeof id, name, sizeof name, &level);
    vantor_moderation_set(id, "renamed", level == 2 ? 1 : 2);
  }
  vantor_moderation_set("fuzz-id", "fuzz name", 2);
  vantor_moderation_load(kvfuzz::ScratchDir().c_str());
  return 0;
}
