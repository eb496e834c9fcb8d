// The APU port bridge: the plain defaults, the install, and the port calls through the
// installed bridge (lock, sync, write, catch-up).
#include "snes/rtl_bridge.h"

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/snes.h"

namespace {

void default_lock(void) {}
void default_unlock(void) {}
void default_sync(void) {}
void default_write(Snes *snes, uint32_t address, uint8_t byte) {
  if (snes && snes->apu) apu_writePortNow(snes->apu, static_cast<int>(address & 3), byte);
}

constexpr RtlApuBridge kDefaults = {default_lock, default_unlock, default_sync, default_write};
RtlApuBridge s_bridge = kDefaults;

}  // namespace

void rtl_bridge_install(const RtlApuBridge *bridge) {
  s_bridge = kDefaults;
  if (!bridge) return;
  if (bridge->lock) s_bridge.lock = bridge->lock;
  if (bridge->unlock) s_bridge.unlock = bridge->unlock;
  if (bridge->syncLocked) s_bridge.syncLocked = bridge->syncLocked;
  if (bridge->write) s_bridge.write = bridge->write;
  // Readers of the audio trace copy its rings under the same music lock.
  audio_trace_set_lock_hooks(RtlApuLock, RtlApuUnlock);
}

void RtlApuLock(void) { s_bridge.lock(); }
void RtlApuUnlock(void) { s_bridge.unlock(); }
void rtl_sync_apu_to_cpu_locked(void) { s_bridge.syncLocked(); }
void RtlApuWrite(uint32_t address, uint8_t byte) { s_bridge.write(g_snes, address, byte); }
void rtl_apu_write_to(Snes *snes, uint32_t address, uint8_t byte) { s_bridge.write(snes, address, byte); }
void rtl_accumulate_apu_catchup(void) {}
