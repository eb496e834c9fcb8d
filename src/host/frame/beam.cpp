// The beam driver: the per-line work (rendering, HDMA, timer IRQs), the frame start and
// V-blank work, the beam's advance and the charge of master cycles.
#include "host/frame/beam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/files/startup_switches.h"
#include "render/render_services.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

// Charged master clocks move hPos and vPos: kv_advance_beam_on jumps over stretches with nothing
// due and hands the other positions to kv_handle_pos_stuff_on. That step raises timer interrupts,
// then runs the dot 1024 transfers or the dot 0 line work, and moves the beam last, so hooks and
// renderer see the position being handled. Line work draws the line and starts the frame or
// V-blank. Work at a position is done on leaving it, not on reaching it.
constexpr uint16_t kLineClocks = 1364;
constexpr uint16_t kLastDot = 1362;
constexpr uint16_t kHblankDot = 1024;
constexpr uint16_t kFrameLines = 262;

// A byte-sized switch (0..255), `fallback` when unset, empty or refused.
long env_byte(KvSwitchId id, long fallback) {
  int64_t n = 0;
  return KvSwitchNumber(id, &n) ? long(n) : fallback;
}

uint8_t layer_mask_switch() {
  static int cached = -1;
  if (cached < 0) cached = static_cast<int>(env_byte(KvSw("KV_LAYER_MASK"), 0xFF));
  return static_cast<uint8_t>(cached);
}

long sub_window_mask_switch() {
  static long cached = -2;
  // -2 means not read yet and -1 means no override, so an unset switch is looked up only once.
  if (cached == -2) cached = env_byte(KvSw("KV_SUB_WINDOW_MASK"), -1);
  return cached;
}

void render_line(KvFrameHost *host, int line) {
  KvFrameProfile &profile = g_kv_frame_profile;
  const uint64_t start = profile.detail ? kv_frame_profile_ticks() : 0;
  Ppu *ppu = host->ppu;
  const uint8_t mask = layer_mask_switch();
  g_snes_ppu_dbg_layer_mask = mask;
  // The extra passes of the margins draw the line into their own frames first.
  if (host->hooks.line_before) host->hooks.line_before(host->hooks.user, line);
  // Set again because the hook may have left another mask in this global.
  g_snes_ppu_dbg_layer_mask = mask;
  const long subWindow = sub_window_mask_switch();
  const uint8_t savedTsw = ppu->tsw;
  if (subWindow >= 0) ppu->tsw = static_cast<uint8_t>(subWindow);
  // Pixel skipping may already be on from outside, so the old state is restored afterwards rather
  // than cleared.
  const int remembered = KvPpuPixelsSkipped();
  // The widescreen renderer composes a row itself only when it is on for this frame and
  // the PPU picture is the unmasked one; otherwise the PPU draws every row.
  KvRendererState *renderer = host->custom_renderer;
  const bool customOn = host->custom_video && renderer;
  int deferred = 0;
  if (renderer) renderer->line_native = 0;
  if (customOn && !host->skip_custom_frame && subWindow < 0 && mask == 0xFF &&
      KvRendererDeferNativeLine(renderer, ppu, host->wram, line - 1)) {
    deferred = 1;
    KvPpuSkipPixels(1);
  }
  KvPpuDeferObjects(deferred);
  // A deferred line still runs through the PPU, only with its pixels skipped.
  ppu_runLine(ppu, line);
  KvPpuDeferObjects(0);
  KvPpuSkipPixels(remembered);
  ppu->tsw = savedTsw;
  if (line >= 1 && host->video_pixels) {
    // The pitch is in bytes, hence the byte pointer for the row offset.
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(host->video_pixels) +
                                                 static_cast<size_t>(line - 1) * host->video_pitch);
    if (customOn && !host->skip_custom_frame) {
      if (line == 1 && host->hooks.line1_sprites) host->hooks.line1_sprites(host->hooks.user);
      const uint64_t rendererStart = profile.measure_custom ? kv_frame_profile_ticks() : 0;
      KvRendererLine(renderer, ppu, host->wram, line - 1, row);
      if (profile.measure_custom) profile.custom_frame_ms += kv_frame_profile_ms_since(rendererStart);
    } else if (!host->custom_video && renderer) {
      const KvViewport view{host->video_w, 224, host->ws_extra, 0, 1.0, 1.0};
      KvRendererMapGenerationRow(renderer, ppu, line - 1, row, view);
      KvRendererCitySetupRow(renderer, ppu, host->wram, line - 1, row, view);
    }
  }
  if (host->hooks.line_after) host->hooks.line_after(host->hooks.user, line);
  g_snes_ppu_dbg_layer_mask = 0xFF;
  if (profile.detail) profile.raster_ms += kv_frame_profile_ms_since(start);
}

