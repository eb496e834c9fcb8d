// STAND-IN: replaced by the real module at merge
// Keeps a save block of the real shape ("PPU0", u32 66,656, then 66,656 bytes) and the VRAM
// word address port ($2116/$2117); every other register reads 0 and ignores writes.
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"

namespace {
constexpr size_t kPpuState = 66656;
}  // namespace

struct Ppu {
  uint16_t vramAddr;
  PpuBeamSource beamSource;
  void *beamUser;
  uint8_t state[kPpuState];
};

Ppu *ppu_init(void) { return static_cast<Ppu *>(std::calloc(1, sizeof(Ppu))); }
void ppu_free(Ppu *ppu) { std::free(ppu); }
void ppu_reset(Ppu *ppu) {
  PpuBeamSource fn = ppu->beamSource;
  void *user = ppu->beamUser;
  std::memset(ppu, 0, sizeof(Ppu));
  ppu->beamSource = fn;
  ppu->beamUser = user;
}
int ppu_saveload(Ppu *ppu, SaveLoadInterface *sli) {
  uint8_t head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656 little-endian
  saveload_bytes(sli, head, sizeof head);
  if (std::memcmp(head, "PPU0\x60\x04\x01\x00", 8) != 0) return 0;
  saveload_bytes(sli, ppu->state, kPpuState);
  return 1;
}
uint8_t ppu_read(Ppu *, uint8_t) { return 0; }
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  if (reg == 0x16) ppu->vramAddr = static_cast<uint16_t>((ppu->vramAddr & 0xFF00) | value);
  if (reg == 0x17) ppu->vramAddr = static_cast<uint16_t>((ppu->vramAddr & 0x00FF) | value << 8);
}
uint16_t ppu_getVramAddress(const Ppu *ppu) { return ppu->vramAddr; }
void ppu_setBeamSource(Ppu *ppu, PpuBeamSource fn, void *user) {
  ppu->beamSource = fn;
  ppu->beamUser = user;
}
