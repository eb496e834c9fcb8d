// The hot-site bitmap of the US image: which addresses of banks $00-$05 have a hot step
// handler (and, in banks $00 and $01, a blocks-mode page function).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kKvProgramSitesBankBytes = 4096;
inline constexpr unsigned kKvProgramSitesBanks = 6;
inline constexpr size_t kKvProgramSitesBytes = kKvProgramSitesBanks * kKvProgramSitesBankBytes;

// One 4096-byte block per bank $00-$05 in bank order; address A of a block is bit A & 7 of
// byte (A & $7FF8) >> 3, so A and A ^ $8000 share a bit. A set bit marks a hot site.
extern const std::array<uint8_t, kKvProgramSitesBytes> kv_program_sites;

// The hot bit of (bank, pc); banks above $05 have no hot site. Bit 15 of pc is ignored.
inline bool KvProgramHotSite(unsigned bank, uint16_t pc) {
  if (bank >= kKvProgramSitesBanks) return false;
  return (kv_program_sites[bank * kKvProgramSitesBankBytes + ((pc & 0x7FF8u) >> 3)] >> (pc & 7u)) & 1u;
}

// Number of hot sites of a bank (0 for banks above $05).
unsigned KvProgramHotSiteCount(unsigned bank);
