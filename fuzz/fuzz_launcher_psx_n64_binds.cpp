// PSX keyboard bind file and N64 "input.cfg": load any file, then write it back.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_psx_n64_binds.h"
#include "scratch_files.h"

// The same bytes serve as both files in turn. Each file is loaded, given one fixed change and
// loaded again from the same path. Between its load and its change the N64 half also reads and
// labels 2 x VUI_N64_INPUTS x 2 bindings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string kb = kvfuzz::WriteScratch("keybinds.ini", data, size);
  vui_psx_binds_init(kb.c_str());
  vui_psx_binds_set_slot(kb.c_str(), 1, 6, 1, 44);
  vui_psx_binds_init(kb.c_str());

  const std::string cfg = kvfuzz::WriteScratch("input.cfg", data, size);
  vui_n64_binds_init(cfg.c_str());
  int type, value;
  char label[32];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < VUI_N64_INPUTS; ++i)
      for (int s = 0; s < 2; ++s) {
        vui_n64_binds_get(cfg.c_str(), d, i, s, &type, &value);
        vui_n64_binds_label(type, value, label, sizeof label);
      }
  vui_n64_binds_set(cfg.c_str(), 1, 2, 1, 3, 5);
  vui_n64_binds_init(cfg.c_str());
  return 0;
}
