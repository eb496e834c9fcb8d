// The DSP-1 firmware file: the size and byte-order checks of the loader, then, for a
// program it takes, a little running with host traffic on both ports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scratch_files.h"
#include "snes/coproc/dsp1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Dsp1 *d = dsp1_create();
  if (!d) return 0;
  const std::string path = kvfuzz::WriteScratch("dsp1.rom", data, size);
  if (!dsp1_load_firmware_file(d, path.c_str())) return 0;
  dsp1_reset(d);
  uint64_t clock = 0;
  for (int k = 0; k < 16; k++) {
    clock += 2000;
    dsp1_sync(d, clock);
    dsp1_read(d, 1);
    if (k & 1)
      dsp1_read(d, 0);
    else
      dsp1_write(d, 0, static_cast<uint8_t>(k * 17));
  }
  return 0;
}
