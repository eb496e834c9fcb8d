// The synthetic game (tests/fixtures/synthetic_game.s): the one shared workload of the
// end-to-end tests. Tests that start the program on it identify it as the US image by
// installing its digests in the runtime's identity table (test builds only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// Work RAM of the synthetic game (offsets in bank $7E).
inline constexpr uint32_t kSgFrameCounter = 0x0F00;  // u16, +1 in every NMI
inline constexpr uint32_t kSgLoopCounter = 0x0F02;   // u16, V-blanks seen by the main loop
inline constexpr uint32_t kSgPad = 0x0F04;           // u16, joypad 1 of the last pass
inline constexpr uint32_t kSgApuReady = 0x0F06;      // u8, $5A once the sound program runs
inline constexpr uint32_t kSgOamShadow = 0x1000;     // 544 bytes; sprite 0 x, y at +0, +1
inline constexpr uint8_t kSgApuReadyValue = 0x5A;

// Where the start-up patches find their sites in the image (file offsets).
inline constexpr size_t kSgViewFixSite = 0x40FB;      // 8F B5 21 7E
inline constexpr size_t kSgCadenceSites[2] = {0xC2E0, 0xC3C9};  // 3 each

// The assembled image (512 KiB) with its header checksum filled in.
std::vector<uint8_t> SyntheticGameImage();

// Writes the image to path; true on success.
bool WriteSyntheticGame(const std::string &path, bool with_copier_header = false);

// Another synthetic image of the same layout (tests/fixtures/<fixture>.s, e.g. "synthetic_city",
// which stands on the game's city screen) with its header checksum filled in, and its writer.
std::vector<uint8_t> SyntheticImage(const std::string &fixture);
bool WriteImage(const std::string &path, const std::vector<uint8_t> &rom, bool with_copier_header = false);

// Installs a one-entry identity table that names the synthetic game's image the US image
// (size, CRC-32, SHA-1); RestoreIdentityTable puts the built-in table back.
void InstallSyntheticGameAsUs();
// The same for any image; `name` (kept, not copied) is the table entry's name.
void InstallImageAsUs(const std::vector<uint8_t> &rom, const char *name);
void RestoreBuiltInIdentityTable();

}  // namespace kvtest
