// STAND-IN: replaced by the real module at merge
// Keeps a save block of the real shape ("PPU0", u32 66,656, then 66,656 bytes).
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"

namespace {
constexpr size_t kPpuState = 66656;
struct PpuStandIn {
  Ppu ppu;
  uint8_t state[kPpuState];
};
PpuStandIn *full(Ppu *ppu) { return reinterpret_cast<PpuStandIn *>(ppu); }
}  // namespace

Ppu *ppu_init(void) {
  auto *s = static_cast<PpuStandIn *>(std::calloc(1, sizeof(PpuStandIn)));
  return s ? &s->ppu : nullptr;
}
void ppu_free(Ppu *ppu) { std::free(full(ppu)); }
void ppu_reset(Ppu *ppu) { std::memset(full(ppu), 0, sizeof(PpuStandIn)); }
void ppu_saveload(Ppu *ppu, SaveLoadInterface *sli) {
  uint8_t head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656 little-endian
  saveload_bytes(sli, head, sizeof head);
  saveload_bytes(sli, full(ppu)->state, kPpuState);
}
uint8_t ppu_read(Ppu *, uint8_t) { return 0; }
void ppu_write(Ppu *, uint8_t, uint8_t) {}
