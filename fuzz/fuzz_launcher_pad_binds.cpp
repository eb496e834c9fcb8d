// Gamepad bind store ("input.ini"): load, heal and rewrite of any file, then the
// queries and one change per console spec.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_bindstore.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const PadBindSpec *specs[] = {&kPsxPadSpec, &kSnesPadSpec, &kN64PadSpec};
  for (const PadBindSpec *spec : specs) {
    const std::string path = kvfuzz::WriteScratch("input.ini", data, size);
    vui_pad_binds_init(spec, path.c_str());
    const int known = vui_pad_binds_known_count(spec, path.c_str());
    char guid[40], name[64], label[64];
    for (int i = 0; i <= known; ++i) {
      vui_pad_binds_known_at(spec, path.c_str(), i, guid, sizeof guid, name, sizeof name);
      for (int b = 0; b < 25; ++b) vui_pad_binds_label(spec, path.c_str(), guid, b, label, sizeof label);
      vui_pad_binds_deadzone(spec, path.c_str(), guid);
    }
    vui_pad_binds_set(spec, path.c_str(), "00ff", 0, 2, 1, -1);
    vui_pad_binds_init(spec, path.c_str());
  }
  return 0;
}
