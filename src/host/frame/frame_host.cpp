#include "host/frame/frame_host.h"

#include <cstdlib>
#include <cstring>

#include "snes/env_switch.h"

KvFrameHost g_kv_frame;

KvFrameHost *g_kv_frame_active = &g_kv_frame;

KvFrameHost *kv_frame_activate(KvFrameHost *host) {
  KvFrameHost *old = g_kv_frame_active;
  g_kv_frame_active = host ? host : &g_kv_frame;
  return old;
}

void kv_frame_init(KvFrameHost *host, Snes *snes, Ppu *ppu, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size) {
  std::memset(host, 0, sizeof *host);
  host->snes = snes;
  host->ppu = ppu;
  host->cpu = cpu;
  host->wram = wram;
  host->rom = rom;
  host->rom_size = rom_size;
  host->video_w = 256;
  host->fast_ticks = 1;
  host->scroll_multiplier = 1;
  host->population_game_speed = -1;
  host->pc_capture_after = -1;
  host->host_hdma = KV_ENV_SWITCH("KV_HOST_HDMA", KvEnvKind::ZeroPrefix) ? 0 : 1;
  // KV_BEAM_REFERENCE: set (even empty) and not beginning with "0".
  static int beamReference = -1;
  if (beamReference < 0) {
    const char *v = std::getenv("KV_BEAM_REFERENCE");
    beamReference = v && *v != '0' ? 1 : 0;
  }
  host->beam_reference = static_cast<uint8_t>(beamReference);
}
