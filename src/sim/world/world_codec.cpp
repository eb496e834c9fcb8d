// KVWORLD world image and KVWCITY saved-cities file.
#include "sim/world/world_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "sim/storage/fnv.h"
#include "sim/storage/run_storage.h"

namespace {

// Each image version fixes how many tile and field bytes it stores, whatever size class the image
// holds: a 240 x 200 world in a version 10 image still carries 24,576,000 tile bytes. Code that
// walks an image must step by these sizes and not by the world's width and height.
struct VersionLayout {
  uint32_t header;      // header bytes
  uint32_t tile_bytes;  // tile array bytes
  // One class up doubles both sides of a field, so this grows fourfold per class: 1 at 240 x 200,
  // 4 at 480 x 400, 256 at 3840 x 3200.
  uint32_t field_mult;  // fields 0..16: base size times this
  uint32_t list_bytes;  // fields 17 and 18
  uint32_t max_class;   // largest class byte (class minus one)
};

// Index: version - 2.
constexpr VersionLayout kLayouts[9] = {
    {48, 96000, 1, 20001, 0},      {64, 384000, 4, 40002, 1},      {80, 1536000, 16, 131070, 2},
    {80, 6144000, 64, 131070, 3},  {80, 24576000, 256, 131070, 4}, {80, 24576000, 256, 131070, 4},
    {88, 24576000, 256, 131070, 4}, {88, 24576000, 256, 131070, 4}, {88, 24576000, 256, 131070, 4},
};

constexpr uint32_t kBaseFieldBytes = 105000;  // fields 0..16 at 240 x 200

// For version 2 this gives 48 + 96,000 + 105,000 x 1 + 2 x 20,001 = 241,050. The asserts below pin
// the results because the decoder demands the exact size, so a changed total would make stored
// images unreadable.
constexpr uint32_t LayoutSize(const VersionLayout &l) {
  return l.header + l.tile_bytes + kBaseFieldBytes * l.field_mult + 2 * l.list_bytes;
}
static_assert(LayoutSize(kLayouts[0]) == 241050);
static_assert(LayoutSize(kLayouts[1]) == 884068);
static_assert(LayoutSize(kLayouts[2]) == 3478220);
static_assert(LayoutSize(kLayouts[3]) == 13126220);
static_assert(LayoutSize(kLayouts[4]) == 51718220);
static_assert(LayoutSize(kLayouts[8]) == 51718228);

// The last two fields do not follow the multiplier; their size comes straight from the layout.
uint32_t FieldBytes(const VersionLayout &l, uint32_t field) {
  return field >= 17 ? l.list_bytes : KvWorldFieldSize(field) * l.field_mult;
}

constexpr uint8_t kSpeeds[] = {0, 1, 3, 5, 10, 20, 50};
bool LegalSpeed(uint32_t s) { return std::find(std::begin(kSpeeds), std::end(kSpeeds), s) != std::end(kSpeeds); }

// The tile words are little-endian in the image.
void StoreTiles(uint8_t *out, const uint16_t *tiles, uint32_t bytes) {
  // On a little-endian host the array already has the image's byte order, so one copy does;
  // elsewhere each word is written byte by byte.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, tiles, bytes);
  } else {
    for (uint32_t i = 0; i < bytes / 2; ++i) KvPut16(out + 2 * i, tiles[i]);
  }
}
void LoadTiles(uint16_t *tiles, const uint8_t *in, uint32_t bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(tiles, in, bytes);
  } else {
    for (uint32_t i = 0; i < bytes / 2; ++i) tiles[i] = KvGet16(in + 2 * i);
  }
}

constexpr char kCitiesMagic[7] = {'K', 'V', 'W', 'C', 'I', 'T', 'Y'};
constexpr uint32_t kCitiesHeader = 24, kSlotHeader = 16;

