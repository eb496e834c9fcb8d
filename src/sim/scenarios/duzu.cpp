// The extra scenario's content: the selector card and the packed city map read from files
// beside the program, the card's placement in VRAM and the selector's tilemap, and the
// briefing tilemap written in the game's own tile font (also the Mars briefing).
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/scenarios/scenarios.h"
#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "snes/ppu.h"

namespace {

constexpr uint32_t kCardMaxSide = 16;
constexpr uint32_t kCardChr = 0x2E0;       // first character of the card in VRAM
constexpr uint32_t kCardVramWord = 0x1700;  // byte address $2E00
constexpr uint32_t kVramWords = 32768;
constexpr long kMapMax = 16384;
constexpr size_t kPathMax = 1024;
constexpr uint32_t kBriefWords = 2048;
constexpr uint32_t kBriefAt = 0x8000;  // $7E:8000
constexpr uint16_t kBlank = 0x03FF;

struct Loaded {
  std::vector<uint16_t> card;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> map;
};
Loaded s_loaded;
// The card's or the map's file was there but not used (its line printed), as of its last
// load: the host tells the player.
bool s_card_ignored, s_map_ignored;
// The flag of the loader now running (open_content sets it too).
bool *s_ignored = &s_card_ignored;
const char *s_base_directory;
KvDuzuPatchSource s_patch;
Ppu *s_ppu;
uint8_t *s_wram;

// Opens the switch's path when set (nothing when it does not open), else the relative path in the
// working directory, else under the program's base directory.
// Only a regular file is opened: one that is there but is not (a FIFO, a device, a folder) or
// cannot be opened is reported in one line and ends the search.
bool open_content(const char *switch_value, const char *relative, char *path, KvInputFile *file) {
  bool stop = false;
  auto open_one = [&]() {
    const KvReadStatus st = file->Open(path);
    if (st == KvReadStatus::Ok) return true;
    if (st != KvReadStatus::Missing) {
      std::fprintf(stderr, "[duzu] %s %s, ignored\n", path, KvReadStatusText(st));
      *s_ignored = true;
      stop = true;
    }
    return false;
  };
  if (switch_value && *switch_value) {
    const int n = std::snprintf(path, kPathMax, "%s", switch_value);
    if (n < 0 || size_t(n) >= kPathMax) return false;  // a name that does not fit is not found
    return open_one();
  }
  std::snprintf(path, kPathMax, "%s", relative);
  if (open_one()) return true;
  if (stop || !s_base_directory) return false;
  const int n = std::snprintf(path, kPathMax, "%s%s", s_base_directory, relative);
  if (n < 0 || size_t(n) >= kPathMax) return false;  // a cut path names another file
  return open_one();
}

// Rows 6 and 7 of an 8-wide card are the disaster line: the packet patch's pieces for the
// target $FFFFFF replace it, after both rows are reset to their first characters.
void patch_disaster_line(std::vector<uint16_t> &card, uint32_t w, uint32_t h) {
  if (w != 8 || h < 8 || !s_patch) return;
  const KvDuzuPatchPiece *pieces = nullptr;
  uint32_t count = 0;
  if (!s_patch(&pieces, &count)) return;
  for (uint32_t row = 6; row <= 7; ++row)
    for (uint32_t j = 1; j < w; ++j)
      std::memcpy(&card[(row * w + j) * 8], &card[row * w * 8], 16);
  int replaced = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const KvDuzuPatchPiece &p = pieces[i];
    if (p.length != 16 || !p.bytes || p.offset / 16 >= w * h) continue;
    for (uint32_t k = 0; k < 8; ++k)
      card[(p.offset / 16) * 8 + k] = uint16_t(p.bytes[2 * k] | p.bytes[2 * k + 1] << 8);
    ++replaced;
  }
  std::fprintf(stderr, "[duzu] disaster line replaced from the packet patch (%d tiles)\n", replaced);
}

