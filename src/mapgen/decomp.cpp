// ROM data unpacker. Stream: a header byte (0xFF ends it); top bits 111 mark an extended
// header with the command in bits 2..4 and a 10-bit length; otherwise the command is in bits
// 5..7 and the length in bits 0..4. Each command writes length + 1 bytes:
//   0 literal, 1 byte fill, 2 word fill, 3 increasing fill,
//   4/5 copy (inverted) from the call's start + a 16-bit offset,
//   6/7 copy (inverted) from n bytes back.
// Output and copy positions are 16-bit indexes into the 64 KiB window and wrap.
#include "mapgen/decomp.h"

#include <cstring>

uint64_t g_kv_decomp_bank_wraps = 0;
uint64_t g_kv_decomp_cmd_hits[8];

namespace {

struct Source {
  KvGuestByteReader reader;
  void *user;
  uint8_t bank;
  uint16_t address;

  uint8_t next() {
    uint8_t b = reader(user, (uint32_t(bank) << 16) | address);
    address = uint16_t(address + 1);
    if (address == 0) {  // the next LoROM bank begins at $8000
      bank = uint8_t(bank + 1);
      address = 0x8000;
      g_kv_decomp_bank_wraps++;
    }
    return b;
  }
};

// Copies count bytes within the window from src to dst, one byte at a time from the lowest
// position upwards (an overlapping source repeats what was just written), XOR 0xFF when
// inverting. Runs that do not wrap the window are moved in blocks with the same result.
void window_copy(uint8_t *win, uint16_t src, uint16_t dst, uint32_t count, bool invert) {
  const uint8_t x = invert ? 0xFF : 0x00;
  if (uint32_t(src) + count > 0x10000 || uint32_t(dst) + count > 0x10000) {
    for (uint32_t i = 0; i < count; i++) win[uint16_t(dst + i)] = uint8_t(win[uint16_t(src + i)] ^ x);
    return;
  }
  if (src < dst) {
    // Source behind the output: each block of (dst - src) bytes reads only finished bytes.
    const uint32_t d = uint32_t(dst - src);
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = count - done < d ? count - done : d;
      std::memcpy(win + dst + done, win + src + done, n);
      if (invert)
        for (uint32_t i = 0; i < n; i++) win[dst + done + i] ^= 0xFF;
      done += n;
    }
    return;
  }
  // Source at or ahead of the output: a forward copy never reads a byte it wrote.
  std::memmove(win + dst, win + src, count);
  if (invert)
    for (uint32_t i = 0; i < count; i++) win[dst + i] ^= 0xFF;
}

}  // namespace

uint32_t kv_decomp_run(uint8_t *work, KvGuestByteReader reader, void *user, uint8_t bank, uint16_t address,
                       uint16_t offset, KvDecompResult *result) {
  Source in{reader, user, bank, address};
  uint16_t p = offset;
  const uint16_t start = offset;
  uint32_t total = 0, commands = 0, limited = 1;
  uint16_t last = 0, inverted = 0;

  if (work != nullptr && reader != nullptr) {
    uint8_t *win = work + KV_DECOMP_WINDOW_OFFSET;
    for (;;) {
      const uint8_t header = in.next();
      if (header == 0xFF) {
        limited = 0;
        break;
      }
      unsigned cmd;
      uint32_t length;
      if ((header & 0xE0) == 0xE0) {
        cmd = (header >> 2) & 7;
        length = (uint32_t(header & 3) << 8) | in.next();
      } else {
        cmd = header >> 5;
        length = header & 0x1F;
      }
      g_kv_decomp_cmd_hits[cmd]++;
      const uint32_t count = length + 1;
      switch (cmd) {
        case 0:
          for (uint32_t i = 0; i < count; i++) win[uint16_t(p + i)] = in.next();
          break;
        case 1: {
          const uint8_t b = in.next();
          if (uint32_t(p) + count <= 0x10000)
            std::memset(win + p, b, count);
          else
            for (uint32_t i = 0; i < count; i++) win[uint16_t(p + i)] = b;
          break;
        }
        case 2: {
          const uint8_t b0 = in.next(), b1 = in.next();
          for (uint32_t i = 0; i < count; i++) win[uint16_t(p + i)] = (i & 1) ? b1 : b0;
          last = uint16_t(b0 | (b1 << 8));
          break;
        }
        case 3: {
          const uint8_t b = in.next();
          for (uint32_t i = 0; i < count; i++) win[uint16_t(p + i)] = uint8_t(b + i);
          break;
        }
        case 4:
        case 5: {
          const uint8_t lo = in.next(), hi = in.next();
          const uint16_t src = uint16_t(start + lo + 256 * hi);
          window_copy(win, src, p, count, cmd == 5);
          last = uint16_t(src + count);
          inverted = cmd == 5 ? 0x20 : 0;
          break;
        }
        default: {  // 6, 7
          const uint8_t n = in.next();
          const uint16_t src = uint16_t(p - n);
          window_copy(win, src, p, count, cmd == 7);
          last = uint16_t(src + count);
          inverted = cmd == 7 ? 0x20 : 0;
          break;
        }
      }
      p = uint16_t(p + count);
      const uint32_t before = commands++;
      total += count;
      if (total > KV_DECOMP_MAX_TOTAL || before >= KV_DECOMP_MAX_COMMANDS) {
        limited = 1;
        break;
      }
    }
  }

  if (result != nullptr) {
    result->address = in.address;
    result->bank = in.bank;
    result->position = p;
    result->last = last;
    result->inverted = inverted;
    result->total = total;
    result->commands = commands;
    result->limited = limited;
  }
  return limited;
}
