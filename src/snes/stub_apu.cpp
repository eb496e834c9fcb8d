// STAND-IN: replaced by the real module at merge
// Keeps the saved bytes of the APU, S-DSP and SPC700 steps so that the machine's save
// chain has its real shape: 65,576 + 33,664 + 15 bytes, ports at their block offsets.
#include <cstdlib>
#include <cstring>
#include <new>

#include "snes/apu.h"

namespace {
constexpr size_t kApuBlock = 65576, kDspBlock = 33664, kSpcBlock = 15;
constexpr size_t kInPortsAt = 65544, kOutPortsAt = 65550;
struct ApuStandIn {
  Apu apu;
  uint8_t block[kApuBlock];
  uint8_t dsp[kDspBlock];
  uint8_t spc[kSpcBlock];
};
ApuStandIn *full(Apu *apu) { return reinterpret_cast<ApuStandIn *>(apu); }
}  // namespace

Apu *apu_init(void) {
  auto *s = static_cast<ApuStandIn *>(std::calloc(1, sizeof(ApuStandIn)));
  return s ? &s->apu : nullptr;
}
void apu_free(Apu *apu) { std::free(full(apu)); }
void apu_reset(Apu *apu) { std::memset(full(apu), 0, sizeof(ApuStandIn)); }
void apu_saveload(Apu *apu, SaveLoadInterface *sli) {
  ApuStandIn *s = full(apu);
  std::memcpy(s->block + kInPortsAt, apu->inPorts, 4);
  std::memcpy(s->block + kOutPortsAt, apu->outPorts, 4);
  saveload_bytes(sli, s->block, kApuBlock);
  std::memcpy(apu->inPorts, s->block + kInPortsAt, 4);
  std::memcpy(apu->outPorts, s->block + kOutPortsAt, 4);
  saveload_bytes(sli, s->dsp, kDspBlock);
  saveload_bytes(sli, s->spc, kSpcBlock);
}
void apu_cycle(Apu *) {}
