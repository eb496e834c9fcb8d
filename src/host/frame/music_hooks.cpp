// The music hooks: the game's music command and enable, passed to the music worker's members.
#include "host/frame/music_hooks.h"

#include "host/frame/frame_host.h"
#include "snes/cpu.h"
#include "snes/snes.h"

namespace {
constexpr uint32_t kCommand = 0x009882, kEnable = 0x01A9C4;
constexpr KvHookSite kMusicSites[] = {{kCommand}, {kEnable}};
}  // namespace
const KvHookSites kKvMusicHookSites = KvHookSitesOf(kMusicSites);

void kv_music_hooks_step(KvFrameHost *host, Interp816 *cpu) {
  if (!host->rom_is_us) return;
  // Bank in bits 16-23, PC below it: K = $01 with PC = $A9C4 compares as 0x01A9C4.
  const uint32_t at = uint32_t(cpu->k) << 16 | cpu->pc;
  if (at == kCommand && cpu->mf && cpu->dp == 0 && host->hooks.music_command) {
    snes_syncApu(host->snes);
    // Only the low byte changes: A = $1234 with an answer of $56 becomes $1256, since the hidden
    // high byte must outlive an 8-bit operation.
    cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | host->hooks.music_command(host->hooks.user, cpu->a & 0xFF));
  } else if (at == kEnable && !cpu->mf && host->hooks.music_enabled) {
    snes_syncApu(host->snes);
    // Bit 3 arrives as 0 or 1: A = $0008 gives 1, A = $0007 gives 0.
    host->hooks.music_enabled(host->hooks.user, (cpu->a & 8) >> 3);
  }
}
