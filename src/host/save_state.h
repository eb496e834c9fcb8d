// Save states: the whole running game kept in one slot file ("KVST" version 4) and brought
// back from it. A save never destroys the slot's previous state on failure; a load reads and
// checks every block before it changes anything, so a refused file leaves the game as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the running game to `path` (through "<path>.tmp", synced and renamed). Returns false
// with a one-line diagnostic when the file could not be written; the old file is then intact.
bool save_state(const char *path);

// Reads a state from `path` and, only if every block is sound, puts the game into it.
// Returns false with a one-line diagnostic and the game unchanged otherwise.
bool load_state(const char *path);

// Whole-file helpers used by the state code: read a file of at most `max_size` bytes into a
// new buffer (free with delete[]), and write a buffer atomically. Both return false on failure.
bool file_sli_read(const char *path, uint8_t **data, size_t *size, size_t max_size);
bool file_sli_write(const char *path, const uint8_t *data, size_t size);
