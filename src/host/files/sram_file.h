// Battery save: the cartridge's battery RAM kept in a file next to the game, with an
// optional trailer carrying an extra payload of the host's own (the test city's
// record), a ".bak" copy of the last good load that differed from the one before (that
// earlier one kept as ".bak2"), and a writer that saves once the RAM
// has been left alone for 30 displayed frames.
//
// File: S bytes of battery RAM, then, only when there is a payload, the 24-byte
// trailer and the N payload bytes:
//   0  7  "KVEXTRA"
//   7  1  u8 version, 1
//   8  4  u32 payload length N (1 to 0x8000000)
//   12 4  u32 reserved, 0
//   16 8  u64 FNV-1a (64-bit) of the payload
// One instance, main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kKvGameSramSize = 0x8000;  // the game cartridge's battery RAM (32 KiB)
inline constexpr uint32_t kKvSramTrailerSize = 24;
inline constexpr uint32_t kKvSramMaxExtra = 0x8000000;
inline constexpr int kKvSramQuietFrames = 30;

// Opens the battery save for the cartridge's battery RAM (not owned; it must stay
// valid while saving is active). True when saving is active afterwards. A file of the
// wrong length or with a damaged trailer is left untouched and saving is off; so is a name
// too long for the module (saving is then refused, as for such a file).
bool KvSram_Open(uint8_t *ram, uint32_t size, const char *path);
// Once per displayed frame.
void KvSram_Tick();
// Writes at once when anything is pending.
void KvSram_Flush();
bool KvSram_Active();
// Saving is off because the file there could not be used (not when it was turned off or
// there was no file): the player is to be told, at start and whenever the game stores.
bool KvSram_Refused();
// While refused: true once after the game changed its battery RAM (checked by the tick; the
// first time also prints one line), false otherwise.
bool KvSram_TakeRefusedWrite();
// Around a save-state load: the battery RAM is put aside and given back, so a state
// never changes it.
void KvSram_Hold();
void KvSram_Release();
// The payload (null when there is none); *length_out gets its length (0 when none).
const uint8_t *KvSram_Extra(uint32_t *length_out);
// Replaces the payload with a copy of data (1 to 0x8000000 bytes, saving active).
bool KvSram_SetExtra(const uint8_t *data, uint32_t length);
// Suspends (true) or resumes (false) writing; changes are kept, not lost.
void KvSram_Suspend(bool flag);
// True when everything is on disk.
bool KvSram_Stored();
// Closes the battery save without writing and frees its copies (saving inactive).
void KvSram_Close();

// Writes the battery RAM image plus, when a payload exists, the trailer and the
// payload to path, through "<path>.tmp".
bool write_bundle(const char *path, const uint8_t *ram, uint32_t size, std::string *error = nullptr);
// After a good load of path: when "<path>.bak" does not already hold the same bytes, the
// old ".bak" becomes "<path>.bak2" (replacing an older one) and ".bak" gets the loaded
// bundle. So a start with game-damaged battery RAM never destroys the only good backup.
void KvSram_BackupLoadedBundle(const char *path, const uint8_t *ram, uint32_t size);

// Name of the battery save: KV_SRAM_PATH when non-empty, else
// "vedevavazid-<region code>.srm". False when saving is turned off (KV_SRAM
// beginning with "0") or the name does not fit (it is never cut short; that prints its line
// and sets *too_long, when given: saving is then refused, see KvSram_RefuseUnnamed).
bool KvSramChoosePath(const char *region_code, char *out, size_t capacity, bool *too_long = nullptr);
// The same with the two variables' values given (null = unset).
bool KvSramPathFor(const char *kv_sram, const char *kv_sram_path, const char *region_code, char *out,
                   size_t capacity, bool *too_long = nullptr);
// Saving is refused for the run before any file is opened, because the name asked for cannot
// be used (its line is printed): as after a refused file, the RAM is watched and the player
// told (KvSram_Refused, KvSram_TakeRefusedWrite).
void KvSram_RefuseUnnamed(uint8_t *ram, uint32_t size);

// The test city's battery-RAM swap: the battery RAM, the city names at WRAM
// $0B65-$0B84 and the word at WRAM $0044 are put aside while the test city's own
// battery RAM is swapped in, and the writer is suspended.
inline constexpr uint32_t kKvTestCitySramSize = 0x8000;
struct KvTestCitySwap {
  uint8_t swapped;  // the swap is in
  uint8_t sram[kKvTestCitySramSize];
  uint8_t names[32];
  uint16_t word_0044;
};
// Swaps in: refused (false) when the swap is already in or the battery RAM is not
// exactly 32 KiB.
bool KvTestCitySwapIn(KvTestCitySwap *swap, const uint8_t *sram, uint32_t sram_size, const uint8_t *wram);
// Swaps out when the swap is in: the battery RAM, names and word come back, the swap
// flag clears and writing resumes.
void test_city_restore_sram(KvTestCitySwap *swap, uint8_t *sram, uint32_t sram_size, uint8_t *wram);