// Two slots, each a 16-byte header plus an image, after the file header: for a version 10 image 24
// + 2 x (51,718,228 + 16) = 103,436,512 bytes.
uint64_t CitiesSizeFor(uint32_t image_size) { return 2 * (uint64_t(image_size) + kSlotHeader) + kCitiesHeader; }

uint8_t *SlotAt(uint8_t *file, uint32_t image_size, uint32_t slot) {
  return file + kCitiesHeader + size_t(slot) * (image_size + kSlotHeader);
}
const uint8_t *SlotAt(const uint8_t *file, uint32_t image_size, uint32_t slot) {
  return file + kCitiesHeader + size_t(slot) * (image_size + kSlotHeader);
}

}  // namespace

uint32_t KvWorldEncodedVersionSize(uint32_t version) {
  // The range test must come before the table lookup, since version - 2 is the index. Callers read
  // 0 as an unknown version.
  if (version < kKvWorldImageMinVersion || version > kKvWorldImageVersion) return 0;
  return LayoutSize(kLayouts[version - 2]);
}

uint32_t KvWorldEncodedSize() { return LayoutSize(kLayouts[8]); }

bool KvWorldEncode(const KvWorld *w, uint8_t *out, size_t size) {
  // Every refusal happens before the first write to out, so a false return leaves the buffer as it
  // was. KvWorldCitySave relies on this to keep a slot's earlier contents.
  if (!w || !out || size != KvWorldEncodedSize()) return false;
  if (w->year > 999999 || w->land_type > 8 || !LegalSpeed(w->development_speed) || w->scenario_state > 3 ||
      w->scenario_score > 1000 || w->scenario_months > 61 || w->scenario_good_months > 12 || w->scenario_outcome > 3)
    return false;
  // With no scenario the whole packed word must be 0, because ImageChecks refuses state 0 with any
  // other bit set.
  if (w->scenario_state == 0 && (w->scenario_score || w->scenario_months || w->scenario_good_months ||
                                 w->scenario_outcome || w->scenario_flag))
    return false;
  const VersionLayout &l = kLayouts[8];
  std::memset(out, 0, l.header);
  std::memcpy(out, "KVWORLD", 7);
  out[7] = uint8_t(kKvWorldImageVersion);
  KvPut16(out + 8, uint16_t(KvWorldWidth(w)));
  KvPut16(out + 10, uint16_t(KvWorldHeight(w)));
  out[12] = w->active;
  out[13] = uint8_t(KvWorldClass(w) - 1);
  out[14] = w->test_city;
  // Bit 0 is the scan order and the bits above it the speed: speed 20 with the permuted scan is
  // stored as 41, which decodes as 41 >> 1 = 20 and 41 & 1 = 1.
  out[15] = uint8_t(w->development_speed * 2 + (w->scan_order == 1 ? 1 : 0));
  KvPut32(out + 16, w->tile_cursor[0]);
  KvPut32(out + 20, uint32_t(size));
  KvPut32(out + 24, kKvWorldFieldCount);
  KvPut32(out + 28, w->tile_cursor[1]);
  KvPut32(out + 32, w->tile_cursor[2]);
  KvPut32(out + 36, w->tile_cursor[3]);
  KvPut16(out + 40, w->scan_column);
  KvPut16(out + 42, w->scan_row);
  for (int i = 0; i < 6; ++i) KvPut16(out + 44 + 2 * i, w->cells[i]);
  KvPut16(out + 56, w->centre_column);
  KvPut16(out + 58, w->centre_row);
  // The largest value is 8 x 2 + 1 = 17, the limit ImageChecks applies to this byte from version 7
  // on.
  out[60] = uint8_t(w->land_type * 2 + (w->centre_valid ? 1 : 0));
  out[61] = w->journey_mode;
  out[62] = w->journey_hold;
  out[63] = uint8_t(w->journey_level * 2 + (w->journey_flag ? 1 : 0));
  for (int i = 0; i < 3; ++i) KvPut32(out + 64 + 4 * i, w->block_index[i]);
  KvPut32(out + 76, w->field_index);
  KvPut32(out + 80, w->year);
  // State takes bits 0-1, score 2-11, months 12-18, good months 19-22, outcome 23-24 and the flag
  // bit 25. State 1, score 500, 12 months and 3 good months give 1 + 2,000 + 49,152 + 1,572,864 =
  // 0x18C7D1. The range checks above keep each value from spilling into its neighbour.
  const uint32_t word = uint32_t(w->scenario_state) | uint32_t(w->scenario_score) << 2 |
                        uint32_t(w->scenario_months) << 12 | uint32_t(w->scenario_good_months) << 19 |
                        uint32_t(w->scenario_outcome) << 23 | uint32_t(w->scenario_flag ? 1 : 0) << 25;
  KvPut32(out + 84, word);
  uint8_t *p = out + l.header;
  StoreTiles(p, w->tiles, l.tile_bytes);
  p += l.tile_bytes;
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) {
    // Every field size in this layout is even, so the mask drops nothing and p advances exactly as
    // the decoder's does.
    const uint32_t n = FieldBytes(l, f) & ~1u;
    std::memcpy(p, w->fields[f], n);
    p += n;
  }
  return true;
}

