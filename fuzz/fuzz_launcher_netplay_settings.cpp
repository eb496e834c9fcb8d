// Network settings file ("saves/netplay/network settings"): parse any bytes into a model,
// write the text back, and check that the written text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/netplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  np_parse_network_settings(m.get(), std::string(reinterpret_cast<const char *>(data), size));
  const std::string text = np_network_settings_text(m.get());
  auto again = std::make_unique<LauncherModel>();
  launcher_model_init(again.get(), nullptr, nullptr, nullptr);
  np_parse_network_settings(again.get(), text);
  // Every value written is free of line breaks, so the lines come back as they went out
  // (a value written empty is not read and so is not compared).
  if (text.find('\r') != std::string::npos) std::abort();
  const std::string back = np_network_settings_text(again.get());
  if (text.find("=\n") == std::string::npos && back != text) std::abort();
  return 0;
}