uint16_t brief_tile(uint8_t ch, uint16_t base, uint16_t lower) {
  if (ch >= 'A' && ch <= 'Z') return uint16_t(base + (ch - 'A'));
  if (ch >= 'a' && ch <= 'z') return uint16_t(lower + (ch - 'a'));
  if (ch >= '0' && ch <= '9') return uint16_t(base + 32 + (ch - '0'));
  switch (ch) {
    case ',': return uint16_t(base + 28);
    case '.': return uint16_t(base + 29);
    case '\'': return uint16_t(base + 30);
    case '-': return 1772;
    case 223: return 1803;  // sharp s
    case 226: return 1775;  // a circumflex
    case 228: return 1780;  // a umlaut
    case 232: return 1774;  // e grave
    case 233: return 1773;  // e acute
    case 239: return 1776;  // i diaeresis
    case 246: return 1796;  // o umlaut
    case 252: return 1777;  // u umlaut
    default: return 1023;
  }
}

const char *const kDuzuTitle = "Duzu, Germany 2047";
const char *const kDuzuBody[] = {
    "The North Sea has taken", "the dunes. Storm surges",  "break over the marsh at",  "every spring tide, and",
    "the ferry harbour floods", "twice a year. The",       "islanders have voted to",  "build rather than leave.",
    "",                         "Raise a working town on", "the sand within 5 years.",
};
const char *const kMarsTitle = "Vizudezudovo Ruzo 2050";
const char *const kMarsBody[] = {
    "Coal and factories",   "poisoned our colony.", "Turn Mars green in",    "five years.",
    "",                     "Plant 2400 park tiles.", "Pollution: 8 or less.", "Hot spots cover at",
    "most one percent.",    "Keep 50000 people.",   "Power at least 95 of",  "every 100 zones.",
    "Hold all goals for 12", "consecutive months.", "Use cleaner power.",    "",
    "Deadline April 2055.",
};

}  // namespace

void KvDuzuSetSources(const char *base_directory, KvDuzuPatchSource patch) {
  s_base_directory = base_directory;
  s_patch = patch;
}

void KvDuzuBindMachine(Ppu *ppu, uint8_t *wram) {
  s_ppu = ppu;
  s_wram = wram;
}

void KvDuzuForget(void) {
  s_loaded = Loaded{};
  s_card_ignored = s_map_ignored = false;
}

bool KvDuzuContentIgnored(void) { return s_card_ignored || s_map_ignored; }

const uint16_t *KvDuzuCard(uint32_t *width, uint32_t *height) {
  if (width) *width = s_loaded.width;
  if (height) *height = s_loaded.height;
  return s_loaded.card.empty() ? nullptr : s_loaded.card.data();
}

const uint8_t *KvDuzuMap(uint32_t *length) {
  if (length) *length = uint32_t(s_loaded.map.size());
  return s_loaded.map.empty() ? nullptr : s_loaded.map.data();
}

