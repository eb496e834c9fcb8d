// ROM intake: reading the image, the region name and refusal lines, the two US fixes, the
// checks of the cartridge's copy and the fonts unpacked from the US image.
#include "host/files/rom_intake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/content_patch.h"
#include "host/files/host_state.h"
#include "host/files/platform.h"
#include "host/files/rom_identity.h"
#include "host/files/whole_file.h"
#include "mapgen/decomp.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "render/render_services.h"
#include "sim/city/city.h"

// Turns a ROM path into the patched image the host works from, then checks and uses that image.
// Intake reads the file, drops a copier header, identifies the bytes and then applies patches,
// with g_kv_host holding the image and its facts for the later steps. The cartridge check compares
// a second copy with that image, so it belongs after intake. Font unpacking reads through the
// renderer's ROM pointer and needs the renderer set up first. Failures to read or identify the
// file are put into words and sent to KvMacStartupError.
void KvRomUnreadableMessage(const char *path, KvReadStatus status, size_t size, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char why[96];
  if (status == KvReadStatus::TooLarge)
    std::snprintf(why, sizeof why, "is too large (%zu bytes; a cartridge image has at most %zu)", size,
                  size_t(kKvReadFileMax));
  else
    std::snprintf(why, sizeof why, "%s", KvReadStatusText(status));
  std::snprintf(out, capacity, "Cannot read ROM '%s': the file %s. Select your own clean Civora SNES ROM in the launcher.",
                path ? path : "", why);
}

const char *KvRomRegionName(const uint8_t *image, size_t size, unsigned *code_out) {
  // The size is tested before the byte is read; a null or short image gives 0xFF.
  unsigned code = size > 0x7FD9 && image ? image[0x7FD9] : 0xFF;
  if (code_out) *code_out = code;
  if (size <= 0x7FD9) return "unknown";
  switch (code) {
    case 0: return "Japan";
    case 1: return "USA";
    case 2: return "Europe";
    case 6: return "France";
    case 9: return "Germany";
    default: return "unknown";
  }
}

uint8_t clipboard_rom_read(void *user, uint32_t address) {
  const KvRendererState *r = static_cast<const KvRendererState *>(user);
  if (!r || !r->rom) return 0xFF;
  // Drops address bit 15 and packs the 32 KiB banks together: $09:C0FB gives 0x40FB | 0x48000 =
  // 0x4C0FB. Bank bit 7 is masked off, so $89:C0FB reads the same byte.
  uint32_t offset = (address & 0x7FFF) | ((address >> 1) & 0x3F8000);
  return offset < r->rom_size ? r->rom[offset] : 0xFF;
}

int KvRomCursorCadenceFix(uint8_t *image, size_t size) {
  static const size_t kSites[2] = {0xC2E0, 0xC3C9};
  int patched = 0;
  for (size_t site : kSites) {
    // A site holding another value is left alone, so a second run patches nothing and returns 0.
    if (site < size && image[site] == 3) {
      image[site] = 0;
      patched++;
    }
  }
  std::fprintf(stderr, "cursor cadence: patched %d/%d step-delay reset sites ($01f3: 3 -> 0)\n", patched, 2);
  return patched;
}

bool KvRomViewFix(uint8_t *image, size_t size, bool is_us) {
  static const uint8_t kSite[4] = {0x8F, 0xB5, 0x21, 0x7E};
  // 0x40FF is the end of the four bytes at 0x40FB, so the comparison stays inside the image.
  if (is_us && size >= 0x40FF && std::memcmp(image + 0x40FB, kSite, 4) == 0) {
    // Four one-byte NOPs replace the four-byte instruction, so the code after it keeps its
    // address.
    std::memset(image + 0x40FB, 0xEA, 4);
    std::fprintf(stderr, "view fix: patched 00:c0fb STA $7e21b5 -> NOP (stop stomping the Up/Down View cursor)\n");
    return true;
  }
  std::fprintf(stderr, "view fix: 00:c0fb site NOT patched (byte mismatch)\n");
  return false;
}

