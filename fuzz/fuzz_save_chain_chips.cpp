// A machine save chain with a coprocessor board, loaded through the checked load into
// a machine whose cartridge the first input byte picks: a LoROM board with battery RAM, a
// Cx4, a DSP-1, an SA-1 or a Super FX board (the chips' saved blocks follow the battery RAM).
//
// Seeds: with KV_FUZZ_SEED_DIR set, start-up writes one valid chain per board into that
// folder ("<board>.seed"), so a fresh corpus begins from states the checked load accepts.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

enum Board { kLoRom, kCx4, kDsp1, kSa1, kSuperFx, kBoardCount };

struct Machine {
  std::array<uint8_t, 0x20000> wram{};
  Snes *snes = nullptr;
  explicit Machine(Board board) {
    snes = snes_init(wram.data());
    // A minimal LoROM image; the header's cartridge type picks the board.
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x7FD5] = 0x20;
    static constexpr uint8_t kType[kBoardCount] = {0x02, 0xF3, 0x03, 0x35, 0x15};
    rom[0x7FD6] = kType[board];
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = 0x03;
    rom[0x7FDA] = 0x33;
    rom[0x7FBF] = 0x10;  // custom chip sub-type: Cx4
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
  }
};

Machine **machines() {
  static Machine *m[kBoardCount] = {new Machine(kLoRom), new Machine(kCx4), new Machine(kDsp1),
                                    new Machine(kSa1), new Machine(kSuperFx)};
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = std::getenv("KV_FUZZ_SEED_DIR");
  if (!dir || !*dir) return 0;
  for (int b = 0; b < kBoardCount; b++) {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    snes_saveload_checked(machines()[b]->snes, &w.iface, snes_mem_writer_ok);
    std::string path = std::string(dir) + "/" + std::to_string(b) + ".seed";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      uint8_t board = static_cast<uint8_t>(b);
      std::fwrite(&board, 1, 1, f);
      std::fwrite(w.data, 1, w.size, f);
      std::fclose(f);
    }
    saveload_mem_writer_free(&w);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Machine *m = machines()[data[0] % kBoardCount];
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, data + 1, size - 1);
  snes_saveload_checked(m->snes, &r.iface, snes_mem_reader_ok);
  // Let the chip run on whatever state was accepted.
  m->snes->masterClock += 5000;
  snes_read(m->snes, 0x007000);
  snes_read(m->snes, 0x006000);
  snes_read(m->snes, 0x007F5E);
  return 0;
}
