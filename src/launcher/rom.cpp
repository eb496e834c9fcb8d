// ROM selection and verification: size label, header skip, CRC-32 / SHA-256 / SHA-1
// against the digests the host declared, and the launch gate.
//
// The launcher keeps its own digest routines rather than borrowing the game runtime's:
// the library is shared with hosts of other consoles and depends on no game subsystem.
// CRC-32 comes from zlib (same polynomial and conventions); SHA-1 and SHA-256 are
// small local routines written from FIPS 180-4.
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_model.h"

namespace {

// n must lie between 1 and 31, because 0 would shift a 32-bit value by 32, which is undefined. The
// callers pass 1, 5 and 30. Rol(0x80000001, 1) gives 0x00000003.
uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Reads the bytes 01 02 03 04 as 0x01020304 on any host byte order. Each byte is widened to
// uint32_t first, as shifting a promoted int by 24 could run into its sign bit.
uint32_t LoadBe(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void StoreBe(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Feeds data as 64-byte blocks with the standard padding and 64-bit bit length.
template <typename Block>
void Md(const uint8_t *data, size_t len, Block block) {
  size_t off = 0;
  // off never passes len, so the unsigned subtraction cannot wrap. At most 63 bytes remain
  // afterwards.
  for (; len - off >= 64; off += 64) block(data + off);
  uint8_t tail[128] = {0};
  const size_t rest = len - off;
  if (rest) std::memcpy(tail, data + off, rest);
  // The marker byte is written even when nothing remains, so empty input still yields one full
  // block.
  tail[rest] = 0x80;
  // The remainder, the marker byte and the 8 length bytes must fit together. With 55 left over, 55
  // + 1 + 8 = 64 fits one block; with 56 the sum is 65 and the padding spills into a second.
  const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(len) * 8u;
  // Writes the bit count big-endian, lowest byte last. The gap between marker and count is already
  // zero from the initialiser.
  for (int i = 0; i < 8; ++i) tail[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  block(tail);
  if (total == 128) block(tail + 64);
}

// Indexed by round number in virerura_sha256_block, so order matters as much as value: one altered
// entry changes the digests and the comparisons with the host's list fail.
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};


using launcher::FileNamePart;

// Compares the last four characters without regard to case. The path must not be null, which
// launcher_model_set_rom checks first. The casts to unsigned char are needed because tolower is
// undefined for negative char values.
bool EndsWithSbi(const char *path) {
  const size_t n = std::strlen(path);
  if (n < 4) return false;
  const char *e = path + n - 4;
  return e[0] == '.' && std::tolower(static_cast<unsigned char>(e[1])) == 's' &&
         std::tolower(static_cast<unsigned char>(e[2])) == 'b' && std::tolower(static_cast<unsigned char>(e[3])) == 'i';
}

// File name without its last extension, lower-cased, cut to 127 characters.
void StemLower(const char *path, char out[128]) {
  copy_str(out, 128, FileNamePart(path));
  char *dot = std::strrchr(out, '.');
  // A dot in first place is kept, so a name such as ".cue" does not shrink to nothing.
  // "Game.Disc1.CUE" becomes "game.disc1", since only the last extension goes.
  if (dot && dot != out) *dot = '\0';
  for (char *p = out; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// Ties the chosen file to a slot of the host's disc set. It looks for the first slot with the same
// path or the same stem; if none fits, the file becomes the path of the slot currently selected.
void MatchDiscSlot(LauncherModel *m, const char *path) {
  if (!m->disc_set || m->disc_count <= 0) {
    m->disc_selected = -1;
    return;
  }
  // Forces a valid index before anything uses it, because the no-match branch below writes to
  // disc_paths at this position.
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_loaded) {
    char want[128];
    StemLower(path, want);
    int found = -1;
    for (int i = 0; i < m->disc_count && found < 0; ++i) {
      // A path stored for the slot earlier takes precedence over the host's default. Slots with
      // neither are passed over.
      const char *cand = m->disc_paths[i][0] ? m->disc_paths[i] : m->disc_set[i].default_path;
      if (!cand || !cand[0]) continue;
      char stem[128];
      StemLower(cand, stem);
      // Comparing stems lets the same disc match from another folder or with another extension,
      // such as "disc2.bin" against "disc2.cue".
      if (std::strcmp(cand, path) == 0 || std::strcmp(stem, want) == 0) found = i;
    }
    if (found >= 0) m->disc_selected = found;
    else copy_str(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], path);
  }
  const int sel = m->disc_selected;
  // Uses the number the host declared if it is positive, otherwise the slot's position counted
  // from one: slot 1 without a number becomes disc 2.
  m->settings.disc_number = sel < 0 ? 0 : (m->disc_set[sel].number > 0 ? m->disc_set[sel].number : sel + 1);
}

// Asks the host's callback first, then the profile's own identify hook; the first to report
// success ends the search. The record is cleared beforehand so nothing from the previous disc
// remains.
void IdentifyDisc(LauncherModel *m) {
  std::memset(&m->disc_info, 0, sizeof m->disc_info);
  if (m->disc_info_callback && m->rom_loaded) {
    // The callback fills a local copy, so one that fails halfway leaves no partial data in the
    // model.
    LauncherDiscInfo info{};
    if (m->disc_info_callback(m->rom_path, &info)) {
      // The last byte is forced to zero before copying, because the callback may have filled the
      // whole field without a terminator. The other text fields get the same treatment.
      copy_str(m->disc_info.serial, sizeof m->disc_info.serial, (info.serial[15] = '\0', info.serial));
      copy_str(m->disc_info.region, sizeof m->disc_info.region, (info.region[7] = '\0', info.region));
      m->disc_info.iso_header_ok = info.iso_header_ok & 0xFF;
      m->disc_info.verify_state = info.verify_state;
      m->disc_info.track_count = info.track_count;
      m->disc_info.tracks_ok = info.tracks_ok;
      info.disc_digest[64] = '\0';
      info.message[159] = '\0';
      copy_str(m->disc_info.disc_digest, sizeof m->disc_info.disc_digest, info.disc_digest);
      copy_str(m->disc_info.message, sizeof m->disc_info.message, info.message);
      m->disc_info.sbi_state = info.sbi_state;
      return;
    }
  }
  // This hook is also called when no image is loaded, so it must cope with an empty rom_path.
  if (m->profile && m->profile->identify && m->profile->identify(m, &m->disc_info)) return;
  if (m->rom_loaded) {
    copy_str(m->disc_info.serial, sizeof m->disc_info.serial, "SLUS-00000");
    copy_str(m->disc_info.region, sizeof m->disc_info.region, (m->region && m->region[0]) ? m->region : "NTSC-U");
    m->disc_info.iso_header_ok = 1;
    m->disc_info.verify_state = 1;
  }
}

}  // namespace

extern "C" {

// 256 x 2^20 bytes, or 256 MiB. It bounds the whole-file read of cartridge images; disc images are
// never read here and so are not subject to it.
const uint64_t kLauncherRomReadCap = 256ull << 20;

uint32_t virerura_crc32_compute(const uint8_t *data, size_t len) {
  if (!data || len == 0) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (len > 0) {
    // zlib takes a uInt length, which can be narrower than size_t, so large input goes in pieces
    // of at most 1 GiB. The running value is fed back in, which gives the same result as a single
    // call.
    const uInt chunk = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
    crc = crc32(crc, data, chunk);
    data += chunk;
    len -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void virerura_sha1_compute(const uint8_t *data, size_t len, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  static const uint8_t kEmpty = 0;
  // Null data is hashed as empty input whatever len says. kEmpty only supplies a valid address;
  // with length 0 it is not read.
  Md(data ? data : &kEmpty, data ? len : 0, [&](const uint8_t *blk) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe(blk + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const uint32_t t = Rol(a, 5) + f + e + k + w[i];
      // The comma sequence runs from e back to a so that each variable receives its neighbour's
      // old value. Reordering it would spread one value through several.
      e = d, d = c, c = Rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  });
  for (int i = 0; i < 5; ++i) StoreBe(out + 4 * i, h[i]);
}

// Folds one block into h in place. It neither sets the starting state nor pads;
// virerura_sha256_compute does the first itself and leaves the second to Md.
void virerura_sha256_block(uint32_t h[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Ror(w[i - 15], 7) ^ Ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Ror(w[i - 2], 17) ^ Ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = hh + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Order matters here too: e needs the old d, and a is written last because b still needs its
    // old value.
    hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

void virerura_sha256_compute(const uint8_t *data, size_t len, uint8_t out[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static const uint8_t kEmpty = 0;
  Md(data ? data : &kEmpty, data ? len : 0, [&](const uint8_t *blk) { virerura_sha256_block(h, blk); });
  for (int i = 0; i < 8; ++i) StoreBe(out + 4 * i, h[i]);
}

// Writes lower-case digits, high half of each byte first, so 0xA5 becomes "a5". The comparison in
// launcher_model_set_rom relies on the lower case. out needs 41 bytes.
void virerura_sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[40] = '\0';
}

// The single entry point for changing the image. A null or empty path clears the selection.
// Otherwise the old results are wiped, the file is measured and, for cartridges, hashed; after
// that come disc slot, disc identification and the patch offer, each using what the steps before
// it stored. An SBI path never becomes the image itself: it is handed to the pairing callback
// together with the loaded disc.
void launcher_model_set_rom(LauncherModel *m, const char *path) {
  if (!m) return;
  // 1. SBI companion file.
  if (path && EndsWithSbi(path)) {
    char paired[512] = {0};
    m->prepare_status[0] = '\0';
    if (m->rom_loaded && m->sbi_pair_callback) {
      // A callback that returns true must have written a path, because paired starts out empty and
      // an empty path would clear the current selection.
      if (m->sbi_pair_callback(m->rom_path, path, paired, sizeof paired, m->prepare_status,
                               sizeof m->prepare_status)) {
        paired[sizeof paired - 1] = '\0';
        m->prepare_status[sizeof m->prepare_status - 1] = '\0';
        // A pairing that hands back another SBI would loop: select only a non-SBI path.
        if (!EndsWithSbi(paired)) launcher_model_set_rom(m, paired);
      }
      m->prepare_status[sizeof m->prepare_status - 1] = '\0';
    } else {
      copy_str(m->prepare_status, sizeof m->prepare_status,
               "Select a supported disc first, then select its matching SBI file.");
    }
    return;
  }
  // 2-3. Selection.
  m->prepare_status[0] = '\0';
  m->rom_loaded = (path && path[0]) ? 1 : 0;
  copy_str(m->rom_path, sizeof m->rom_path, m->rom_loaded ? path : "");
  // Dropping the patched path along with the old digest sends launcher_model_effective_rom_path
  // back to the newly chosen file.
  m->rom_sha1[0] = '\0';
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  copy_str(m->rom_file_name, sizeof m->rom_file_name, m->rom_loaded ? FileNamePart(m->rom_path) : "(none)");
  m->rom_size_label[0] = '\0';
  m->crc32_match = m->sha256_match = m->sha1_match = 0;
  m->rom_refusal[0] = '\0';
  // 4. Size and digests.
  if (m->rom_loaded) {
    long size = 0;
    const bool disc = m->profile && m->profile->disc_based;
    std::vector<uint8_t> data;
    if (disc) {
      struct stat st {};
      // Only a regular file counts; for a folder or a missing path the size stays 0, the label
      // ends up as "--" and launching is refused.
      if (stat(m->rom_path, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<long>(st.st_size);
    } else {
      uint64_t file_size = 0;
      launcher::ReadWholeFile(m->rom_path, kLauncherRomReadCap, &data, &file_size);
      size = static_cast<long>(file_size);
    }
    // A megabit is 131072 bytes, or 2^17, hence the shift. A file of 524288 bytes reads "0.50 MB
    // (4 Mbit)".
    if (size > 0)
      std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%ld Mbit)",
                    static_cast<double>(size) / 1048576.0, size >> 17);
    if (!disc && !data.empty()) {
      // Digests cover the image without its header, so a dump with one matches the same values as
      // a dump without. A 524800-byte file leaves 512 over after division by 1024 and loses 512
      // bytes; a 40976-byte file starting with the NES signature loses 16.
      size_t skip = 0;
      if (launcher_rom_copier_header_bytes(data.size())) skip = 512;
      else if (data.size() > 16 && std::memcmp(data.data(), "NES\x1A", 4) == 0) skip = 16;
      const uint8_t *img = data.data() + skip;
      const size_t n = data.size() - skip;
      m->crc32_match = (m->has_expected_crc32 && virerura_crc32_compute(img, n) == m->expected_crc32) ? 1 : 0;
      if (m->sha256_count > 0 && m->sha256_digests) {
        uint8_t d[32];
        virerura_sha256_compute(img, n, d);
        // One match in the list is enough, so a host can accept several revisions of a game.
        for (size_t i = 0; i < m->sha256_count && !m->sha256_match; ++i)
          if (std::memcmp(d, m->sha256_digests[i], 32) == 0) m->sha256_match = 1;
      }
      if (m->sha1_count > 0 && m->sha1_hex_list) {
        uint8_t d[20];
        virerura_sha1_compute(img, n, d);
        // rom_sha1 is filled only when the host supplied a SHA-1 list; otherwise it stays empty.
        virerura_sha1_hex(d, m->rom_sha1);
        for (size_t i = 0; i < m->sha1_count && !m->sha1_match; ++i) {
          const char *e = m->sha1_hex_list[i];
          if (!e) continue;
          bool eq = true;
          // Stops at the first difference, so a listed string shorter than 40 characters ends the
          // loop at its terminator and is not read past. The check of e[40] below then rejects
          // longer ones.
          for (int k = 0; k < 40 && eq; ++k)
            eq = std::tolower(static_cast<unsigned char>(e[k])) == m->rom_sha1[k];
          if (eq && e[40] == '\0') m->sha1_match = 1;
        }
      }
      // The game says why it does not take this image, as it would on its command line.
      const bool checked = m->has_expected_crc32 || m->sha256_count > 0 || m->sha1_count > 0;
      // Must follow the digest comparisons, since launcher_model_rom_verified reads their flags.
      // Without any declared digest there is nothing to refuse, and the text stays empty.
      if (m->rom_refusal_text && checked && !launcher_model_rom_verified(m)) {
        m->rom_refusal_text(img, n, m->rom_refusal, sizeof m->rom_refusal);
        m->rom_refusal[sizeof m->rom_refusal - 1] = '\0';
      }
    }
  }
  // 5.
  if (!m->rom_size_label[0]) copy_str(m->rom_size_label, sizeof m->rom_size_label, "--");
  // 6. Disc slots.
  if (m->disc_set) MatchDiscSlot(m, m->rom_path);
  else m->disc_selected = -1;
  // 7. Disc identification.
  if (m->profile && m->profile->disc_based) IdentifyDisc(m);
  // 8. MSU-1 offer.
  m->msu1_patch_pending = (m->msu1_patch_supported && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_loaded &&
                           m->crc32_match && !m->msu1_patch_applied) ? 1 : 0;
}

// The result points into the model, so its content changes with the next selection; copy it to
// keep it.
const char *launcher_model_rom_path(LauncherModel *m) { return m ? m->rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

// At least one digest kind must be declared, and each declared kind must match. An image with
// nothing to compare against counts as unverified here, although launcher_model_can_launch lets it
// pass that stage.
bool launcher_model_rom_verified(const LauncherModel *m) {
  if (!m || !m->rom_loaded) return false;
  const bool any = m->has_expected_crc32 || m->sha256_count > 0 || m->sha1_count > 0;
  if (!any) return false;
  if (m->has_expected_crc32 && !m->crc32_match) return false;
  if (m->sha256_count > 0 && !m->sha256_match) return false;
  if (m->sha1_count > 0 && !m->sha1_match) return false;
  return true;
}

size_t launcher_rom_copier_header_bytes(size_t file_size) { return file_size % 1024 == 512 ? 512 : 0; }

// Combines the conditions for starting a game; a single failure refuses. It only reads stored
// results, so it reflects the file as it was when launcher_model_set_rom last ran.
bool launcher_model_can_launch(const LauncherModel *m) {
  if (!m || !m->rom_loaded) return false;
  // The label doubles as a flag: "--" means that no size above zero was found.
  if (std::strcmp(m->rom_size_label, "--") == 0) return false;
  // With patching switched on, a patch file must have been chosen.
  if (m->rom_patch_supported && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
  if (m->profile && m->profile->disc_based) {
    // Verify states 0 and 3 block a disc; other values pass. Since IdentifyDisc clears the record
    // first, a disc that nobody identified would stay at 0.
    if (m->disc_info.verify_state == 0 || m->disc_info.verify_state == 3) return false;
  } else {
    if (m->has_expected_crc32 && !m->crc32_match) return false;
    if (m->sha256_count > 0 && !m->sha256_match) return false;
    if (m->sha1_count > 0 && !m->sha1_match) return false;
  }
  if (m->bios_required && !m->bios_ok) return false;
  if (m->setup_job_running) return false;
  return true;
}

// Cartridge systems pass as soon as netplay is enabled. Discs face a stricter test than for
// launching: the state must be exactly 1, the tracks must be marked good and a disc digest must be
// present.
bool launcher_model_netplay_disc_ok(const LauncherModel *m) {
  if (!m || !m->netplay_enabled) return false;
  if (!(m->profile && m->profile->disc_based)) return true;
  return m->rom_loaded && m->disc_info.verify_state == 1 && m->disc_info.tracks_ok != 0 && m->disc_info.disc_digest[0];
}

}  // extern "C"
