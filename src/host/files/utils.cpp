// The host's general routines: CRC-32 and SHA-256, the text and INI-line helpers, the growable
// byte array, the packed-block look-ups and the BPS patch applier.
#include "host/files/utils.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/atomic_file.h"
#include "launcher/launcher_model.h"
#include "program/rom_image.h"
#include "snes/cart.h"

// ---- Checksums ----------------------------------------------------------------------------

uint32_t crc32_compute(const uint8_t *data, size_t length) { return KvRomCrc32(data, length); }

// The register starts at all ones and is inverted at the end. No byte is read for a zero length,
// so data may be null then, and the result is 0.
uint32_t crc32(const uint8_t *data, size_t length) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++) {
    c ^= data[i];
    // The low bit leaves first: a one folds the reflected polynomial in after the shift, a zero
    // only shifts.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return length ? ~c : 0;
}

void sha256_block(uint32_t s[8], const uint8_t block[64]) { virerura_sha256_block(s, block); }

void sha256_compute(const uint8_t *data, size_t length, uint8_t out[32]) {
  virerura_sha256_compute(data, length, out);
}

// ---- Text -----------------------------------------------------------------------------------

static bool Blank(char c) { return c == ' ' || c == '\t'; }
static char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Cuts the text in place. The cursor becomes null after the last field, so the next call returns
// null: "a,b" gives "a", "b", null, and "a," gives "a", "", null. Leading blanks are skipped,
// trailing ones stay in the field.
char *NextDelim(char **cursor, char ch) {
  if (!cursor || !*cursor) return nullptr;
  char *p = *cursor;
  while (Blank(*p)) p++;
  char *d = std::strchr(p, ch);
  if (d) {
    *d = 0;
    *cursor = d + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

// A blank or comment-only line comes back as an empty string; null means that the text is used up.
// Text that ends in a newline therefore yields one last empty line.
char *NextLineStripComments(char **cursor) {
  if (!cursor || !*cursor) return nullptr;
  char *line = *cursor;
  char *nl = std::strchr(line, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  // The comment is cut before the trimming, so the blanks in front of it go too: "a = 1  # x"
  // becomes "a = 1". A '#' inside quotes also starts a comment.
  if (char *hash = std::strchr(line, '#')) *hash = 0;
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
  while (Blank(*line)) line++;
  return line;
}

// At the end of the text this returns an empty string and leaves the cursor on the NUL, not null,
// so a caller's loop has to test the text at the cursor. A quoted string has no escapes, and one
// without a closing quote runs to the end.
char *NextPossiblyQuotedString(char **cursor) {
  if (!cursor || !*cursor) return nullptr;
  char *p = *cursor;
  while (Blank(*p)) p++;
  char *start, *end;
  if (*p == '"') {
    start = p + 1;
    end = std::strchr(start, '"');
    if (!end) end = start + std::strlen(start);
  } else {
    start = p;
    end = p;
    while (*end && !Blank(*end)) end++;
  }
  // Worked out before the NUL is written over *end, which would hide whether a delimiter stood
  // there. At the terminator the cursor must not step further.
  char *next = *end ? end + 1 : end;
  *end = 0;
  while (Blank(*next)) next++;
  *cursor = next;
  return start;
}

// Splits at the first '=', so "a = b=c" leaves "a" in line and returns "b=c". Blanks before the
// key and after the value stay; NextLineStripComments has already removed them from its lines.
// Without '=' the line is unchanged.
char *SplitKeyValue(char *line) {
  if (!line) return nullptr;
  char *eq = std::strchr(line, '=');
  if (!eq) return nullptr;
  *eq = 0;
  char *k = eq;
  while (k > line && Blank(k[-1])) *--k = 0;
  char *v = eq + 1;
  while (Blank(*v)) v++;
  return v;
}

// Folds ASCII letters only. Two null pointers are equal; a null and a text are not.
bool StringEqualsNoCase(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (; *a && *b; a++, b++)
    if (Lower(*a) != Lower(*b)) return false;
  // At least one text has ended here, so they are equal only if both have.
  return *a == *b;
}

// Returns the rest of text behind the prefix, so an empty prefix gives text itself. A text shorter
// than the prefix fails at its NUL and is not read beyond it.
const char *StringStartsWithNoCase(const char *text, const char *prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; text++, prefix++)
    if (!*text || Lower(*text) != Lower(*prefix)) return nullptr;
  return text;
}

const char *SkipPrefix(const char *text, const char *prefix) {
  if (!text || !prefix) return nullptr;
  size_t n = std::strlen(prefix);
  return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

bool ParseBool(const char *text, bool *out) {
  // -1 stands for a text that is not accepted, which keeps it apart from a real false. Blanks are
  // not trimmed, so " 1" is not accepted.
  int v = -1;
  if (text) {
    if (std::strcmp(text, "0") == 0 || StringEqualsNoCase(text, "false") || StringEqualsNoCase(text, "no") ||
        StringEqualsNoCase(text, "off"))
      v = 0;
    else if (std::strcmp(text, "1") == 0 || StringEqualsNoCase(text, "true") || StringEqualsNoCase(text, "yes") ||
             StringEqualsNoCase(text, "on"))
      v = 1;
  }
  if (!out) return v == 1;
  if (v < 0) return false;
  *out = v == 1;
  return true;
}

char *ReplaceFilenameWithNewPath(const char *path, const char *name) {
  if (!path || !name) return nullptr;
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  // With both kinds of separator in the path, the later one ends the folder part.
  if (back && (!slash || back > slash)) slash = back;
  // The separator is kept: "a/b.ini" has it at 1, so dir is 2 and the name "c.ini" gives
  // "a/c.ini". Without a separator the result is the name alone.
  size_t dir = slash ? size_t(slash - path + 1) : 0;
  size_t n = std::strlen(name);
  char *r = static_cast<char *>(std::malloc(dir + n + 1));
  if (!r) return nullptr;
  std::memcpy(r, path, dir);
  std::memcpy(r + dir, name, n + 1);
  return r;
}

uint8_t *ReadWholeFile(const char *path, size_t *length_out) {
  if (length_out) *length_out = 0;
  if (!path) return nullptr;
  KvInputFile f;  // refuses a FIFO or device before reading
  if (f.Open(path) != KvReadStatus::Ok) return nullptr;
  size_t size = size_t(f.Size());
  // The extra byte holds the closing NUL and keeps the request above zero, so an empty file gives
  // a valid buffer with length 0, distinct from the null of a failure.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size + 1));
  if (!buf) return nullptr;
  if (size > 0 && !f.ReadAt(0, buf, size)) {
    std::free(buf);
    return nullptr;
  }
  buf[size] = 0;
  if (length_out) *length_out = size;
  return buf;
}

// *slot must be null or come from malloc, since it is freed here. The copy is made first, so text
// may even point into the old string.
bool StrSet(char **slot, const char *text) {
  if (!slot) return false;
  char *copy = nullptr;
  if (text) {
    size_t n = std::strlen(text);
    copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return false;
    std::memcpy(copy, text, n + 1);
  }
  std::free(*slot);
  *slot = copy;
  return true;
}

// ---- Byte array -----------------------------------------------------------------------------

bool ByteArray_Resize(ByteArray *a, size_t length) {
  // No allocation may exceed the largest object size.
  if (!a || length > size_t(PTRDIFF_MAX)) return false;
  // Capacity never shrinks here; a smaller length only changes size. Growing by half plus 8 keeps
  // repeated appends cheap: from capacity 8, a request for 10 bytes allocates 20. Added bytes are
  // not initialised.
  if (length > a->capacity) {
    size_t grow = a->capacity + a->capacity / 2 + 8;
    size_t cap = length > grow ? length : grow;
    // Kept apart from a->data, because a failed realloc leaves the old block allocated and it must
    // not be lost.
    uint8_t *d = static_cast<uint8_t *>(std::realloc(a->data, cap));
    if (!d) return false;
    a->data = d;
    a->capacity = cap;
  }
  a->size = length;
  return true;
}

// data must not point into the array itself, as the resize may move its block. The length test
// comes before the addition so that at + length cannot wrap.
bool ByteArray_AppendData(ByteArray *a, const uint8_t *data, size_t length) {
  if (!a || (length && !data) || length > SIZE_MAX - a->size) return false;
  size_t at = a->size;
  if (!ByteArray_Resize(a, at + length)) return false;
  if (length) std::memcpy(a->data + at, data, length);
  return true;
}

void ByteArray_Destroy(ByteArray *a) {
  if (!a) return;
  std::free(a->data);
  *a = ByteArray{};
}


// ---- Packed blocks ------------------------------------------------------------------------

static uint32_t Rd16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
static uint32_t Rd24(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }
// The top byte is widened before its shift, so a value of 0x80 or more does not run into the sign
// bit of int.
static uint32_t Rd32(const uint8_t *p) { return Rd24(p) | uint32_t(p[3]) << 24; }

// Works from the back. The trailer's low 12 bits count the stored end offsets, one fewer than the
// entries, as the last entry ends with the data. With trailer 0x8001, one 2-byte offset of 3 and 5
// data bytes, entry 0 is bytes 0 to 2 and entry 1 is bytes 3 and 4.
MemBlk FindIndexInMemblk(const uint8_t *b, size_t size, size_t index) {
  if (!b || size < 2) return MemBlk{nullptr, 0};
  const uint32_t trailer = Rd16(b + size - 2);
  const size_t count = trailer & 0xFFF;
  size_t end = size - 2;
  if (trailer & 0x4000) {
    if (end < 2) return MemBlk{nullptr, 0};
    // This word holds the number of remap entries less one. The table lies just before it, with
    // one byte per entry while every valid index fits in a byte.
    const size_t n = Rd16(b + end - 2) & 0xFFF;
    end -= 2;
    const size_t w = count < 256 ? 1 : 2;
    if (end < (n + 1) * w || index > n) return MemBlk{nullptr, 0};
    end -= (n + 1) * w;
    index = w == 1 ? b[end + index] : Rd16(b + end + 2 * index);
  }
  const size_t ow = (trailer & 0x8000) ? 2 : 4;
  // The index is tested after the remap, since the table itself can hold a number beyond the last
  // entry.
  if (count * ow > end || index > count) return MemBlk{nullptr, 0};
  const size_t data = count * ow, dlen = end - data;
  auto off = [&](size_t i) { return ow == 2 ? size_t(Rd16(b + i * 2)) : size_t(Rd32(b + i * 4)); };
  const size_t start = index == 0 ? 0 : off(index - 1);
  const size_t stop = index < count ? off(index) : dlen;
  if (start > stop || stop > dlen) return MemBlk{nullptr, 0};
  return MemBlk{b + data + start, stop - start};
}

// After the 16-bit count come all keys, then all values, which are offsets from the block's start.
// With keys $8000 and $9000 and values 14 and 30, address $9005 gives offset 35. The keys must be
// in ascending order for the search.
const uint8_t *FindAddrInMemblk(const uint8_t *b, size_t size, uint32_t address) {
  if (!b || size < 2) return nullptr;
  const size_t count = Rd16(b);
  if (count == 0 || size < 2 + 6 * count) return nullptr;
  const uint8_t *keys = b + 2, *values = b + 2 + 3 * count;
  if (address < Rd24(keys)) return nullptr;
  size_t lo = 0, hi = count;  // greatest key <= address lies in [lo, hi)
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (Rd24(keys + 3 * mid) <= address)
      lo = mid;
    else
      hi = mid;
  }
  // Added in 64 bits, so a large distance from the key cannot wrap back into the block.
  uint64_t at = uint64_t(address - Rd24(keys + 3 * lo)) + Rd24(values + 3 * lo);
  return at < size ? b + at : nullptr;
}

// ---- BPS ------------------------------------------------------------------------------------

namespace {
// A bounded cursor over the patch. Once a read passes the end, ok stays false, so several reads
// can share one test afterwards.
struct BpsReader {
  const uint8_t *p;
  size_t size, pos;
  bool ok = true;
  uint8_t Byte() {
    if (pos >= size) {
      ok = false;
      return 0;
    }
    return p[pos++];
  }
  // Seven bits per byte, lowest first; the high bit marks the last byte. Adding shift after each
  // continuing byte gives every value a single form: FF is 127 and 00 80 is 128.
  uint64_t Number() {
    uint64_t data = 0, shift = 1;
    for (int i = 0; i < 10; i++) {
      uint8_t x = Byte();
      if (!ok) return 0;
      data += uint64_t(x & 0x7F) * shift;
      if (x & 0x80) return data;
      shift <<= 7;
      data += shift;
    }
    ok = false;
    return 0;
  }
};
}  // namespace

uint8_t *ApplyBps(const uint8_t *source, size_t source_length, const uint8_t *patch, size_t patch_length,
                  size_t *target_length_out) {
  if (target_length_out) *target_length_out = 0;
  if (!patch || patch_length < 4 + 3 + 12 || std::memcmp(patch, "BPS1", 4) != 0) return nullptr;
  if (!source && source_length) return nullptr;
  // The footer holds the checksums of the source, the target and the patch, in that order. The
  // last covers the whole patch except its own four bytes.
  const uint8_t *foot = patch + patch_length - 12;
  if (crc32_compute(patch, patch_length - 4) != Rd32(foot + 8)) return nullptr;
  if (crc32_compute(source, source_length) != Rd32(foot)) return nullptr;
  BpsReader r{patch, patch_length - 12, 4};
  // The declarators run from left to right, which is the order of the numbers in the patch.
  const uint64_t ssize = r.Number(), tsize = r.Number(), msize = r.Number();
  // A patch makes a cartridge image: a target beyond the largest one the loader takes is refused
  // before anything is allocated (a few bytes of patch could otherwise ask for gigabytes).
  if (!r.ok || ssize != source_length || tsize > CART_MAX_ROM_SIZE || msize > r.size - r.pos) return nullptr;
  r.pos += size_t(msize);
  uint8_t *t = static_cast<uint8_t *>(std::malloc(tsize ? size_t(tsize) : 1));
  if (!t) return nullptr;
  size_t out = 0;
  int64_t src_rel = 0, tgt_rel = 0;
  bool ok = true;
  while (ok && r.pos < r.size) {
    uint64_t cmd = r.Number();
    if (!r.ok) break;
    // The low two bits choose the action and the rest is the length less one: 13 is action 1 with
    // 4 bytes.
    uint64_t len = (cmd >> 2) + 1;
    // out never exceeds tsize here, so the subtraction cannot wrap. This one test bounds the
    // writes of all four actions.
    if (len > tsize - out) {
      ok = false;
      break;
    }
    switch (cmd & 3) {
      case 0:  // source read
        if (out + len > source_length) ok = false;
        else std::memcpy(t + out, source + out, size_t(len));
        out += size_t(len);
        break;
      case 1:  // target read
        if (len > r.size - r.pos) ok = false;
        else std::memcpy(t + out, patch + r.pos, size_t(len)), r.pos += size_t(len);
        out += size_t(len);
        break;
      case 2:
      case 3: {
        uint64_t d = r.Number();
        if (!r.ok) {
          ok = false;
          break;
        }
        // Each cursor stays within the source or the target, so a move longer than both
        // together is refused before it is added (it could not land inside, and could overflow).
        const uint64_t distance = d >> 1;
        if (distance > tsize + uint64_t(source_length)) {
          ok = false;
          break;
        }
        // Each kind of copy has its own cursor, which persists between commands and moves on by
        // len after a copy. The low bit of d is the sign: 5 moves back by 2.
        int64_t &base = (cmd & 3) == 2 ? src_rel : tgt_rel;
        base += (d & 1) ? -int64_t(distance) : int64_t(distance);
        if ((cmd & 3) == 2) {
          if (base < 0 || uint64_t(base) + len > source_length) {
            ok = false;
            break;
          }
          std::memcpy(t + out, source + base, size_t(len));
        } else {
          // A target copy reads bytes written before it, one at a time (it may overlap).
          if (base < 0 || uint64_t(base) >= out || uint64_t(base) + len > tsize) {
            ok = false;
            break;
          }
          // With base one below out, a length of 5 repeats the last byte five times, which a block
          // copy could not do.
          for (uint64_t i = 0; i < len; i++) {
            if (uint64_t(base) + i >= out + i) {
              ok = false;
              break;
            }
            t[out + i] = t[size_t(base) + i];
          }
        }
        base += int64_t(len);
        out += size_t(len);
        break;
      }
    }
  }
  // A number cut short leaves the loop with only r.ok false, so both flags are tested. A target
  // that is not filled exactly is refused as well.
  if (!ok || !r.ok || out != tsize || crc32_compute(t, out) != Rd32(foot + 4)) {
    std::free(t);
    return nullptr;
  }
  if (target_length_out) *target_length_out = out;
  return t;
}
