// Debug watches on the guest's memories and the PPU, and the beam-time dumps and traces.
// All are off unless their environment switch is set (the DMA-to-VRAM hook is always
// installed: it also reports the scenario selector's upload).
#pragma once

#include <cstdint>

void kv_wram_watch_install(void);
void kv_wram_write_probe(uint32_t offset, uint8_t value, const char *tag, uint8_t old);
void kv_dma_vram_install(void);
void kv_dma_vram_notify(uint8_t bank, uint16_t address, uint16_t vram_word, uint16_t bytes);
void kv_vram_write_watch_install(void);
void kv_vram_write_probe(uint16_t byte_address, uint8_t value);
// All three installs (start-up, right after the machine exists).
void kv_watches_install(void);

// Beam work: line 100, frame start (line 0) and V-blank start.
void kv_watch_line100(void);
void kv_watch_frame_start(void);
void kv_watch_vblank(void);

// KV_WS_DIAG (read once): the widescreen margin diagnostics are on.
bool kv_watch_ws_diag(void);

// The scenario selector's graphics were uploaded.
extern uint8_t g_kv_sel_upload_seen;

// Forgets every setting, count and shadow (tests).
void kv_watches_reset(void);
