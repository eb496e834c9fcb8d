// Guest routines of the game's simulation rebuilt at their real addresses for the tests and
// benchmarks of the stage kernels: synthetic code with the routine's sites, widths and
// cycle costs, never taken from a cartridge.
#pragma once

#include <cstdint>
#include <vector>

namespace kvtest {

// The bank-1 tile lookup routine, $01:C772-$C806 (71 sites).
extern const std::vector<uint8_t> kTileLookupRoutine;
// The bank-3 land routine, $03:9CDF-$9E61 (176 sites; its 177th, the return at $9E8D, and
// the shared subroutine sites are placed by LandRoutineImage). Its pollution compare chain
// charges tiles of 698 and up (but 868) 72 cycles where the game's charges 75.
extern const std::vector<uint8_t> kLandRoutine;

// A 512 KiB image with the tile lookup routine and three random 1,024-word tables in bank 2.
std::vector<uint8_t> TileLookupImage();
// A 512 KiB image with the land routine, the density loop's call at $9C3B ($9C3E SEP #$20),
// the return at $9E8D and the shared subroutine sites whose bodies the world hook does.
std::vector<uint8_t> LandRoutineImage();

}  // namespace kvtest
