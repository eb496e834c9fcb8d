// The host side of the APU ports as the machine bus sees it. The music worker thread (when
// it runs) owns the APU; a port read takes its lock and brings the APU up to the CPU's time
// first, a port write is handed over stamped with the guest time. Without a host the plain
// defaults apply: lock and sync do nothing and a write lands in the APU's input port.
#pragma once

#include <cstdint>

struct Snes;

// The host installs its own implementation; a null member keeps that member's default.
struct RtlApuBridge {
  void (*lock)(void);
  void (*unlock)(void);
  void (*syncLocked)(void);
  void (*write)(Snes *snes, uint32_t address, uint8_t byte);
};

// Installs `bridge` (copied); null restores every default. The audio trace's readers take the
// same lock from then on.
void rtl_bridge_install(const RtlApuBridge *bridge);

void RtlApuLock(void);
void RtlApuUnlock(void);
void rtl_sync_apu_to_cpu_locked(void);
// Writes APU input port (address & 3) of the running machine `g_snes`.
void RtlApuWrite(uint32_t address, uint8_t byte);
// The same for a given machine; this is what the bus calls.
void rtl_apu_write_to(Snes *snes, uint32_t address, uint8_t byte);
// Empty: the APU account is filled by the host's clock charge instead.
void rtl_accumulate_apu_catchup(void);