namespace {

// Steps 1-7 of the decoder: everything it checks before it loads.
bool ImageChecks(const uint8_t *in, size_t size) {
  // 1. magic and version
  if (!in || size < 48 || std::memcmp(in, "KVWORLD", 7) != 0) return false;
  const uint32_t v = in[7];
  if (v < kKvWorldImageMinVersion || v > kKvWorldImageVersion) return false;
  const VersionLayout &l = kLayouts[v - 2];
  // 2. size class
  const uint32_t class_byte = v == 2 ? 0 : in[13];
  // This must precede the shifts below: it holds the class byte to 4 at most, where an arbitrary
  // byte could shift by more than the word's width.
  if (class_byte > l.max_class) return false;
  const uint32_t width = 240u << class_byte, height = 200u << class_byte;
  // 3. exact size, stored geometry, active
  if (size != KvWorldEncodedVersionSize(v) || KvGet16(in + 8) != width || KvGet16(in + 10) != height || in[12] > 1)
    return false;
  // 4. test city, speed and scan order
  if (v >= 5) {
    if (in[14] > 1) return false;
    // In version 5 this byte holds only the scan order; from version 6 on the speed sits above it,
    // so values of 2 and up must carry a speed from the table.
    if (v == 5 && in[15] > 1) return false;
    if (v >= 6 && in[15] >= 2 && !(LegalSpeed(in[15] >> 1) && (in[15] >> 1) != 0)) return false;
    // Versions 5 and 6 accept a test city only in an active world of at least 1920 x 1600; later
    // versions drop that condition.
    if ((v == 5 || v == 6) && in[14] == 1 && !(in[12] == 1 && class_byte >= 3)) return false;
  }
  // 5. cursors, stored size, field count
  const uint64_t tile_limit = uint64_t(width) * height * 2;
  for (uint32_t at : {16u, 28u, 32u, 36u}) {
    const uint32_t c = KvGet32(in + at);
    if (c != kKvWorldNoCursor && c >= tile_limit) return false;
  }
  if (KvGet32(in + 20) != size || KvGet32(in + 24) != kKvWorldFieldCount) return false;
  // 6. scan cursor, centre byte, journey
  if (v >= 3) {
    // Equality is allowed because a finished scan rests at (0, height), one row past the map.
    if (KvGet16(in + 40) > width || KvGet16(in + 42) > height) return false;
    if (in[60] > (v < 7 ? 1 : 17)) return false;
    if (in[61] > 1 || in[62] > 2 || in[63] > 5) return false;
    // Without a journey mode, the hold, level and flag must all be 0.
    if (in[61] == 0 && (in[62] || in[63])) return false;
  }
  // 7. year and scenario word
  const uint32_t year = v >= 8 ? KvGet32(in + 80) : 0;
  const uint32_t word = v >= 8 ? KvGet32(in + 84) : 0;
  if (v == 8 && (year > 999999 || word != 0)) return false;
  const uint32_t state = word & 3, score = (word >> 2) & 0x3FF, months = (word >> 12) & 0x7F;
  // Version 9 gave good months three bits and outcome three (22-24); version 10 moved the boundary
  // to four and two so that 12 good months fit. KvWorldDecode repeats this split, so both places
  // must change together.
  const uint32_t good = v >= 10 ? (word >> 19) & 0xF : (word >> 19) & 0x7;
  const uint32_t outcome = v >= 10 ? (word >> 23) & 0x3 : (word >> 22) & 0x7;
  if (v >= 9) {
    if (year > 999999 || word > 0x3FFFFFF || score > 1000 || months > 61 || good > (v >= 10 ? 12u : 6u) ||
        outcome > 3 || (state == 0 && word != 0))
      return false;
  }
  return true;
}

}  // namespace

