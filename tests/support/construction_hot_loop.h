// The construction tool routine's hot loop, shared by the construction tests and the
// construction benchmark: at $01:8E28 a COP, then 64 passes over WRAM $0300-$037F whose
// instructions all sit on the hot sites of page $01:8E, then a jump to the tail at $01:9000.
// Header only, so the benchmarks can use it without the test support library.
#pragma once

#include <cstdint>

namespace kvtest {

inline constexpr uint8_t kHotToolLoopBank = 0x01;
inline constexpr uint16_t kHotToolLoopAt = 0x8E28;
inline constexpr uint8_t kHotToolLoop[] = {
    0x02, 0x00,        // 8E28 COP #0
    0xA2, 0x40, 0x00,  // 8E2A LDX #$0040
    0xBD, 0x00, 0x03,  // 8E2D LDA $0300,X
    0x65, 0x10,        // 8E30 ADC $10
    0x1A,              // 8E32 INC A
    0xA8,              // 8E33 TAY
    0x9D, 0x00, 0x03,  // 8E34 STA $0300,X
    0x85, 0x12,        // 8E37 STA $12
    0xAD, 0x05, 0x02,  // 8E39 LDA $0205
    0xCA,              // 8E3C DEX
    0xD0, 0xEE,        // 8E3D BNE $8E2D
    0x4C, 0x00, 0x90,  // 8E3F JMP $9000
};

}  // namespace kvtest
