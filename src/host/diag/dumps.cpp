#include "host/diag/dumps.h"

uint64_t g_kv_dump_failures;
void kv_dump_failed(void) { g_kv_dump_failures++; }
bool write_ppm(const char *) { return false; }
bool write_renderer_ppm(SDL_Renderer *, const char *) { return false; }
bool write_wram_dump(const char *) { return false; }
bool write_sram_dump(const char *) { return false; }
bool write_ppu_dump(const char *) { return false; }
void report_sram_header(void) {}
void write_pc_bitmap_dump(void) {}
void write_map_trace_summary(void) {}
void write_wram_map(const char *) {}
bool kv_dump_frame_path(char *, size_t, const char *, const char *, uint64_t, const char *) { return false; }