// The switch is parsed once, on the first call that finds it set: "100,200" traces frames 100 to
// 200, both included.
void frame_bank_trace(KvFrameHost *host) {
  const char *v = KvSwitchText(KvSw("KV_FRAME_BANK_TRACE"));
  if (!v || !*v) return;
  if (!host->frame_bank_trace_parsed) {
    host->frame_bank_trace_parsed = 1;
    char first[32];
    const char *comma = std::strchr(v, ',');
    uint64_t a = 0, b = 0;
    if (comma && size_t(comma - v) < sizeof first) {
      std::memcpy(first, v, size_t(comma - v));
      first[comma - v] = 0;
    }
    if (comma && size_t(comma - v) < sizeof first && KvParseSwitchFrame(first, &a) && KvParseSwitchFrame(comma + 1, &b)) {
      host->bank_trace_first = a;
      host->bank_trace_last = b;
    } else {
      std::fprintf(stderr, "KV_FRAME_BANK_TRACE: ignored \"%s\" (want first,last frame numbers)\n", v);
      // First above last is an empty range, so a refused value traces nothing and is reported
      // once.
      host->bank_trace_first = 1;
      host->bank_trace_last = 0;
    }
  }
  if (*host->frames >= host->bank_trace_first && *host->frames <= host->bank_trace_last && host->cpu)
    std::fprintf(stderr, "[framebank f=%llu] k=%02x pc=%04x\n", static_cast<unsigned long long>(*host->frames),
                host->cpu->k, host->cpu->pc);
}

void frame_start_work(KvFrameHost *host) {
  Snes *snes = host->snes;
  if (host->hooks.frame_start) {
    snes_syncApu(snes);  // the host's frame work may look at the APU
    host->hooks.frame_start(host->hooks.user);
  }
  snes->inVblank = 0;
  snes->inNmi = 0;
  if (host->host_hdma) kv_hdma_latch_frame(&host->hdma, snes);
}

void vblank_work(KvFrameHost *host) {
  Snes *snes = host->snes;
  // The picture is whole before anything reads it, even when its last lines were not drawn.
  if (host->custom_renderer) KvRendererSettle(host->custom_renderer);
  ppu_handleVblank(host->ppu);
  if (host->hooks.vblank) {
    snes_syncApu(snes);
    host->hooks.vblank(host->hooks.user);
  }
  // The flags change after the hook, so the hook still sees the state from before V-blank.
  snes->inVblank = 1;
  snes->inNmi = 1;
  if (snes->nmiEnabled == 1) {
    if (host->cpu) host->cpu->nmiWanted = 1;
    host->nmi_requests++;
  }
  if (snes->autoJoyEnabled == 1) snes->autoJoyTimer = SNES_AUTOJOY_CLOCKS;
}

void line_work(KvFrameHost *host) {
  Snes *snes = host->snes;
  Ppu *ppu = host->ppu;
  const int line = snes->vPos;
  if (host->rom_is_us && line == 1 && host->hooks.line1) host->hooks.line1(host->hooks.user);
  bool placed = false;
  if (host->hooks.pointer_place) {
    // The placed pointer lives in OAM only while this line is drawn; the guest's own bytes return
    // before V-blank work can read them.
    std::memcpy(host->pointer_oam, ppu->oam, sizeof host->pointer_oam);
    placed = host->hooks.pointer_place(host->hooks.user, ppu->oam, ppu->oam + 512);
  }
  if (line <= 224) render_line(host, line);
  bool vblankStarts = false;
  if (line == 240) {
    vblankStarts = !snes->inVblank;
  } else if (line == 225) {
    vblankStarts = !ppu_checkOverscan(ppu);
  } else if (line == 0) {
    frame_start_work(host);
  }
  if (placed) std::memcpy(ppu->oam, host->pointer_oam, sizeof host->pointer_oam);
  if (vblankStarts) vblank_work(host);
}

}  // namespace

