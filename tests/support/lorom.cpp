/*
 * Builds a LoROM image in memory from bytes placed at bank:address. The Put calls and the vector
 * setters write into the image at once, while the title and the other header settings are only
 * kept in members until Build. Build writes that header over whatever was placed there and
 * computes the checksum last, since it covers every byte. The setters return the builder so that
 * calls can be chained.
 */
#include "support/lorom.h"

#include <stdexcept>

namespace kvtest {

LoRomBuilder::LoRomBuilder(size_t size, uint8_t fill) : rom_(size, fill) {
  // Zero needs its own test because 0 % 0x8000 is 0 as well.
  if (size == 0 || size % 0x8000) throw std::invalid_argument("LoROM size must be a multiple of 32 KiB");
}

size_t LoRomBuilder::Offset(uint8_t bank, uint16_t addr) {
  if (addr < 0x8000) throw std::invalid_argument("LoROM address below $8000");
  // Dropping bit 7 makes banks $80 and up mirror the lower ones: $01:8000 and $81:8000 both give
  // offset 0x8000.
  return static_cast<size_t>(bank & 0x7F) * 0x8000 + (addr - 0x8000);
}

LoRomBuilder &LoRomBuilder::Put(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  size_t off = Offset(bank, addr);
  // The image size alone would let a run spill into the next bank. Two bytes at $FFFF give
  // 0x10001, past 0x10000, and are refused.
  if (off + bytes.size() > rom_.size() || addr + bytes.size() > 0x10000)
    throw std::out_of_range("bytes placed beyond the bank or the image");
  for (size_t i = 0; i < bytes.size(); i++) rom_[off + i] = bytes[i];
  return *this;
}

LoRomBuilder &LoRomBuilder::Put(uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes) {
  return Put(bank, addr, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

LoRomBuilder &LoRomBuilder::Put16(uint8_t bank, uint16_t addr, uint16_t value) {
  // Low byte first, the 65816's order.
  return Put(bank, addr, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

LoRomBuilder &LoRomBuilder::Title(const std::string &title) { title_ = title; return *this; }
LoRomBuilder &LoRomBuilder::MapMode(uint8_t mode) { mapMode_ = mode; return *this; }
LoRomBuilder &LoRomBuilder::CartType(uint8_t type) { cartType_ = type; return *this; }
LoRomBuilder &LoRomBuilder::SramSizeByte(uint8_t v) { sramByte_ = v; return *this; }
LoRomBuilder &LoRomBuilder::Region(uint8_t region) { region_ = region; return *this; }

LoRomBuilder &LoRomBuilder::Reset(uint16_t a) { return Put16(0, 0xFFFC, a); }
LoRomBuilder &LoRomBuilder::NativeNmi(uint16_t a) { return Put16(0, 0xFFEA, a); }
LoRomBuilder &LoRomBuilder::NativeIrq(uint16_t a) { return Put16(0, 0xFFEE, a); }
LoRomBuilder &LoRomBuilder::NativeBrk(uint16_t a) { return Put16(0, 0xFFE6, a); }
LoRomBuilder &LoRomBuilder::NativeCop(uint16_t a) { return Put16(0, 0xFFE4, a); }
LoRomBuilder &LoRomBuilder::EmuNmi(uint16_t a) { return Put16(0, 0xFFFA, a); }
LoRomBuilder &LoRomBuilder::EmuIrq(uint16_t a) { return Put16(0, 0xFFFE, a); }
LoRomBuilder &LoRomBuilder::EmuCop(uint16_t a) { return Put16(0, 0xFFF4, a); }

void LoRomBuilder::WriteHeader() {
  size_t h = Offset(0, 0xFFC0);
  // A title longer than 21 characters is cut, so it cannot run into the map mode byte.
  for (size_t i = 0; i < 21; i++) rom_[h + i] = i < title_.size() ? static_cast<uint8_t>(title_[i]) : ' ';
  rom_[h + 0x15] = mapMode_;
  rom_[h + 0x16] = cartType_;
  // The smallest power of two that holds the image: 512 KiB gives 9, and 96 KiB rounds up to 7
  // (128 KiB).
  uint8_t sizeByte = 0;
  while ((1024u << sizeByte) < rom_.size()) sizeByte++;
  rom_[h + 0x17] = sizeByte;
  rom_[h + 0x18] = sramByte_;
  rom_[h + 0x19] = region_;
  rom_[h + 0x1A] = 0x33;
  rom_[h + 0x1B] = 0x00;
}

std::vector<uint8_t> LoRomBuilder::Build() {
  WriteHeader();
  size_t h = Offset(0, 0xFFC0);
  // Complement and checksum start as $FFFF/$0000, which sum like the final pair does.
  rom_[h + 0x1C] = 0xFF; rom_[h + 0x1D] = 0xFF; rom_[h + 0x1E] = 0x00; rom_[h + 0x1F] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : rom_) sum += b;
  uint16_t checksum = static_cast<uint16_t>(sum);
  // Each complement byte and its checksum byte add up to 255, so the four bytes always sum to 510,
  // the same as FF FF 00 00. Storing the pair therefore leaves the sum valid.
  uint16_t complement = static_cast<uint16_t>(~checksum);
  rom_[h + 0x1C] = static_cast<uint8_t>(complement);
  rom_[h + 0x1D] = static_cast<uint8_t>(complement >> 8);
  rom_[h + 0x1E] = static_cast<uint8_t>(checksum);
  rom_[h + 0x1F] = static_cast<uint8_t>(checksum >> 8);
  return rom_;
}

}  // namespace kvtest
