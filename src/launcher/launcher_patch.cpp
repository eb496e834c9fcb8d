// The IPS, IPS32 and BPS appliers and the format detection.
#include "launcher/launcher_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

// Growth of the IPS output: the capacity doubles from its current value (4096 when
// 0) until it covers `needed`, but never beyond the output cap (a request above the
// cap fails). A failed reallocation frees the buffer.
bool ips_grow(uint8_t **buffer, size_t *capacity, uint64_t needed) {
  if (needed <= *capacity) return true;
  if (needed > LAUNCHER_PATCH_MAX_OUTPUT) {
    std::free(*buffer);
    *buffer = nullptr;
    return false;
  }
  uint64_t cap = *capacity ? *capacity : 4096;
  while (cap < needed) cap *= 2;  // needed <= cap limit, so this cannot overflow
  if (cap > LAUNCHER_PATCH_MAX_OUTPUT) cap = LAUNCHER_PATCH_MAX_OUTPUT;
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(*buffer, size_t(cap)));
  if (!grown) {
    std::free(*buffer);
    *buffer = nullptr;
    return false;
  }
  *buffer = grown;
  *capacity = size_t(cap);
  return true;
}

uint64_t read_be(const uint8_t *p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t read_le32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One BPS number at *pos (before `limit`); false on overflow or when it runs into
// the limit.
bool bps_read_number(const uint8_t *patch, size_t limit, size_t *pos, uint64_t *out) {
  uint64_t value = 0;
  uint64_t shift = 1;
  for (;;) {
    if (*pos >= limit) return false;
    uint8_t byte = patch[(*pos)++];
    uint64_t part = uint64_t(byte & 0x7F);
    if (part != 0 && shift > UINT64_MAX / part) return false;
    part *= shift;
    if (value > UINT64_MAX - part) return false;
    value += part;
    if (byte & 0x80) break;
    if (shift >= (uint64_t(1) << 57)) return false;
    shift <<= 7;
    if (value > UINT64_MAX - shift) return false;
    value += shift;
  }
  *out = value;
  return true;
}

bool starts_with(const uint8_t *p, size_t n, const char *text) {
  size_t len = std::strlen(text);
  return p && n >= len && std::memcmp(p, text, len) == 0;
}

}  // namespace

int ips_detect_format(const uint8_t *data, size_t size) {
  if (!data || size < 4) return 0;
  if (size > 4 && starts_with(data, size, "PATCH")) return 1;
  if (size > 4 && starts_with(data, size, "IPS32")) return 2;
  if (starts_with(data, size, "BPS1")) return 3;
  return 0;
}

int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
              uint8_t **out_data, size_t *out_size) {
  if (!out_data || !out_size || !patch || patch_size < 5) return 0;
  if (!source && source_size != 0) return 0;
  int w;
  const char *terminator;
  if (std::memcmp(patch, "PATCH", 5) == 0) {
    w = 3;
    terminator = "EOF";
  } else if (std::memcmp(patch, "IPS32", 5) == 0) {
    w = 4;
    terminator = "EEOF";
  } else {
    return 0;
  }
  if (patch_size < size_t(5 + w)) return 0;
  if (source_size > LAUNCHER_PATCH_MAX_OUTPUT) return 0;

  // Walks the records, handing each to apply(offset, data or null, count, fill); false when
  // the patch is malformed or asks for more than the output cap.
  auto walk = [&](auto &&apply) {
    size_t pos = 5;
    while (patch_size - pos >= size_t(w)) {
      if (std::memcmp(patch + pos, terminator, size_t(w)) == 0) break;
      const uint64_t offset = read_be(patch + pos, w);
      pos += size_t(w);
      if (patch_size - pos < 2) return false;
      const uint64_t size = read_be(patch + pos, 2);
      pos += 2;
      const uint8_t *data = nullptr;
      uint64_t count;
      uint8_t fill = 0;
      if (size != 0) {
        if (patch_size - pos < size) return false;
        data = patch + pos;
        pos += size_t(size);
        count = size;
      } else {
        if (patch_size - pos < 3) return false;
        count = read_be(patch + pos, 2);
        fill = patch[pos + 2];
        pos += 3;
      }
      if (offset + count > LAUNCHER_PATCH_MAX_OUTPUT) return false;  // both below 2^33: no overflow
      apply(size_t(offset), data, size_t(count), fill);
    }
    return true;
  };
  // First the whole patch is checked and the output's length found, so a refused patch
  // builds nothing and the output grows once.
  size_t length = source_size;
  if (!walk([&](size_t offset, const uint8_t *, size_t count, uint8_t) {
        if (offset + count > length) length = offset + count;
      }))
    return 0;
  // The output: the source (4096 bytes when it is empty), grown once to the length the
  // records reach; bytes past the source that no record writes are zero.
  size_t capacity = source_size ? source_size : 4096;
  uint8_t *out = static_cast<uint8_t *>(std::malloc(capacity));
  if (!out) return 0;
  if (source_size) std::memcpy(out, source, source_size);
  if (!ips_grow(&out, &capacity, length)) return 0;
  if (length > source_size) std::memset(out + source_size, 0, length - source_size);
  walk([out](size_t offset, const uint8_t *data, size_t count, uint8_t fill) {
    if (data)
      std::memcpy(out + offset, data, count);
    else if (count)
      std::memset(out + offset, fill, count);
  });
  *out_data = out;
  *out_size = length;
  return 1;
}