bool KvWorldImageValid(const uint8_t *image, size_t size) { return ImageChecks(image, size); }

bool KvWorldDecode(KvWorld *world, const uint8_t *in, size_t size) {
  // 1-7. every check
  if (!world || !ImageChecks(in, size)) return false;
  const uint32_t v = in[7];
  const VersionLayout &l = kLayouts[v - 2];
  const uint32_t class_byte = v == 2 ? 0 : in[13];
  const uint32_t width = 240u << class_byte, height = 200u << class_byte;
  const uint32_t year = v >= 8 ? KvGet32(in + 80) : 0;
  const uint32_t word = v >= 8 ? KvGet32(in + 84) : 0;
  const uint32_t state = word & 3, score = (word >> 2) & 0x3FF, months = (word >> 12) & 0x7F;
  const uint32_t good = v >= 10 ? (word >> 19) & 0xF : (word >> 19) & 0x7;
  const uint32_t outcome = v >= 10 ? (word >> 23) & 0x3 : (word >> 22) & 0x7;
  const uint32_t flag = (word >> 25) & 1;
  // 8. load: a reset that leaves to this step the bytes the image gives
  uint32_t field_bytes[kKvWorldFieldCount];
  // The reset does not clear these ranges, so the loads at the end must fill exactly the same byte
  // counts. A shorter load would leave cells of the previous world behind.
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) field_bytes[f] = FieldBytes(l, f);
  KvWorldResetFor(world, l.tile_bytes, field_bytes);
  world->active = in[12] != 0;
  KvWorldSetClass(world, class_byte + 1);
  world->tile_cursor[0] = KvGet32(in + 16);
  // Each version test guards bytes that older images do not define; for those the world keeps what
  // the reset gave.
  if (v >= 5) {
    world->test_city = in[14];
    world->scan_order = in[15] & 1;
  }
  if (v >= 6) world->development_speed = uint8_t(in[15] >> 1);
  if (v >= 7) world->land_type = uint8_t(in[60] >> 1);
  world->year = year;
  world->scenario_state = uint8_t(state);
  world->scenario_score = uint16_t(score);
  world->scenario_months = uint8_t(months);
  world->scenario_good_months = uint8_t(good);
  world->scenario_outcome = uint8_t(outcome);
  world->scenario_flag = uint8_t(flag);
  // Version 9 counted at most 6 good months. A won scenario is raised to the present maximum of
  // 12, while a running one keeps its state but starts its counts again from 0.
  if (v == 9 && state == 2) world->scenario_good_months = 12;
  if (v == 9 && state == 1) {
    world->scenario_score = 0;
    world->scenario_months = 0;
    world->scenario_good_months = 0;
    world->scenario_outcome = 0;
    world->scenario_flag = 0;
  }
  world->tile_cursor[1] = KvGet32(in + 28);
  world->tile_cursor[2] = KvGet32(in + 32);
  world->tile_cursor[3] = KvGet32(in + 36);
  if (v >= 3) {
    world->scan_column = KvGet16(in + 40);
    world->scan_row = KvGet16(in + 42);
    for (int i = 0; i < 6; ++i) world->cells[i] = KvGet16(in + 44 + 2 * i);
    world->centre_column = KvGet16(in + 56);
    world->centre_row = KvGet16(in + 58);
    world->centre_valid = in[60] & 1;
    // ImageChecks does not test the centre, so one outside the map is replaced here by the middle,
    // (120, 100) at 240 x 200, and marked not valid.
    if (world->centre_column >= width || world->centre_row >= height) {
      world->centre_column = uint16_t(width / 2);
      world->centre_row = uint16_t(height / 2);
      world->centre_valid = 0;
    }
    world->journey_mode = in[61] != 0;
    world->journey_hold = in[62];
    world->journey_flag = in[63] & 1;
    world->journey_level = uint8_t(in[63] >> 1);
  }
  if (v >= 4) {
    // Any value: the world hook leaves the field byte index at a field's size when a sweep
    // ends (3,072,000 on the largest world) and forms block indices around the anchors, and
    // every use of these indices checks them against the field first.
    for (int i = 0; i < 3; ++i) world->block_index[i] = KvGet32(in + 64 + 4 * i);
    world->field_index = KvGet32(in + 76);
  }
  const uint8_t *p = in + l.header;
  LoadTiles(world->tiles, p, l.tile_bytes);
  p += l.tile_bytes;
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) {
    // The sizes come from the image's own version, so p stays in step with older images; a version
    // 2 list field is 20,001 bytes, an odd count.
    const uint32_t n = FieldBytes(l, f);
    std::memcpy(world->fields[f], p, n);
    p += n;
  }
  return true;
}

