// ROM loading, identification and the start-up patches: reading the image, dropping a
// copier header, the fingerprint line, the profile through the runtime's identity table,
// the packet patch, the translation overlay, the two US fixes, the checks of the cartridge's
// copy and the fonts unpacked from the US image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/files/whole_file.h"

// The start-up refusal of a ROM that read_file did not read: "Cannot read ROM '<path>': the
// file <why>. ..." with the reason (and the size of a file too large). Always terminated.
void KvRomUnreadableMessage(const char *path, KvReadStatus status, size_t size, char *out, size_t capacity);

// "Japan", "USA", "Europe", "France", "Germany", "unknown" for the destination code at
// $7FD9; *code_out gets the code, 0xFF for an image of 0x7FD9 bytes or less.
const char *KvRomRegionName(const uint8_t *image, size_t size, unsigned *code_out);

// LoROM byte reader over the renderer's ROM copy (user = KvRendererState); 0xFF past the end.
uint8_t clipboard_rom_read(void *user, uint32_t address);

// Steps of the ROM intake; each prints its own lines.
// Reads, identifies and patches the ROM at `path` into the host record's rom_data, rom_size,
// rom_fnv and rom_is_us. False (status 1) when the file cannot be read or has no profile; the error
// has gone through the start-up error path.
bool KvRomIntake(const char *path);
// The US fixes alone (cursor cadence and view fix); exposed for tests.
int KvRomCursorCadenceFix(uint8_t *image, size_t size);
bool KvRomViewFix(uint8_t *image, size_t size, bool is_us);
// After snes_loadRom: compares the cartridge's copy with the host image over the packet
// patch's first span and the message overlay.
void KvRomCartCopyChecks(const uint8_t *cart_rom, size_t cart_size);
// After KvRendererInit, for the US image: the clipboard, city set-up and minimap fonts.
void KvRomUnpackFonts(void);