void kv_handle_pos_stuff_on(KvFrameHost *host) {
  Snes *snes = host->snes;
  if (snes->autoJoyTimer) snes->autoJoyTimer = snes->autoJoyTimer > 2 ? static_cast<uint16_t>(snes->autoJoyTimer - 2) : 0;

  const uint16_t h = snes->hPos;
  bool irq = false;
  if (snes->vIrqEnabled == 1) {
    // With vTimer 100 this matches on vPos 101, at dot 1024, or at dot 200 when H-IRQ is also on
    // with hTimer 50.
    irq = snes->vPos == snes->vTimer + 1 && h == (snes->hIrqEnabled ? snes->hTimer * 4 : kHblankDot);
  } else if (snes->hIrqEnabled) {
    irq = h == snes->hTimer * 4;
  }
  if (irq) {
    snes->inIrq = 1;
    if (host->cpu) host->cpu->irqWanted = 1;
  }

  if (h == kHblankDot && !snes->inVblank) {
    dma_cycle(snes->dma);
    if (host->host_hdma) hdma_do_line(&host->hdma, snes);
  }
  if (h == 0) line_work(host);

  // hPos is read again instead of using h, so a position changed by the work above is kept.
  uint16_t nh = static_cast<uint16_t>(snes->hPos + 2);
  if (nh >= kLineClocks) {
    nh = 0;
    snes->vPos++;
    if (snes->vPos >= kFrameLines) {
      snes->vPos = 0;
      (*host->frames)++;
      frame_bank_trace(host);
    }
  }
  snes->hPos = nh;
}

// Clearing the low bit first and clamping second keeps the dot even: 777 becomes 776, and 1365
// becomes 1362.
void kv_beam_sanitize(Snes *snes) {
  snes->hPos = static_cast<uint16_t>(snes->hPos & ~1u);
  if (snes->hPos > kLastDot) snes->hPos = kLastDot;
  if (snes->vPos >= kFrameLines) snes->vPos = kFrameLines - 1;
}

// Jumps must end where single steps would, so each jump stops at the next position with work. From
// dot 10 with n 400 and an H-IRQ at dot 200, it jumps 190, steps 2 to raise the interrupt, then
// jumps 208 to dot 410.
void kv_advance_beam_on(KvFrameHost *host, uint64_t n) {
  n = (n + 1) & ~static_cast<uint64_t>(1);
  if (n == 0) return;
  Snes *snes = host->snes;
  if ((snes->hPos & 1) || snes->hPos > kLastDot || snes->vPos >= kFrameLines) kv_beam_sanitize(snes);
  if (host->beam_reference) {
    // The reference mode takes every 2-clock step singly, without jumps.
    for (uint64_t i = n / 2; i > 0; i--) kv_handle_pos_stuff_on(host);
    return;
  }
  while (n > 0) {
    const uint64_t step = n < kLineClocks ? n : kLineClocks;
    const uint16_t h = snes->hPos;
    // Dot 1362 has no work of its own but must be stepped, because only the step wraps the line
    // and counts frames.
    if (h == 0 || h == kHblankDot || h >= kLastDot) {
      kv_handle_pos_stuff_on(host);
      n -= 2;
      continue;
    }
    uint32_t next = h < kHblankDot ? kHblankDot : kLastDot;
    // A V-IRQ without H-IRQ needs no target here, as it falls on dot 1024, which is always
    // stepped.
    if (snes->hIrqEnabled == 1 && (snes->vIrqEnabled == 0 || snes->vPos == snes->vTimer + 1)) {
      const uint32_t t = static_cast<uint32_t>(snes->hTimer) * 4;
      // Jumping from the armed dot would lose the interrupt, since it is raised on leaving.
      if (t == h) {
        kv_handle_pos_stuff_on(host);
        n -= 2;
        continue;
      }
      if (t > h && t < next) next = t;
    }
    uint64_t d = next - h;
    if (d > step) d = step;
    d &= ~static_cast<uint64_t>(1);
    // A hook can leave hPos odd after the check at the top; from 1361 the distance 1 rounds to 0,
    // and without this step the loop would not end.
    if (d == 0) {
      kv_handle_pos_stuff_on(host);
      n -= 2;
      continue;
    }
    snes->autoJoyTimer = snes->autoJoyTimer > d ? static_cast<uint16_t>(snes->autoJoyTimer - d) : 0;
    snes->hPos = static_cast<uint16_t>(h + d);
    n -= d;
  }
}

void kv_advance_beam(uint64_t n) { kv_advance_beam_on(kv_frame_active(), n); }

void handle_pos_stuff(void) { kv_handle_pos_stuff_on(kv_frame_active()); }

void kv_charge_master_cycles(Snes *snes, uint64_t n) {
  KvFrameHost *host = kv_frame_active();
  *host->master_cycles += n;
  // The beam rounds an odd n up, while the master clock and the APU debt take it exactly: a charge
  // of 3 moves the beam by 4. The master clock is raised first, so work done during the move sees
  // the new total.
  kv_advance_beam_on(host, n);
  snes->apuCatchup += static_cast<double>(n) * kKvApuCyclesPerMaster;
}

void kv_beam_install(void) {
  // From here charges reach the active frame record, whose master_cycles and frames pointers must
  // be set by then.
  snes_set_master_clock_charge_hook(kv_charge_master_cycles);
  g_interp_apu_driving = 1;
}
