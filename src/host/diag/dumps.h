// Developer outputs: pictures of the guest screen and of the window (the shell reads the
// window's pixels and writes them with kv_dump_argb_ppm), raw memory images,
// executed-code bitmaps, the work-RAM access map, the map-write summary and the battery-RAM
// header report. Writers return whether the whole file was written; they print nothing
// themselves except where noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Every dump file is built in memory and published through the safe writer
// (host/files/atomic_file.h, its mode for the program's own files): a dump that cannot be
// written completely leaves an earlier file of that name as it was, and something at the name
// that is not a regular file (a symbolic link, a FIFO, a device, a folder) is left alone and
// the dump refused. *why (when given) says why a
// dump was not written. The pictures are P6 PPM files.
// kv_dump_write publishes bytes (or text) that way; the writers below build their files for it.
bool kv_dump_write(const char *path, std::span<const uint8_t> bytes, std::string *why = nullptr);
bool kv_dump_write(const char *path, const std::string &text, std::string *why = nullptr);
bool write_ppm(const char *path, std::string *why = nullptr);
// `width` x `height` ARGB pixels, rows packed.
bool kv_dump_argb_ppm(const char *path, const uint32_t *pixels, int width, int height, std::string *why = nullptr);
bool write_wram_dump(const char *path, std::string *why = nullptr);
bool write_sram_dump(const char *path, std::string *why = nullptr);
// VRAM (32,768 u16), CGRAM (256 u16) and low OAM (256 u16): 66,560 bytes.
bool kv_dump_ppu(const char *path, std::string *why = nullptr);
void report_sram_header(void);
void write_pc_bitmap_dump(void);
void write_map_trace_summary(void);
void write_wram_map(const char *path);

// Builds "<dir>/<prefix><frame as %010llu><suffix>" into `out`; prints
// "dump path too long: %s/..." and returns false when it does not fit.
bool kv_dump_frame_path(char *out, size_t capacity, const char *dir, const char *prefix, uint64_t frame,
                        const char *suffix);

// Dump files that could not be written during this run (the run's status reports them).
extern uint64_t g_kv_dump_failures;
// Counts one failed dump file.
void kv_dump_failed(void);

// The periodic picture dumps of both runs: KV_DUMP_DIR (null when unset or empty) and
// KV_DUMP_INTERVAL (0 when unset or refused).
const char *kv_dump_dir_switch(void);
uint64_t kv_dump_interval_switch(void);

// The developer dumps that end every run (also the qualification run's): the executed-code
// bitmaps, the map-write summary, the work-RAM map and the battery-RAM report and dump.
void kv_developer_dumps(void);

// The kernel clock (KV_KERNEL_CLOCK_PATH, read at start-up): the city lane's per-PC tables
// are made when the switch names a file, and written there by the shutdown as
// "pc,calls,ms" with one row per bank-03 PC called at least once, in ascending order.
void kv_kernel_clock_startup(void);
// Writes the tables to `path`; false when the file could not be written whole.
bool kv_kernel_clock_write(const char *path);
// The shutdown's step: writes the tables to the switch's file (a failure counts as a failed
// dump) and frees them; nothing without a kernel clock.
void kv_kernel_clock_finish(void);
