// Native unpacker of the game's compressed ROM data (run-length fills and back-references),
// byte for byte as the game's own routine, including the state that routine leaves behind.
#pragma once

#include <cstdint>

// Returns the guest byte at a 24-bit address (bank in bits 16..23). It cannot fail.
typedef uint8_t (*KvGuestByteReader)(void *user, uint32_t address);

enum : uint32_t {
  KV_DECOMP_WORK_MIN = 98304,      // smallest work area: the window is bytes 32,768..98,303
  KV_DECOMP_WINDOW_OFFSET = 32768,
  KV_DECOMP_WINDOW_SIZE = 65536,
  KV_DECOMP_MAX_TOTAL = 0x20000,   // more output than this stops the stream
  KV_DECOMP_MAX_COMMANDS = 131072, // commands before the one that may still run
};

struct KvDecompResult {
  uint16_t address;   // next source byte
  uint8_t bank;
  uint16_t position;  // output position after the last byte written
  uint16_t last;      // word-fill pair or copy source end of the last command that set it
  uint16_t inverted;  // 0x20 after an inverting copy, 0 after a plain one
  uint32_t total;     // bytes written
  uint32_t commands;  // commands executed
  uint32_t limited;   // 0 the terminator ended the stream, 1 a limit stopped it
};

extern uint64_t g_kv_decomp_bank_wraps;
extern uint64_t g_kv_decomp_cmd_hits[8];

// Unpacks the stream at bank:address into the 64 KiB window at work + 32,768 from output
// position offset. Returns the limited flag. A null work area or reader unpacks nothing and
// reports limited (1), so a caller that accepts only 0 never takes the result.
uint32_t kv_decomp_run(uint8_t *work, KvGuestByteReader reader, void *user, uint8_t bank, uint16_t address,
                       uint16_t offset, KvDecompResult *result);
