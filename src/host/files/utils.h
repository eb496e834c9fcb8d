// General routines that travel with the host for its tools: checksums and digests, text
// and INI-line helpers, a growable byte array, look-ups in packed data blocks and a BPS
// patch applier. None of them ends the program: failures come back as results.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_compute(const uint8_t *data, size_t length);  // table driven
uint32_t crc32(const uint8_t *data, size_t length);          // bit by bit
void sha256_compute(const uint8_t *data, size_t length, uint8_t digest_out[32]);
void sha256_block(uint32_t state[8], const uint8_t block[64]);

// Text routines on writable NUL-terminated text ("blank" is space or tab).
char *NextDelim(char **cursor, char ch);
char *NextLineStripComments(char **cursor);
char *NextPossiblyQuotedString(char **cursor);
char *SplitKeyValue(char *line);
bool StringEqualsNoCase(const char *a, const char *b);
const char *StringStartsWithNoCase(const char *text, const char *prefix);
const char *SkipPrefix(const char *text, const char *prefix);
// With out: stores and returns true for an accepted text, false otherwise (nothing stored).
// Without out: the value itself (false for a text it does not accept).
bool ParseBool(const char *text, bool *out);
// New string (caller frees): the folder part of path followed by name; null when out of
// memory.
char *ReplaceFilenameWithNewPath(const char *path, const char *name);
// The whole regular file with a NUL after it (caller frees); null when the file cannot be
// opened, is not a regular file, cannot be allocated or reads short.
uint8_t *ReadWholeFile(const char *path, size_t *length_out);
// Replaces *slot by a copy of text (null text clears it); false when out of memory (the
// slot is unchanged).
bool StrSet(char **slot, const char *text);

struct ByteArray {
  uint8_t *data;
  size_t size;
  size_t capacity;
};
// False when memory runs out (the array is unchanged).
bool ByteArray_Resize(ByteArray *array, size_t length);
bool ByteArray_AppendData(ByteArray *array, const uint8_t *data, size_t length);
void ByteArray_Destroy(ByteArray *array);


// ---- Packed blocks and BPS patches (toolkit: the host calls none of them) ----

struct MemBlk {
  const uint8_t *ptr;
  size_t size;
};
// Entry `index` of a packed block (end-offset table, data, optional remap table, trailer);
// {null, 0} for anything that does not fit inside the block.
MemBlk FindIndexInMemblk(const uint8_t *block, size_t size, size_t index);
// The place of `address` in a block of sorted 24-bit keys and 24-bit values; null when
// the block is too small, empty, the address lies below the first key or the result
// falls outside the block.
const uint8_t *FindAddrInMemblk(const uint8_t *block, size_t size, uint32_t address);

// Applies a BPS patch; the target (caller frees) and its length, or null when the patch is
// malformed, a checksum differs or an action reaches outside the source, patch or target.
uint8_t *ApplyBps(const uint8_t *source, size_t source_length, const uint8_t *patch, size_t patch_length,
                  size_t *target_length_out);