// ---- KVWCITY ----

uint32_t KvWorldCitiesSize() { return uint32_t(CitiesSizeFor(KvWorldEncodedSize())); }

uint64_t KvWorldCitiesVersionSize(uint32_t version) {
  const uint32_t s = KvWorldEncodedVersionSize(version);
  return s ? CitiesSizeFor(s) : 0;
}

void KvWorldCitiesInit(uint8_t *file) {
  // The file must have room for KvWorldCitiesSize() bytes. Zeroing it also clears both slots'
  // present bytes, which marks them empty.
  KvZeroLarge(file, KvWorldCitiesSize());
  std::memcpy(file, kCitiesMagic, 7);
  file[7] = uint8_t(kKvWorldImageVersion);
  KvPut32(file + 8, KvWorldEncodedSize());
  KvPut32(file + 12, KvWorldCitiesSize());
  KvPut32(file + 16, 2);
}

bool KvWorldCitiesValid(const uint8_t *file, size_t length) {
  // The length is tested first so that the header reads stay inside the buffer. Only the file
  // header is judged here; the slots are checked when they are loaded or upgraded.
  return file && length == KvWorldCitiesSize() && std::memcmp(file, kCitiesMagic, 7) == 0 &&
         file[7] == kKvWorldImageVersion && KvGet32(file + 8) == KvWorldEncodedSize() &&
         KvGet32(file + 12) == length && KvGet32(file + 16) == 2;
}

bool KvWorldCitySave(uint8_t *file, const uint8_t *sram, uint32_t slot, const KvWorld *world) {
  // The length passed is the expected one, not a measured one, so the caller must supply a buffer
  // of that full size.
  if (slot > 1 || !sram || !KvWorldCitiesValid(file, KvWorldCitiesSize())) return false;
  const uint32_t s = KvWorldEncodedSize();
  uint8_t *entry = SlotAt(file, s, slot);
  if (!KvWorldEncode(world, entry + kSlotHeader, s)) return false;
  // This hash ties the world to the battery save's city slot. The slot in sram must already hold
  // its final bytes, since KvWorldCityLoad refuses the world once they differ.
  KvPut32(entry, KvFnv1a32(sram + KvSramCitySlotStart(slot), kKvSramCitySlotBytes));
  entry[4] = 1;
  entry[5] = entry[6] = entry[7] = 0;
  KvPut64(entry + 8, KvFnv1a64(entry + kSlotHeader, s));
  return true;
}

