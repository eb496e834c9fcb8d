#include "host/diag/watches.h"

uint8_t s_sel_upload_seen;
void kv_wram_watch_install(void) {}
void kv_wram_write_probe(uint32_t, uint8_t, const char *, uint8_t) {}
void kv_dma_vram_install(void) {}
void kv_dma_vram_notify(uint8_t, uint16_t, uint16_t, uint16_t) {}
void kv_vram_write_watch_install(void) {}
void kv_vram_write_probe(uint16_t, uint8_t) {}
void kv_watches_install(void) {}
void kv_watch_line100(void) {}
void kv_watch_frame_start(void) {}
void kv_watch_vblank(void) {}
void kv_watches_reset(void) {}
