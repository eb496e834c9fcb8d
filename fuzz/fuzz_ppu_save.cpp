// The PPU's save block ("PPU0") and its latch bytes, loaded into a PPU that then draws a
// line, so a loaded value that is used as an index shows up.
#include <vector>

#include "snes/ppu.h"
#include "snes/saveload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Ppu *ppu = ppu_init();
  static std::vector<uint32_t> pixels(800 * 225);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, data, size);
  if (ppu_saveload(ppu, &r.iface)) ppu_saveloadLatches(ppu, &r.iface);
  if (PpuBeginDrawing(ppu, pixels.data(), 800 * 4, 225, 0)) {
    for (int line = 1; line < 225; line += 37) ppu_runLine(ppu, line);
  }
  return 0;
}