int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
              uint8_t **out_data, size_t *out_size) {
  const auto Crc32 = virerura_crc32_compute;
  if (!out_data || !out_size || !patch || patch_size < 19) return 0;
  if (!source && source_size != 0) return 0;
  if (std::memcmp(patch, "BPS1", 4) != 0) return 0;

  const size_t limit = patch_size - 12;
  const uint32_t source_crc = read_le32(patch + limit);
  const uint32_t target_crc = read_le32(patch + limit + 4);
  const uint32_t patch_crc = read_le32(patch + limit + 8);
  if (Crc32(patch, patch_size - 4) != patch_crc) return 0;
  if (Crc32(source, source_size) != source_crc) return 0;

  size_t pos = 4;
  uint64_t src_size, tgt_size, meta_size;
  const size_t start = pos;
  if (!bps_read_number(patch, limit, &pos, &src_size)) return 0;
  if (pos - start > 10) return 0;  // a tenth byte must end the source size
  if (!bps_read_number(patch, limit, &pos, &tgt_size)) return 0;
  if (!bps_read_number(patch, limit, &pos, &meta_size)) return 0;
  if (src_size != source_size) return 0;
  if (meta_size > limit - pos) return 0;
  pos += size_t(meta_size);
  if (tgt_size > LAUNCHER_PATCH_MAX_OUTPUT) return 0;

  const size_t target_size = size_t(tgt_size);
  uint8_t *out = static_cast<uint8_t *>(std::malloc(target_size ? target_size : 1));
  if (!out) return 0;
  size_t out_pos = 0;
  int64_t source_rel = 0;
  int64_t target_rel = 0;

  auto fail = [&]() {
    std::free(out);
    return 0;
  };

  while (out_pos < target_size) {
    uint64_t number;
    if (!bps_read_number(patch, limit, &pos, &number)) return fail();
    const uint64_t length = (number >> 2) + 1;
    const int action = int(number & 3);
    if (length > target_size - out_pos) return fail();
    const size_t len = size_t(length);
    switch (action) {
      case 0:  // source read
        if (out_pos > source_size || len > source_size - out_pos) return fail();
        std::memcpy(out + out_pos, source + out_pos, len);
        out_pos += len;
        break;
      case 1:  // target read
        if (len > limit - pos) return fail();
        std::memcpy(out + out_pos, patch + pos, len);
        pos += len;
        out_pos += len;
        break;
      default: {  // 2 source copy, 3 target copy
        uint64_t raw;
        if (!bps_read_number(patch, limit, &pos, &raw)) return fail();
        const uint64_t magnitude = raw >> 1;
        if (magnitude > uint64_t(INT64_MAX)) return fail();
        int64_t &rel = action == 2 ? source_rel : target_rel;
        const int64_t delta = int64_t(magnitude);
        if (raw & 1) {
          if (rel < INT64_MIN + delta) return fail();
          rel -= delta;
        } else {
          if (rel > INT64_MAX - delta) return fail();
          rel += delta;
        }
        for (size_t i = 0; i < len; ++i) {
          if (rel < 0) return fail();
          if (action == 2) {
            if (uint64_t(rel) >= source_size) return fail();
            out[out_pos] = source[rel];
          } else {
            if (uint64_t(rel) >= out_pos) return fail();
            out[out_pos] = out[rel];
          }
          ++rel;
          ++out_pos;
        }
        break;
      }
    }
  }
  if (pos != limit || Crc32(out, target_size) != target_crc) return fail();
  *out_data = out;
  *out_size = target_size;
  return 1;
}

int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                    uint8_t **out_data, size_t *out_size) {
  bool bps = patch && patch_size >= 4 && std::memcmp(patch, "BPS1", 4) == 0;
  if (bps && patch_size >= 5 && (std::memcmp(patch, "PATCH", 5) == 0 || std::memcmp(patch, "IPS32", 5) == 0))
    bps = false;
  if (bps) return bps_apply(source, source_size, patch, patch_size, out_data, out_size);
  return ips_apply(source, source_size, patch, patch_size, out_data, out_size);
}
