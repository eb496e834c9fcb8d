// What the host adds to the cartridge identity of the translated program: the copier
// header rule for files, the KV_LANG letters and battery-save region codes of the
// profiles, and the 64-bit FNV-1a that guards saved records.
//
// The table of the five supported images and the digests live with the runtime
// (program/rom_image.h), so that the ROM search and the profile selection agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "program/rom_image.h"

uint64_t KvFnv1a64(const void *data, size_t size);  // 0xCBF29CE484222325, x 0x100000001B3

// Bytes of copier header in a file of this size: 512 when the size is at least 513
// and 512 more than a multiple of 1,024, else 0.
size_t KvRomCopierHeaderSize(size_t file_size);

// Profile for a KV_LANG letter (either case): U, G, E, F, J; else -1.
int KvRomProfileForLetter(char letter);
// Region code for the battery save name: "us", "de", "eu", "fr", "jp"; "rom" for -1 or
// an unknown profile.
const char *KvRomRegionCode(int profile);

// Identifies the contents of a whole file (a copier header is dropped first): the
// profile, or -1.
int KvRomIdentifyFile(const uint8_t *file, size_t size);
// True when an image of this size (without header) could be some entry's image: the
// cheap test before anything is read.
bool KvRomPlausibleImageSize(uint64_t size);

// The start-up refusal of an image that no profile accepts (the copier header already
// dropped): the fixed line with its fingerprint, then a line with the image's size, CRC-32
// and SHA-1 as computed, by which the supported images are known, so that a player whose
// good image is refused can see why and report it. Writes at most `capacity` bytes, always
// terminated (512 bytes hold the whole text); returns the length of the full text.
size_t KvRomRefusalMessage(const uint8_t *image, size_t size, uint32_t fnv, char *out, size_t capacity);
