#include "host/utils.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/atomic_file.h"
#include "launcher/launcher_model.h"
#include "program/rom_image.h"

// ---- Checksums ----------------------------------------------------------------------------

uint32_t crc32_compute(const uint8_t *data, size_t length) { return KvRomCrc32(data, length); }

uint32_t crc32(const uint8_t *data, size_t length) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++) {
    c ^= data[i];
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
  if (char *hash = std::strchr(line, '#')) *hash = 0;
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
  while (Blank(*line)) line++;
  return line;
}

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
  char *next = *end ? end + 1 : end;
  *end = 0;
  while (Blank(*next)) next++;
  *cursor = next;
  return start;
}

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

bool StringEqualsNoCase(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (; *a && *b; a++, b++)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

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
  if (back && (!slash || back > slash)) slash = back;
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
  if (length > a->capacity) {
    size_t grow = a->capacity + a->capacity / 2 + 8;
    size_t cap = length > grow ? length : grow;
    uint8_t *d = static_cast<uint8_t *>(std::realloc(a->data, cap));
    if (!d) return false;
    a->data = d;
    a->capacity = cap;
  }
  a->size = length;
  return true;
}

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