bool KvWorldCityLoad(KvWorld *world, const uint8_t *file, size_t length, const uint8_t *sram, uint32_t slot) {
  if (slot > 1 || !sram || !KvWorldCitiesValid(file, length)) return false;
  const uint32_t s = KvWorldEncodedSize();
  const uint8_t *entry = SlotAt(file, s, slot);
  if (entry[4] != 1) return false;
  // A battery-save slot rewritten without its world no longer matches, and the large world is not
  // loaded over a different city.
  if (KvGet32(entry) != KvFnv1a32(sram + KvSramCitySlotStart(slot), kKvSramCitySlotBytes)) return false;
  // The image's own checks before its 51.7 MB hash: a damaged head costs nothing more.
  if (!KvWorldImageValid(entry + kSlotHeader, s)) return false;
  if (KvGet64(entry + 8) != KvFnv1a64(entry + kSlotHeader, s)) return false;
  return KvWorldDecode(world, entry + kSlotHeader, s);
}

bool KvWorldCitiesUpgradable(const uint8_t *in, size_t length) {
  // Null gives false and a file that is already current gives true, so the upgrade can be called
  // on either kind.
  if (!in || KvWorldCitiesValid(in, length)) return in != nullptr;
  if (length < kCitiesHeader || std::memcmp(in, kCitiesMagic, 7) != 0) return false;
  const uint32_t v = in[7];
  // The current version is excluded: such a file has just failed the full check above.
  if (v < kKvWorldImageMinVersion || v >= kKvWorldImageVersion) return false;
  const uint32_t sv = KvWorldEncodedVersionSize(v);
  return length == CitiesSizeFor(sv) && KvGet32(in + 8) == sv && KvGet32(in + 12) == length && KvGet32(in + 16) == 2;
}

bool KvWorldCitiesUpgrade(uint8_t *out, const uint8_t *in, size_t length) {
  if (!out || !KvWorldCitiesUpgradable(in, length)) return false;
  if (KvWorldCitiesValid(in, length)) {
    // A current file is only copied, and memmove lets out and in be the same buffer. The
    // conversion below does not allow overlap, because it clears out before reading in.
    std::memmove(out, in, length);
    return true;
  }
  const uint32_t sv = KvWorldEncodedVersionSize(in[7]);
  // Each old image is converted by decoding it into a scratch world and encoding that again. The
  // record is far too large for the stack, and one serves both slots because each decode resets
  // it.
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> temp(KvWorldCreate(), KvWorldDestroy);
  if (!temp) return false;
  // From here on a false return leaves out cleared or partly converted, so the caller must use it
  // only after true.
  KvWorldCitiesInit(out);
  const uint32_t s = KvWorldEncodedSize();
  for (uint32_t slot = 0; slot < 2; ++slot) {
    const uint8_t *src = SlotAt(in, sv, slot);
    // An empty slot needs no work, since the new file starts with both slots empty.
    if (src[4] == 0) continue;
    if (src[4] != 1 || !KvWorldImageValid(src + kSlotHeader, sv)) return false;
    if (KvGet64(src + 8) != KvFnv1a64(src + kSlotHeader, sv)) return false;
    if (!KvWorldDecode(temp.get(), src + kSlotHeader, sv)) return false;
    uint8_t *dst = SlotAt(out, s, slot);
    if (!KvWorldEncode(temp.get(), dst + kSlotHeader, s)) return false;
    // The battery save itself does not change, so its hash carries over and the upgraded world
    // still matches it. The image hash must be computed anew because the encoded bytes differ.
    std::memcpy(dst, src, 5);  // battery-save hash and present byte
    KvPut64(dst + 8, KvFnv1a64(dst + kSlotHeader, s));
  }
  return true;
}
