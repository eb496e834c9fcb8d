// Launcher "config.ini": the hotkey, gamepad-map and pad-profile readers, then the line
// editor rewriting the fuzzed file (section, key and value taken from the input's head).
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/virerura_keybinds.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kvfuzz::WriteScratch("config.ini", data, size);
  static auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, nullptr, nullptr);
  std::strcpy(model->settings.pad_guid[0], "0300aabb");
  // A profile with its own key store: loading reads only config.ini (the hotkey labels);
  // the stores it creates go beside it in the scratch directory, not the working one.
  model->profile = &kSystemProfilePsx;
  static const std::string keys = kvfuzz::ScratchDir() + "/keybinds.ini";
  launcher_binds_load(model.get(), path.c_str(), keys.c_str());
  model->profile = &kSystemProfileSnes;
  reload_player_display(model.get(), 1);  // pad labels from the fuzzed gamepad map
  char order[12][48];
  snes_gamepad_read_config_order(0, order);
  snes_gamepad_read_config_order(1, order);
  char value[768];
  snes_profile_get("0300aabb", "Controls", value, sizeof value);
  launcher_binds_snes_profile_exists(model.get(), 1);
  // Editor: the first three NUL-separated pieces of the input name section, key, value.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string parts[3];
  size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    const size_t nul = text.find('\0', start);
    parts[i] = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  launcher_ini_kv_write(path.c_str(), parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
  size_t len = 0;
  std::free(read_whole(path.c_str(), &len));
  return 0;
}
