// Battery save file with its optional trailer. The first byte picks the battery RAM size.
#include <vector>

#include "scratch_files.h"
#include "host/sram_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t ramSize = 1024u << (data[0] % 6);  // 1 KiB to 32 KiB
  const std::string path = kvfuzz::WriteScratch("save.srm", data + 1, size - 1);
  std::vector<uint8_t> ram(ramSize);
  KvSram_Open(ram.data(), ramSize, path.c_str());
  KvSram_Close();
  return 0;
}
