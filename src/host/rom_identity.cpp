#include "host/rom_identity.h"

#include <array>
#include <cctype>
#include <cstring>

namespace {

constexpr uint8_t hex_nibble(char c) {
  return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
}

struct Sha1Hex {
  uint8_t bytes[20];
};

constexpr Sha1Hex sha1_hex(const char (&hex)[41]) {
  Sha1Hex out{};
  for (int i = 0; i < 20; i++)
    out.bytes[i] = static_cast<uint8_t>(hex_nibble(hex[2 * i]) << 4 | hex_nibble(hex[2 * i + 1]));
  return out;
}

constexpr KvRomIdentity entry(int profile, char letter, const char *code, const char *name, uint32_t size,
                              uint32_t crc, const char (&sha)[41]) {
  KvRomIdentity e{profile, letter, code, name, size, crc, {}};
  Sha1Hex h = sha1_hex(sha);
  for (int i = 0; i < 20; i++) e.sha1[i] = h.bytes[i];
  return e;
}

// The published digests of the five supported images (without copier header).
constexpr KvRomIdentity kBuiltIn[] = {
    entry(KV_ROM_PROFILE_US, 'U', "us", "United States", 524288, 0x8AEDD3A1u,
          "9140AE08D62A562CCB98576BA89F381F9F4F1439"),
    entry(KV_ROM_PROFILE_DE, 'G', "de", "German", 524288, 0x451E4708u, "EB55AAABB8ECAB6C750B5A14D8A9A67A03968D6F"),
    entry(KV_ROM_PROFILE_EU, 'E', "eu", "European", 524288, 0x81D85180u,
          "2A3C347A779A8E438736A214A169A49FAA44E7A5"),
    entry(KV_ROM_PROFILE_FR, 'F', "fr", "French", 524288, 0x5D026339u, "AF13DE6DDF7D33A2D29E9D1B40CEC58823EDCF42"),
    entry(KV_ROM_PROFILE_JP, 'J', "jp", "Japanese", 524288, 0xA39FD8D8u,
          "DE4592A75DD58E2E9116BCC4669507D00BCBFE00"),
};

const KvRomIdentity *s_table = kBuiltIn;
size_t s_table_count = sizeof kBuiltIn / sizeof kBuiltIn[0];

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

uint32_t KvCrc32(const void *data, size_t size, uint32_t crc) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; i++) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void KvSha1(const void *data, size_t size, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t full = size / 64;
  for (size_t i = 0; i < full; i++) sha1_block(h, p + 64 * i);
  uint8_t tail[128] = {};
  size_t rest = size - full * 64;
  if (rest) std::memcpy(tail, p + full * 64, rest);
  tail[rest] = 0x80;
  size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  sha1_block(h, tail);
  if (tail_len == 128) sha1_block(h, tail + 64);
  for (int i = 0; i < 5; i++) {
    digest[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
}

uint32_t KvFnv1a32(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

uint64_t KvFnv1a64(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

size_t KvRomCopierHeaderSize(size_t file_size) { return file_size >= 513 && file_size % 1024 == 512 ? 512 : 0; }

const KvRomIdentity *KvRomIdentities(size_t *count) {
  if (count) *count = s_table_count;
  return s_table;
}

const KvRomIdentity *KvRomIdentityForProfile(int profile) {
  for (size_t i = 0; i < s_table_count; i++)
    if (s_table[i].profile == profile) return &s_table[i];
  return nullptr;
}

int KvRomProfileForLetter(char letter) {
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (size_t i = 0; i < s_table_count; i++)
    if (s_table[i].region_letter == up) return s_table[i].profile;
  return KV_ROM_PROFILE_NONE;
}

const char *KvRomRegionCode(int profile) {
  const KvRomIdentity *e = KvRomIdentityForProfile(profile);
  return e && e->region_code ? e->region_code : "rom";
}

bool KvRomPlausibleImageSize(uint64_t size) {
  for (size_t i = 0; i < s_table_count; i++)
    if (s_table[i].size == size) return true;
  return false;
}

int KvRomIdentify(const uint8_t *image, size_t size) {
  if (!image) return KV_ROM_PROFILE_NONE;
  bool have_crc = false, have_sha = false;
  uint32_t crc = 0;
  uint8_t sha[20];
  for (size_t i = 0; i < s_table_count; i++) {
    const KvRomIdentity &e = s_table[i];
    if (e.size != size) continue;
    if (!have_crc) {
      crc = KvCrc32(image, size);
      have_crc = true;
    }
    if (e.crc32 != crc) continue;
    if (!have_sha) {
      KvSha1(image, size, sha);
      have_sha = true;
    }
    if (std::memcmp(e.sha1, sha, 20) == 0) return e.profile;
  }
  return KV_ROM_PROFILE_NONE;
}

int KvRomIdentifyFile(const uint8_t *file, size_t size) {
  size_t header = KvRomCopierHeaderSize(size);
  if (!file) return KV_ROM_PROFILE_NONE;
  return KvRomIdentify(file + header, size - header);
}

void KvRomIdentitySetTable(const KvRomIdentity *entries, size_t count) {
  if (entries && count) {
    s_table = entries;
    s_table_count = count;
  } else {
    s_table = kBuiltIn;
    s_table_count = sizeof kBuiltIn / sizeof kBuiltIn[0];
  }
}