bool KvRomIntake(const char *path) {
  size_t size = 0;
  KvReadStatus status = KvReadStatus::Ok;
  uint8_t *image = read_file(path, &size, &status);
  if (!image) {
    char msg[1400];
    KvRomUnreadableMessage(path, status, size, msg, sizeof msg);
    KvMacStartupError(msg);
    return false;
  }
  if (size >= 513 && size % 1024 == 512) {
    // The two ranges can overlap, hence memmove. This must precede the hash and the region lookup,
    // whose offsets count from the start of the image without its header.
    std::memmove(image, image + 512, size - 512);
    size -= 512;
    std::fprintf(stderr, "rom: removed 512-byte copier header in memory\n");
  }
  const uint32_t fnv = KvRomFnv1a(image, size);
  unsigned code = 0;
  const char *region = KvRomRegionName(image, size, &code);

  // Identification keeps the clean copy before any patch is laid over the host's image.
  const int profile = KvProgramIdentifyImage(image, size, nullptr);
  g_kv_host.rom_fnv = fnv;
  g_kv_host.rom_is_us = profile == KV_ROM_PROFILE_US;
  if (profile < 0 || !KvProgramSelectRom(fnv)) {
    // The fixed line with the fingerprint, then the image's size, CRC-32 and SHA-1.
    char msg[512];
    KvRomRefusalMessage(image, size, fnv, msg, sizeof msg);
    KvMacStartupError(msg);
    // The host record takes the image further down, so on this path it still belongs to this
    // function and is freed here.
    std::free(image);
    g_kv_host.rom_data = nullptr;
    g_kv_host.rom_size = 0;
    return false;
  }
  g_kv_host.rom_data = image;
  g_kv_host.rom_size = uint32_t(size);
  KvMapView_SetRomIsUs(g_kv_host.rom_is_us);
  KvMapView_SetWorld(g_kv_host.world);
  std::fprintf(stderr, "rom: %s  region=%s (%02x)  fnv=%08x%s\n", path, region, code, fnv,
               g_kv_host.rom_is_us ? "  [AOT-compatible]" : "");

  // Patches change the bytes in place, so they come after the fingerprint and identification. The
  // two fixes compare bytes before writing, and so they act on what the patch and the translation
  // left there.
  kvpk_apply_rom(g_kv_host.rom_data, g_kv_host.rom_size, g_kv_host.rom_is_us);
  KvTranslationLoad(g_kv_host.rom_data, g_kv_host.rom_size, g_kv_host.rom_is_us);
  if (g_kv_host.rom_is_us) KvRomCursorCadenceFix(g_kv_host.rom_data, g_kv_host.rom_size);
  KvRomViewFix(g_kv_host.rom_data, g_kv_host.rom_size, g_kv_host.rom_is_us);
  return true;
}

void KvRomCartCopyChecks(const uint8_t *cart_rom, size_t cart_size) {
  // Without a cartridge copy the host image is compared with itself, so the checks then test the
  // bounds alone.
  const uint8_t *copy = cart_rom ? cart_rom : g_kv_host.rom_data;
  size_t copy_size = cart_rom ? cart_size : g_kv_host.rom_size;
  uint32_t off = 0, len = 0;
  if (kvpk_first_rom_span(&off, &len)) {
    // The sums are 64-bit so that offset plus length cannot wrap, and both sizes are tested before
    // memcmp reads.
    bool live = uint64_t(off) + len <= copy_size && uint64_t(off) + len <= g_kv_host.rom_size &&
                std::memcmp(copy + off, g_kv_host.rom_data + off, len) == 0;
    std::fprintf(stderr, live ? "packet patch: cart spans live in the cart image\n"
                              : "packet patch: cart spans LOST -- the cart copy does not carry them\n");
  }
  if (g_kv_content_patch.tr_off) {
    bool live =
        uint64_t(KV_TR_IMAGE_OFFSET) + g_kv_content_patch.tr_len <= copy_size &&
        uint64_t(KV_TR_IMAGE_OFFSET) + g_kv_content_patch.tr_len <= g_kv_host.rom_size &&
        std::memcmp(copy + KV_TR_IMAGE_OFFSET, g_kv_host.rom_data + KV_TR_IMAGE_OFFSET, g_kv_content_patch.tr_len) == 0;
    std::fprintf(stderr, live ? "translation: live in the cart image\n"
                              : "translation: LOST -- the cart copy does not carry it\n");
  }
}

namespace {

// Unpacks the block at bank:address through the renderer's ROM copy into a fresh 128 KiB
// work area and hands the bytes to `take`; a failed unpack skips the font.
template <typename Take>
void UnpackFont(uint8_t bank, uint16_t address, Take take) {
  uint8_t *work = static_cast<uint8_t *>(std::calloc(0x20000, 1));
  if (!work) return;
  KvDecompResult result{};
  uint32_t limited = kv_decomp_run(work, clipboard_rom_read, &g_kv_host.custom_renderer, bank, address, 0, &result);
  // The reported total may be larger than the window, so the length handed on is capped at the
  // window size.
  size_t n = result.total < KV_DECOMP_WINDOW_SIZE ? size_t(result.total) : size_t(KV_DECOMP_WINDOW_SIZE);
  if (limited == 0) take(work + KV_DECOMP_WINDOW_OFFSET, n);
  std::free(work);
}

}  // namespace

void KvRomUnpackFonts(void) {
  uint64_t hits[8];
  // The unpacking below runs the shared decompressor. Its command counters are saved here and put
  // back at the end, so whatever these runs add does not stay in the counts.
  std::memcpy(hits, g_kv_decomp_cmd_hits, sizeof hits);
  UnpackFont(0x09, 0xC0FB,
             [](const uint8_t *d, size_t n) { KvRendererClipboardFont(&g_kv_host.custom_renderer, d, n); });
  UnpackFont(0x08, 0xC4DB, [](const uint8_t *d, size_t n) {
    // When the unpack fails this callback does not run, and ready keeps its earlier value.
    g_kv_host.custom_renderer.setup_font.ready =
        KvCitySetupFont(g_kv_host.custom_renderer.setup_font.glyphs, d, n) ? 1 : 0;
  });
  UnpackFont(0x0B, 0x86F7, [](const uint8_t *d, size_t n) { KvRendererMinimapFont(&g_kv_host.custom_renderer, d, n); });
  std::memcpy(g_kv_decomp_cmd_hits, hits, sizeof hits);
}