void load_duzu_card(void) {
  s_ignored = &s_card_ignored;
  *s_ignored = false;
  s_loaded.card.clear();
  s_loaded.width = s_loaded.height = 0;
  char path[kPathMax];
  KvInputFile f;
  if (!open_content(KvSwitchText(KvSw("KV_DUZU_CARD")), "duzu_graphics/duzu_card.bin", path, &f)) return;
  // A card that ends early (in its head or its characters) is dropped with its line.
  auto cut_short = [&](uint64_t want) {
    std::fprintf(stderr, "[duzu] %s is cut short (%llu of %llu bytes), ignored\n", path,
                 static_cast<unsigned long long>(f.Size()), static_cast<unsigned long long>(want));
    *s_ignored = true;
  };
  uint8_t head[8];
  if (!f.ReadAt(0, head, 8)) return cut_short(8);
  const uint32_t w = uint32_t(head[0] | head[1] << 8), h = uint32_t(head[2] | head[3] << 8);
  if (w == 0 || h == 0 || w > kCardMaxSide || h > kCardMaxSide) {
    std::fprintf(stderr, "[duzu] %s: implausible size %dx%d tiles, ignored\n", path, int(w), int(h));
    *s_ignored = true;
    return;
  }
  std::vector<uint8_t> bytes(16 * w * h);
  if (!f.ReadAt(8, bytes.data(), bytes.size())) return cut_short(8 + bytes.size());
  std::vector<uint16_t> card(8 * w * h);
  for (size_t i = 0; i < card.size(); ++i) card[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  patch_disaster_line(card, w, h);
  s_loaded.card = std::move(card);
  s_loaded.width = w, s_loaded.height = h;
  std::fprintf(stderr, "[duzu] loaded %s (%dx%d tiles -> CHR $%03x..$%03x)\n", path, int(w), int(h), kCardChr,
               unsigned(kCardChr - 1 + w * h));
}

void load_duzu_map(void) {
  s_ignored = &s_map_ignored;
  *s_ignored = false;
  s_loaded.map.clear();
  char path[kPathMax];
  KvInputFile f;
  if (!open_content(KvSwitchText(KvSw("KV_DUZU_MAP")), "duzu_graphics/duzu_map.bin", path, &f)) return;
  if (f.Size() < 1 || f.Size() > uint64_t(kMapMax)) {
    std::fprintf(stderr, "[duzu] %s: implausible map size %lld, ignored\n", path, static_cast<long long>(f.Size()));
    *s_ignored = true;
    return;
  }
  const long size = long(f.Size());
  std::vector<uint8_t> map(static_cast<size_t>(size));
  if (!f.ReadAt(0, map.data(), map.size())) {
    std::fprintf(stderr, "[duzu] %s could not be read whole, ignored\n", path);
    *s_ignored = true;
    return;
  }
  s_loaded.map = std::move(map);
  std::fprintf(stderr, "[duzu] loaded %s (%ld bytes, unpacked by the ROM's own JSR $d15f)\n", path, size);
}

// Every tilemap word index is checked against VRAM's 32,768 words: the screen base comes from
// a register and the card rows and the shadow reach up to 31 words past a row start.
void KvDuzuPlaceCard(uint16_t *vram, uint8_t bg1sc) {
  const uint32_t w = s_loaded.width, h = s_loaded.height;
  if (!vram || s_loaded.card.empty()) return;
  KvPpuVramChanged();
  std::memcpy(vram + kCardVramWord, s_loaded.card.data(), s_loaded.card.size() * 2);
  const uint32_t base = uint32_t(bg1sc >> 2) * 1024;
  auto put = [&](uint32_t index, uint16_t entry) {
    if (index < kVramWords) vram[index] = entry;
  };
  for (uint32_t i = 0; i < h; ++i) {
    const uint32_t row_start = base + 1184 + 32 * i;
    if (row_start > 0x7FFF) continue;
    for (uint32_t j = 0; j < w; ++j) put(row_start + (10 + j) % 32, uint16_t((kCardChr + i * w + j) | 0x0800));
  }
  for (uint32_t row = 38; row <= 37 + h; ++row) put(base + 32 * row + (10 + w) % 32, 0x0010);
  for (uint32_t col = 11; col <= 10 + w; ++col) put(base + 32 * (37 + h) + col % 32, 0x0010);
}

void duzu_place_card(void) {
  if (s_ppu) KvDuzuPlaceCard(s_ppu->vram, s_ppu->bgsc[0]);
}

void brief_put(uint16_t *tilemap, int row, int column, const char *text, uint16_t base, uint16_t lower_base) {
  if (!tilemap || !text || row < 0 || row >= 64) return;
  for (int c = column; *text; ++text, ++c)
    if (c >= 0 && c <= 31) tilemap[row * 32 + c] = brief_tile(uint8_t(*text), base, lower_base);
}

void KvDuzuWriteBrief(uint8_t *wram, bool mars) {
  if (!wram) return;
  uint16_t map[kBriefWords];
  for (uint16_t &word : map) word = kBlank;
  brief_put(map, 2, 5, mars ? kMarsTitle : kDuzuTitle, 0, 48);
  const char *const *body = mars ? kMarsBody : kDuzuBody;
  const int lines = mars ? int(sizeof kMarsBody / sizeof *kMarsBody) : int(sizeof kDuzuBody / sizeof *kDuzuBody);
  for (int i = 0; i < lines; ++i) brief_put(map, 4 + i, 4, body[i], 1680, 1728);
  for (uint32_t i = 0; i < kBriefWords; ++i) {
    wram[kBriefAt + 2 * i] = uint8_t(map[i]);
    wram[kBriefAt + 2 * i + 1] = uint8_t(map[i] >> 8);
  }
  std::fprintf(stderr, "[duzu] briefing tilemap written to $7E8000\n");
}

void duzu_write_brief_tilemap(void) { KvDuzuWriteBrief(s_wram, KvMarsScenarioArmed()); }
