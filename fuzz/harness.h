// What each fuzz target does with one input, shared by the libFuzzer entry points and by the
// test that checks the seed corpus: every function returns true when the input was accepted
// as a valid file of its kind (so a seed that is refused shows up in that test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvfuzz {

bool RunSettings(const uint8_t *data, size_t size);
bool RunVideoSettings(const uint8_t *data, size_t size);
// First byte: battery RAM size 1 KiB << (byte % 6); the rest is the file.
bool RunSram(const uint8_t *data, size_t size);
// The input is track 1 of an otherwise valid folder; a loaded track is played a little.
bool RunMusicTrack(const uint8_t *data, size_t size);
// First byte: bits 0-2 size 32 KiB << n, bit 6 adds 32 KiB, bit 7 a copier header, bit 3
// leaves the $7Fxx place empty (so a header at $FFxx can win); the rest is laid at $7F00,
// $FF00 and $40FF00 of the image. *type_out (when given) receives the board type.
bool RunRomLoad(const uint8_t *data, size_t size, int *type_out = nullptr);
bool RunPpuSave(const uint8_t *data, size_t size);
// A machine save chain. Inputs longer than kChainScriptMax are a whole chain; shorter ones
// are an edit script applied to a valid chain: records of 4 bytes (block << 4 | op, offset
// high, offset low, value) that flip, set, clear, fill, truncate or cut bytes inside one
// block, so every input reaches the validators.
inline constexpr size_t kChainScriptMax = 4096;
bool RunSaveChain(const uint8_t *data, size_t size);
bool RunUnpacker(const uint8_t *data, size_t size);
// A KVTEST3 test-city record (content_targets.cpp): the input's first 32 bytes are the
// record's header and the start of its battery image, the next 96 the start of its KVWORLD
// image, the rest its population record, each laid where a record of the length its header
// names holds it (the other bytes are 0). A record that loads must save and load again.
bool RunTestCityRecord(const uint8_t *data, size_t size);
// The Duzu scenario's files. Byte 0: bit 0 the map file (else the card), bit 1 offers a
// packet patch whose pieces follow the card's characters (a u32 offset, a length byte, the
// bytes); byte 1: the BG1 screen register the loaded card is placed with; the rest is the file.
bool RunDuzuFiles(const uint8_t *data, size_t size);

// The address trace's switch text ("BB:AAAA[,BB:AAAA...][@frame]"): parsed as the start-up
// does; an accepted list holds 1..64 addresses of at most 24 bits.
bool RunAddressTraceText(const uint8_t *data, size_t size);

// The qualification run's scripted construction text ("frame:tool:x0:y0:x1:y1"): an accepted
// text has a tool of at most 15; a refusal leaves the result zero.
bool RunBuildTestText(const uint8_t *data, size_t size);

// The toolkit's BPS applier: the first two bytes give the source length, then the source,
// then the patch; true when the patch applies (a refusal must report no target).
bool RunBps(const uint8_t *data, size_t size);
// The toolkit's packed-block look-ups: the first four bytes choose the indexes and the
// address, the rest is the block; true when a look-up finds something (always inside it).
bool RunMemblk(const uint8_t *data, size_t size);

// The valid chain the edit scripts start from, and its block boundaries (offsets of the
// CPU, APU, DMA, PPU, cartridge, timing, WRAM, WRAM port and joypad blocks, then the end).
const std::vector<uint8_t> &BaseChain();
const std::vector<size_t> &BaseChainBlocks();
std::vector<uint8_t> ApplyChainScript(const uint8_t *script, size_t size);

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
  int expect = 1;       // 1 accepted, 0 refused, -1 either (a starting point for mutation)
  std::string refusal;  // for a refused seed: part of the line that names the validator
};
// The fuzz targets whose seeds this harness writes, and the seed corpus of one
// ("fuzz_save_chain", ...). The machine-state targets' seeds are in state_targets.h.
const std::vector<std::string> &Targets();
std::vector<Seed> SeedsFor(const std::string &target);
// The hand-written seed files (seed_files.cpp); empty for a target that has none.
std::vector<Seed> FileSeedsFor(const std::string &target);
std::vector<Seed> TestCityRecordSeeds();
// Pictures that once got past the picture loaders' checks into the decoder's faults: a JPEG
// whose Huffman table declares 272 codes, a PNG whose first IDAT is empty and a 2.1 MB PNG of
// 1 x 1 pixels whose data inflates to 2.16 GB. PNG only when png_only.
std::vector<Seed> PictureFaultSeeds(bool png_only);
std::vector<Seed> DuzuSeeds();
// The largest input worth trying for a target (libFuzzer's -max_len): what its format needs,
// and never less than its largest seed.
size_t MaxLenFor(const std::string &target);
// Whether RunTarget runs this target (the others live in their own fuzz_*.cpp, built with
// the launcher library or the program's frame host).
bool HarnessRuns(const std::string &target);
bool RunTarget(const std::string &target, const uint8_t *data, size_t size);

}  // namespace kvfuzz
