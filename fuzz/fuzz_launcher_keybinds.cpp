// SNES keyboard bind file ("keybinds.ini") reader.
#include <cstdio>

#include "launcher/virerura_keybinds.h"
#include "scratch_files.h"

// The key table marks entries 0, 3, 6 and so on up to 510 as down, so both player reads meet a mix
// of pressed and released keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kvfuzz::WriteScratch("keybinds.ini", data, size);
  virerura_keybinds_reset_store();
  virerura_keybinds_init(path.c_str());
  uint8_t keys[512] = {0};
  for (size_t i = 0; i < sizeof keys; i += 3) keys[i] = 1;
  virerura_keybinds_read_player(keys, 1);
  virerura_keybinds_read_player(keys, 2);
  return 0;
}
