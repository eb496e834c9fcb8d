// NES, Genesis and Game Boy bind files: load any file, then change one line of each
// (which edits the fuzzed file in place).
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_nes_gen_gb_binds.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vui_nes_gen_gb_binds_unload();
  const std::string nes = kvfuzz::WriteScratch("nes.ini", data, size);
  vui_nes_binds_init(nes.c_str());
  vui_nes_binds_set(nes.c_str(), 1, 3, 44);
  vui_nes_zapper_set(nes.c_str(), 0, 1);
  vui_nes_gen_gb_binds_unload();
  vui_nes_binds_init(nes.c_str());

  const std::string gen = kvfuzz::WriteScratch("settings.ini", data, size);
  vui_genesis_binds_init(gen.c_str());
  vui_genesis_binds_set_pad(gen.c_str(), 1, 11, 2, 3, -1);
  vui_genesis_binds_set_key(gen.c_str(), 0, 0, 82);
  vui_nes_gen_gb_binds_unload();
  vui_genesis_binds_init(gen.c_str());

  const std::string gb = kvfuzz::WriteScratch("runtime_prefs.ini", data, size);
  vui_gb_binds_init(gb.c_str());
  vui_gb_binds_set(gb.c_str(), 6, 44);
  return 0;
}
