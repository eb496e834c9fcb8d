// Cartridge identity: CRC-32, SHA-1 and FNV-1a, the identity table and its look-ups, and
// the keeper of the clean image (the copy itself is kept_image's).
#include "program/rom_image.h"

#include <array>
#include <cstring>

#include "program/page_engine.h"

namespace {

// ---- digests -------------------------------------------------------------------------

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // Bits leave at the low end, as the reflected CRC-32 polynomial 0xEDB88320 requires. For i =
    // 0x80, seven plain shifts bring c to 1 and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// n must be 1 to 31, because n = 0 would shift a 32-bit value by 32, which is undefined. The
// callers here use 1, 5 and 30.
constexpr uint32_t Rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

// Folds one 64-byte block into the running state h. The words are read big-endian whatever the
// host's byte order, and the additions rely on uint32_t wrapping modulo 2^32.
void Sha1Block(uint32_t h[5], const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  // The rounds worked on copies, so the block's result is added to the earlier state, which chains
  // the blocks together.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// Accepts exactly 2 * n digits of either case. On a bad digit the bytes before it are already
// written, so out counts only when the result is true.
bool HexToBytes(const char *hex, uint8_t *out, size_t n) {
  if (!hex || std::strlen(hex) != 2 * n) return false;
  for (size_t i = 0; i < 2 * n; i++) {
    const char c = hex[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    // The high digit comes first: "9F" stores 0x90, then ORs in 0x0F to give 0x9F.
    if (i % 2 == 0) out[i / 2] = static_cast<uint8_t>(v << 4);
    else out[i / 2] = static_cast<uint8_t>(out[i / 2] | v);
  }
  return true;
}

// ---- identity --------------------------------------------------------------------------

// The published digests of the five supported images (without a copier header).
constexpr KvRomIdentity kBuiltinIdentities[] = {
    {KV_ROM_PROFILE_US, "United States", 524288, 0x8AEDD3A1, "9140AE08D62A562CCB98576BA89F381F9F4F1439"},
    {KV_ROM_PROFILE_DE, "German", 524288, 0x451E4708, "EB55AAABB8ECAB6C750B5A14D8A9A67A03968D6F"},
    {KV_ROM_PROFILE_EU, "European", 524288, 0x81D85180, "2A3C347A779A8E438736A214A169A49FAA44E7A5"},
    {KV_ROM_PROFILE_FR, "French", 524288, 0x5D026339, "AF13DE6DDF7D33A2D29E9D1B40CEC58823EDCF42"},
    {KV_ROM_PROFILE_JP, "Japanese", 524288, 0xA39FD8D8, "DE4592A75DD58E2E9116BCC4669507D00BCBFE00"},
};

// Pointer and count describe one table and must change together. The table is borrowed, so an
// installed one has to outlive its use.
const KvRomIdentity *s_identities = kBuiltinIdentities;
size_t s_identity_count = std::size(kBuiltinIdentities);

}  // namespace

uint32_t KvRomCrc32(const uint8_t *data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  // The low byte of the running value picks the table entry, which does eight bit steps at once.
  for (size_t i = 0; i < size; i++) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void KvRomSha1(const uint8_t *data, size_t size, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t done = 0;
  for (; size - done >= 64; done += 64) Sha1Block(h, data + done);
  // Last one or two blocks: the tail, the 1 bit, zeros and the bit length.
  uint8_t tail[128] = {};
  const size_t rest = size - done;
  // The guard skips memcpy when nothing is left over, so an empty input may come with a null
  // pointer.
  if (rest) std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length need nine bytes after the rest. With rest = 55 they just
  // fill one block; with rest = 56 a second is needed.
  const size_t blocks = rest + 9 > 64 ? 2 : 1;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  // The bit length goes in big-endian at the end of the last block: 100 bytes are 800 bits, 0x320,
  // so tail[63] is 0x20 and tail[62] is 0x03.
  for (int i = 0; i < 8; i++) tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; b++) Sha1Block(h, tail + 64 * b);
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
}

// The XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1. Empty
// input returns the start value, and data is then not read.
uint32_t KvRomFnv1a(const uint8_t *data, size_t size) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < size; i++) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

void KvRomSetIdentityTable(const KvRomIdentity *table, size_t count) {
  if (table) {
    s_identities = table;
    s_identity_count = count;
  } else {
    s_identities = kBuiltinIdentities;
    s_identity_count = std::size(kBuiltinIdentities);
  }
}

const KvRomIdentity *KvRomIdentityTable(size_t *count) {
  if (count) *count = s_identity_count;
  return s_identities;
}

const KvRomIdentity *KvRomIdentityForProfile(int profile) {
  for (size_t i = 0; i < s_identity_count; i++)
    if (s_identities[i].profile == profile) return &s_identities[i];
  return nullptr;
}

// Compares size, then CRC-32, then SHA-1, computing each digest at most once and only when an
// entry gets that far. The returned pointer leads into the table in use.
const KvRomIdentity *KvRomFindIdentity(const uint8_t *image, size_t size) {
  if (!image) return nullptr;
  bool have_crc = false, have_sha = false;
  uint32_t crc = 0;
  uint8_t sha[20];
  for (size_t i = 0; i < s_identity_count; i++) {
    const KvRomIdentity &id = s_identities[i];
    // The profile range is checked here because an installed table may hold other values.
    if (id.size != size || id.profile < 0 || id.profile >= KV_ROM_PROFILE_COUNT) continue;
    if (!have_crc) {
      crc = KvRomCrc32(image, size);
      have_crc = true;
    }
    if (id.crc32 != crc) continue;
    if (!have_sha) {
      KvRomSha1(image, size, sha);
      have_sha = true;
    }
    uint8_t want[20];
    if (HexToBytes(id.sha1_hex, want, sizeof want) && std::memcmp(want, sha, sizeof sha) == 0) return &id;
  }
  return nullptr;
}

int KvProgramIdentifyImage(const uint8_t *bytes, size_t size, uint32_t *fnv_out) {
  // A file of 524,800 bytes leaves 512 modulo 1024, so its header is dropped and 524,288 bytes
  // remain. A file of exactly 512 bytes is left whole.
  if (bytes && size > kKvRomCopierHeader && size % 1024 == kKvRomCopierHeader) {
    bytes += kKvRomCopierHeader;
    size -= kKvRomCopierHeader;
  }
  // Stored before the look-up, so the caller has the hash for an unknown image too; null bytes
  // give the hash of empty input.
  if (fnv_out) *fnv_out = bytes ? KvRomFnv1a(bytes, size) : KvRomFnv1a(nullptr, 0);
  const KvRomIdentity *id = KvRomFindIdentity(bytes, size);
  if (!id || !KvProgramKeepImage(id->profile, bytes, size)) {
    KvProgramForgetImage();
    return KV_ROM_PROFILE_NONE;
  }
  return id->profile;
}

bool KvProgramKeepImage(int profile, const uint8_t *image, size_t size) {
  // A refused image also drops the copy kept before it, so a failed call never leaves the old
  // image in place.
  if (!image || size == 0 || size > kKvRomImageSize || profile < 0 || profile >= KV_ROM_PROFILE_COUNT) {
    KvProgramForgetImage();
    return false;
  }
  kv_program_kept_image_store(profile, image, size, KvRomFnv1a(image, size));
  KvProgramPagesBuild();  // blocks mode takes its expected opcodes from this copy
  return true;
}

void KvProgramForgetImage(void) {
  kv_program_kept_image_clear();
  // The rebuild comes after the clearing, so that it no longer finds the old copy.
  KvProgramPagesBuild();
}
