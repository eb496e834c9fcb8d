// Builder of synthetic LoROM cartridge images for tests: header, vectors and bytes placed
// at bank:address. Never a real game image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvtest {

class LoRomBuilder {
 public:
  // size: image size in bytes (a multiple of 32 KiB); 512 KiB by default.
  explicit LoRomBuilder(size_t size = 512 * 1024, uint8_t fill = 0x00);

  // File offset of a LoROM address (bank $00-$7D/$80-$FF, address $8000-$FFFF).
  static size_t Offset(uint8_t bank, uint16_t addr);

  LoRomBuilder &Put(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes);
  LoRomBuilder &Put(uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes);
  LoRomBuilder &Put16(uint8_t bank, uint16_t addr, uint16_t value);

  // Header at $00:FFC0: title (21 bytes, space padded), map mode, cartridge type,
  // ROM size byte (log2 of KiB), SRAM size byte, region, developer, version.
  LoRomBuilder &Title(const std::string &title);
  LoRomBuilder &MapMode(uint8_t mode);          // default $20 (LoROM, slow)
  LoRomBuilder &CartType(uint8_t type);         // default $02 (ROM + RAM + battery)
  LoRomBuilder &SramSizeByte(uint8_t log2kib);  // default $03 (8 KiB)
  LoRomBuilder &Region(uint8_t region);         // default $01 (North America)

  // Vectors. Emulation: RESET $FFFC, NMI $FFFA, IRQ/BRK $FFFE, COP $FFF4.
  // Native: NMI $FFEA, IRQ $FFEE, BRK $FFE6, COP $FFE4.
  LoRomBuilder &Reset(uint16_t addr);
  LoRomBuilder &NativeNmi(uint16_t addr);
  LoRomBuilder &NativeIrq(uint16_t addr);
  LoRomBuilder &NativeBrk(uint16_t addr);
  LoRomBuilder &NativeCop(uint16_t addr);
  LoRomBuilder &EmuNmi(uint16_t addr);
  LoRomBuilder &EmuIrq(uint16_t addr);
  LoRomBuilder &EmuCop(uint16_t addr);

  // Writes the header fields and the checksum/complement pair; returns the image.
  std::vector<uint8_t> Build();

 private:
  void WriteHeader();
  std::vector<uint8_t> rom_;
  std::string title_ = "KV TEST IMAGE";
  uint8_t mapMode_ = 0x20, cartType_ = 0x02, sramByte_ = 0x03, region_ = 0x01;
};

}  // namespace kvtest
