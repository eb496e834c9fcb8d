// 16-bit words of the 128 KiB work RAM as the guest's 16-bit accesses see them: the low byte
// at the offset, the high byte at the next address. Work RAM is banks $7E-$7F of the 24-bit
// bus (offset = address and $1FFFF), and the address after $7F:FFFF is $80:0000, which the
// bus maps to work RAM $0000; so the offset and the high byte's offset both wrap at the end
// of work RAM. Every host and simulation reader of a work-RAM word goes through these.
#pragma once

#include <cstdint>

inline constexpr uint32_t kKvWramMask = 0x1FFFF;

inline uint16_t kv_wram_word(const uint8_t *wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset & kKvWramMask] | wram[(offset + 1) & kKvWramMask] << 8);
}

inline void kv_wram_put_word(uint8_t *wram, uint32_t offset, uint16_t value) {
  wram[offset & kKvWramMask] = static_cast<uint8_t>(value);
  wram[(offset + 1) & kKvWramMask] = static_cast<uint8_t>(value >> 8);
}

// Words of bank 0 (direct page and stack) as the native stages address them: both bytes
// wrap within the low 64 KiB. The stages' guards keep such addresses inside the low 8 KiB
// that the bus maps to work RAM, where this equals kv_wram_word.
inline uint16_t kv_wram_bank0_word(const uint8_t *wram, uint32_t at) {
  return static_cast<uint16_t>(wram[at & 0xFFFF] | wram[(at + 1) & 0xFFFF] << 8);
}

inline void kv_wram_bank0_put_word(uint8_t *wram, uint32_t at, uint16_t value) {
  wram[at & 0xFFFF] = static_cast<uint8_t>(value);
  wram[(at + 1) & 0xFFFF] = static_cast<uint8_t>(value >> 8);
}
