// STAND-IN: replaced by the real module at merge
// Keeps a save block of the real shape ("PPU0", u32 66,656, then 66,656 bytes), the VRAM
// word address port ($2116/$2117) and the counter latch ($2137, $213C, $213D); every other
// register reads 0 and ignores writes.
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"

namespace {
constexpr size_t kPpuState = 66656;
}  // namespace

struct Ppu {
  uint16_t vramAddr;
  uint16_t hLatch, vLatch;
  uint8_t hFlip, vFlip;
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
uint8_t ppu_read(Ppu *ppu, uint8_t reg) {
  switch (reg) {
    case 0x37: {
      uint16_t h = 0, v = 0;
      if (ppu->beamSource) ppu->beamSource(ppu->beamUser, &h, &v);
      ppu->hLatch = static_cast<uint16_t>(h / 4);
      ppu->vLatch = v;
      ppu->hFlip = ppu->vFlip = 0;
      return 0;
    }
    case 0x3C: {
      uint8_t r = ppu->hFlip ? (ppu->hLatch >> 8) & 1 : ppu->hLatch & 0xFF;
      ppu->hFlip ^= 1;
      return r;
    }
    case 0x3D: {
      uint8_t r = ppu->vFlip ? (ppu->vLatch >> 8) & 1 : ppu->vLatch & 0xFF;
      ppu->vFlip ^= 1;
      return r;
    }
    default:
      return 0;
  }
}
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  if (reg == 0x16) ppu->vramAddr = static_cast<uint16_t>((ppu->vramAddr & 0xFF00) | value);
  if (reg == 0x17) ppu->vramAddr = static_cast<uint16_t>((ppu->vramAddr & 0x00FF) | value << 8);
}
uint16_t ppu_getVramAddress(const Ppu *ppu) { return ppu->vramAddr; }
void ppu_setBeamSource(Ppu *ppu, PpuBeamSource fn, void *user) {
  ppu->beamSource = fn;
  ppu->beamUser = user;
}
