// Journey growth and the added menus: the growth of a journey city's map at 100,000 and
// 1,000,000 citizens, its two messages, the sprite-text menus over the game's new-city menu
// window, the saved-city menu's extra entry and the city set-up's fourth choice.
//
// Sections: 1. journey growth  2. journey messages  3. added menus  4. saved-city entry
//           5. city set-up
#include "sim/city/journey.h"

#include <algorithm>
#include <cstring>

#include "mapgen/mapgen.h"
#include "sim/world/world_gen.h"
#include "snes/wram_word.h"

namespace {

// Steps in at chosen points of the running game to grow a journey city's map and to add menu
// entries. Growth follows the highest population level reached: KvJourneyExpand generates a larger
// world, lays the old city into it and moves the guest's coordinates along. The menus share one
// state record, which build_menu turns into sprites and a sprite list; the read, font and present
// functions then serve from it, so KvJourneyMenuInit has to supply the ROM first. The city set-up
// part redirects the guest's program counter and answers its table reads for a fourth choice.
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kGuestMap = 0x10200;  // $7F:0200, 240 bytes a row

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
void put(uint8_t *wram, uint32_t at, uint16_t v) { kv_wram_put_word(wram, at, v); }

// 99,999 gives 0, 100,000 gives 1 and 1,000,000 gives 2.
uint8_t level_for(uint64_t population) { return population >= 1000000 ? 2 : population >= 100000 ? 1 : 0; }

// ---- 1. Journey growth -----------------------------------------------------------------

// Copies the old city's tiles and fields 0..16 into the new world at the cell offsets.
void place_old_city(KvWorld *next, const KvWorld *old, const uint8_t *wram, uint32_t step, uint32_t ox, uint32_t oy) {
  // Step 0 reads the old city from guest memory at 120 x 100; step 1 reads it from the old world.
  const uint32_t w = KvWorldWidth(next);
  const uint32_t old_w = step == 0 ? 120 : KvWorldWidth(old), old_h = step == 0 ? 100 : KvWorldHeight(old);
  for (uint32_t y = 0; y < old_h; ++y)
    for (uint32_t x = 0; x < old_w; ++x)
      next->tiles[(y + oy) * w + x + ox] =
          step == 0 ? word(wram, kGuestMap + y * 240 + x * 2) : old->tiles[y * old_w + x];
  for (uint32_t f = 0; f < 17; ++f) {
    const KvWorldField &spec = KvWorldFields[f];
    const uint32_t fw = KvWorldFieldWidth(next, f), fh = KvWorldFieldHeight(next, f);
    // Turns the tile offset into field cells by dividing by the tiles one field cell spans: with 8
    // tiles to a cell, ox 64 becomes 8.
    const uint32_t ex = ox / (w / fw), ey = oy / (KvWorldHeight(next) / fh);
    const uint32_t size = spec.element_size;
    const uint32_t src_w = step == 0 ? spec.guest_width : KvWorldFieldWidth(old, f);
    const uint32_t src_h = step == 0 ? spec.guest_height : KvWorldFieldHeight(old, f);
    const uint8_t *src = step == 0 ? wram + 0x10000 + spec.guest_offset : old->fields[f];
    // Rows and columns that would run past the new field are cut off, so the copy stays inside it.
    for (uint32_t r = 0; r < src_h && r + ey < fh; ++r)
      std::memcpy(next->fields[f] + ((r + ey) * fw + ex) * size, src + r * src_w * size,
                  std::min(src_w, fw - ex) * size);
  }
}

// The game's map coordinates, moved with the city: (column, row) word pairs.
constexpr uint16_t kCoordinatePairs[][2] = {
    {0x01BD, 0x01BF}, {0x0205, 0x0207}, {0x0219, 0x021B}, {0x0233, 0x0235}, {0x0400, 0x0402}, {0x0A51, 0x0A4F},
    {0x0A55, 0x0A53}, {0x0A59, 0x0A57}, {0x0A5D, 0x0A5B}, {0x0A61, 0x0A5F}, {0x0A65, 0x0A63}, {0x0A69, 0x0A67},
};

void shift_guest(uint8_t *wram, const KvWorld *next, uint32_t ox, uint32_t oy) {
  for (const auto &p : kCoordinatePairs) {
    put(wram, p[0], uint16_t(word(wram, p[0]) + ox));
    put(wram, p[1], uint16_t(word(wram, p[1]) + oy));
  }
  put(wram, 0x0AE1, uint16_t(word(wram, 0x0AE1) + 8 * ox));
  put(wram, 0x0AE3, uint16_t(word(wram, 0x0AE3) + 8 * oy));
  // A zero word here lowers both limits further: a 240-tile width gives 215, or 210 when narrow.
  const bool narrow = word(wram, 0x01D7) == 0;
  put(wram, 0x01C5, uint16_t(KvWorldWidth(next) - 25 - (narrow ? 5 : 0)));
  put(wram, 0x01C9, uint16_t(KvWorldHeight(next) - 22 - (narrow ? 4 : 0)));
  // The guest keeps the centre in single bytes, so just the low 8 bits arrive; the world's own
  // 16-bit values hold the full position.
  wram[0x0BA9] = uint8_t(next->centre_column);
  wram[0x0BAA] = uint8_t(next->centre_row);
}

}  // namespace

void KvJourneyObservePopulation(KvWorld *world, const KvPopulation *population) {
  if (!world || !population || world->journey_mode != 1) return;
  // Taking the maximum means the level does not drop when the population falls back below a
  // threshold.
  world->journey_level = std::max(world->journey_level, level_for(population->population));
}

void KvPopulationGuestStep(KvPopulation *population, KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!population) return;
  const uint16_t pc = KvPopulationStep(population, wram, cpu->pc, cpu->dp);
  if (cpu->pc == 0x81A3 && population->active && world) KvJourneyObservePopulation(world, population);
  // An unchanged program counter means the step took nothing over, so the registers are left as
  // they are.
  if (pc == cpu->pc) return;
  cpu->y = KvPopulationClass(population->population);
  cpu->a = uint16_t(kv_wram_word(wram, 0x0BA7) - 7);
  // Carry is set from 500,000 citizens up.
  cpu->c = population->population > 499999 ? 1 : 0;
  // Clearing both width flags makes the guest resume with 16-bit accumulator and index registers.
  cpu->xf = cpu->mf = 0;
  cpu->pc = pc;
}

// Returns 1 or 2 for the growth just made, or 0 when nothing changed. The new world is built
// aside, so a failed allocation leaves the city untouched.
int KvJourneyExpand(KvWorld *world, uint8_t *wram, const KvPopulation *population) {
  if (!world || !wram || world->journey_mode != 1) return 0;
  KvJourneyObservePopulation(world, population);
  const bool active = world->active == 1;
  // A non-zero hold blocks growth. Each growth sets it on the new world, so a city that has
  // already earned level 2 does not grow twice in a row.
  if ((active && KvWorldClass(world) >= 2) || world->journey_hold) return 0;
  const uint32_t step = active ? 1 : 0;
  if (world->journey_level <= step) return 0;
  KvWorld *next = KvWorldCreate();
  if (!next) return 0;
  // The step enters the seed, 19304 for the first growth and 19615 for the second, so the two draw
  // from different states even if the guest words are equal.
  KvMapgenPrng prng{uint16_t(((311u << step) + 18993u) ^ word(wram, 0x0059)), uint16_t(word(wram, 0x005B) ^ 0x7939),
                    word(wram, 0x005D)};
  if (step == 0)
    KvWorldGenerate(next, &prng);
  else
    KvWorldGenerateHuge(next, &prng);
  // All four offsets are multiples of 8, so field cells of 2, 4 or 8 tiles divide them without a
  // remainder.
  const uint32_t ox = step == 0 ? 64 : 120, oy = step == 0 ? 48 : 104;
  place_old_city(next, world, wram, step, ox, oy);
  // The copy below replaces the whole world record, so settings that should survive are carried
  // over here.
  next->development_speed = world->development_speed;
  next->year = world->year;
  next->land_type = world->land_type;
  next->journey_mode = 1;
  next->journey_hold = uint8_t(step + 1);
  next->journey_message = uint8_t(step + 1);
  next->journey_level = world->journey_level;
  const bool old_centre = active && world->centre_valid;
  next->centre_column = uint16_t((old_centre ? world->centre_column : wram[0x0BA9]) + ox);
  next->centre_row = uint16_t((old_centre ? world->centre_row : wram[0x0BAA]) + oy);
  next->centre_valid = 1;
  // Must follow the centre calculation above, which still reads the unshifted guest bytes that
  // this call overwrites.
  shift_guest(wram, next, ox, oy);
  KvWorldReset(world);  // a new state epoch for the grown world
  // Copying into the existing record keeps the caller's world pointer usable.
  std::memcpy(static_cast<void *>(world), next, sizeof(KvWorld));
  KvWorldDestroy(next);
  KvWorldTilesTouch(world, 0, kKvWorldTileBytes);
  KvWorldMirror(world, wram);
  return int(step + 1);
}

// ---- 2. Journey messages ---------------------------------------------------------------

namespace {

const char *const kJourneyMessages[2][12] = {
    {"NEW HORIZONS!", "", "Congratulations, Mayor!", "100,000 citizens!", "We can open the borders",
     "to BIG: 240 x 200 tiles", "Your city is preserved.", "New land surrounds it,", "ready for homes, roads",
     "and jobs. Reach one", "million citizens for", "the HUGE expansion!"},
    {"A GRAND JOURNEY!", "", "Congratulations, Mayor!", "One million citizens!", "The borders are open!",
     "HUGE: 480 x 400 tiles", "Your city is preserved.", "New land surrounds it,", "ready for homes, roads",
     "and jobs. What a", "remarkable city!", "Let*s keep it growing!"},
};

}  // namespace

bool KvJourneyMessageRead(int kind, uint32_t address, uint8_t *out) {
  // Dropping the top address bit makes the upper banks answer like the lower ones.
  const uint32_t a = address & 0x7FFFFF;
  if ((kind != 1 && kind != 2) || !out || a < 0x0FFD00 || a > 0x0FFEFF) return false;
  const uint32_t o = a - 0x0FFD00;
  if (o >= 288) {
    *out = 0xFF;
    return true;
  }
  // The text is read as 12 rows of 24 characters, short rows padded with spaces: offset 48 is the
  // first letter of the third row. Offsets from 288 up read as 0xFF.
  const char *line = kJourneyMessages[kind - 1][o / 24];
  *out = o % 24 < std::strlen(line) ? uint8_t(line[o % 24]) : uint8_t(' ');
  return true;
}

// ---- 3. Added menus --------------------------------------------------------------------

namespace {

// One 16-pixel-wide sprite carries two 8-pixel characters.
struct TextSprite {
  char chars[2];
  int x, y;
};

struct MenuState {
  const uint8_t *rom = nullptr;
  bool map_size = false, speed = false;
  // At most 32 sprites need 128 bytes, plus 8 for group words and 3 for the ending, so 139 of the
  // 512 are used.
  uint8_t list[512];
  size_t list_size = 0;
  TextSprite sprites[32];
  int count = 0;
  bool new_city = true;  // the list is the new-city menu
};
MenuState s_menu;

const char *const kNewCityLabels[] = {"PRACTICE", "START NEW CITY", "START NEW JOURNEY", "SELECT SCENARIO"};
const char *const kMapSizeLabels[] = {"MAP SIZE", "120X100", "240X200", "480X400", "960X800", "1920X1600", "3840X3200"};
const char *const kSpeedLabels[] = {"DEVELOPMENT SPEED", "1X", "3X", "5X", "10X", "20X", "50X"};
// Each base serves eight sprites two tiles apart: sprite 9 gets tile 450. The lower half of a
// glyph lies 16 tiles further on, so the bases leave that row free.
constexpr uint16_t kTileBase[4] = {480, 448, 320, 352};
constexpr uint32_t kAttributeRom = 0x23D3;  // $00:A3D3

uint16_t sprite_tile(int s) { return uint16_t(kTileBase[s / 8] + 2 * (s % 8)); }

void add_label(const char *label, int x, int y) {
  for (const char *p = label; *p;) {
    if (*p == ' ') {
      x += 8;
      ++p;
      continue;
    }
    const char *end = p;
    while (*end && *end != ' ') ++end;
    for (const char *q = p; q < end; q += 2) {
      // The longest menu, the map sizes, needs 30 sprites, so the present labels fit; longer ones
      // would be cut off here.
      if (s_menu.count >= 32) return;
      TextSprite &t = s_menu.sprites[s_menu.count++];
      t.chars[0] = q[0];
      t.chars[1] = q + 1 < end ? q[1] : ' ';
      t.x = x, t.y = y;
      x += 16;
    }
    // An odd word ends in a half-empty sprite, so the position steps back 8: START uses three
    // sprites but advances 40 pixels.
    if ((end - p) % 2) x -= 8;
    p = end;
  }
}

void build_menu() {
  s_menu.count = 0;
  s_menu.list_size = 0;
  if (!s_menu.rom) return;
  s_menu.new_city = !s_menu.map_size && !s_menu.speed;
  const char *const *labels = s_menu.map_size ? kMapSizeLabels : s_menu.speed ? kSpeedLabels : kNewCityLabels;
  const int lines = s_menu.new_city ? 4 : 7;
  for (int i = 0; i < lines; ++i) {
    const int y = s_menu.new_city ? 112 + 24 * i : (i == 0 ? 90 : 97 + 17 * i);
    const int x = s_menu.map_size ? 74 : (s_menu.speed && i > 0) ? 90 : 60;
    add_label(labels[i], x, y);
  }
  uint8_t *l = s_menu.list;
  size_t n = 0;
  const uint8_t attribute = s_menu.rom[kAttributeRom];
  size_t group_at = 0;
  for (int s = 0; s < s_menu.count; ++s) {
    if (s % 8 == 0) {
      group_at = n;
      // Reserves the word that leads a group of eight sprites; it is filled two bits at a time as
      // they are added.
      l[n++] = 0, l[n++] = 0;
    }
    const TextSprite &t = s_menu.sprites[s];
    // Positions are stored relative to (136, 116), with x in nine bits: 60 becomes 436, giving low
    // byte 0xB4 and its ninth bit in the group word.
    const uint16_t x = uint16_t((t.x - 136) & 0x1FF);
    const uint16_t bits = uint16_t((2 | (x >> 8)) << (2 * (s % 8)));
    l[group_at] = uint8_t(l[group_at] | bits), l[group_at + 1] = uint8_t(l[group_at + 1] | bits >> 8);
    const uint16_t tile = sprite_tile(s);
    l[n++] = uint8_t(x);
    l[n++] = uint8_t(t.y - 116);
    l[n++] = uint8_t(tile);
    l[n++] = uint8_t((attribute & ~1) | (tile >> 8));
  }
  // Sprites have codes 2 or 3 in the group word, and code 1 ends the list. After a full group it
  // needs a new word; with 27 sprites it goes in the fourth pair of the last one.
  if (s_menu.count % 8 == 0) {
    l[n++] = 1, l[n++] = 0;
  } else {
    const uint16_t end = uint16_t(1u << (2 * (s_menu.count % 8)));
    l[group_at] = uint8_t(l[group_at] | end), l[group_at + 1] = uint8_t(l[group_at + 1] | end >> 8);
  }
  l[n++] = 0;
  s_menu.list_size = n;
}

// Copies one 8 x 16 character of the game's font (upper and lower tile) into a sprite tile.
void put_glyph(uint16_t *vram, uint32_t tile, char ch) {
  uint16_t *upper = vram + tile * 16, *lower = vram + (tile + 16) * 16;
  int source = -1;
  if (ch >= '0' && ch <= '9') source = ch + 352;
  else if (ch >= 'A' && ch <= 'P') source = ch - 65;
  else if (ch >= 'Q' && ch <= 'Z') source = ch - 49;
  // A character without a glyph here is drawn blank.
  if (source < 0) {
    std::memset(upper, 0, 32);
    std::memset(lower, 0, 32);
    return;
  }
  std::memmove(upper, vram + source * 16, 32);
  std::memmove(lower, vram + source * 16 + 256, 32);
}

}  // namespace

void KvJourneyMenuInit(const uint8_t *rom, uint32_t length) {
  // A ROM of another size counts as none: the list stays empty and the menu functions decline.
  s_menu.rom = rom && length == kRomSize ? rom : nullptr;
  s_menu.map_size = s_menu.speed = false;
  build_menu();
}

void KvMapSizeMenuSet(bool open) {
  s_menu.map_size = open;
  // Opening one added menu closes the other, so both flags are not set together.
  if (open) s_menu.speed = false;
  build_menu();
}

void KvDevelopmentMenuSet(bool open) {
  s_menu.speed = open;
  if (open) s_menu.map_size = false;
  build_menu();
}

bool KvMapSizeMenuActive(void) { return s_menu.map_size; }
bool KvDevelopmentMenuActive(void) { return s_menu.speed; }

int32_t KvJourneyMenuY(int flag, int choice) {
  if (s_menu.map_size || s_menu.speed) return choice == 0 ? 90 : 97 + 17 * choice;
  // Choice 1 with the flag clear gives 112, the row of the first new-city label; the flag adds the
  // same 12 as KvJourneyMenuPresent.
  return (flag ? 100 : 88) + 24 * choice;
}

const uint8_t *KvJourneyMenuList(size_t *size) {
  if (size) *size = s_menu.list_size;
  return s_menu.list_size ? s_menu.list : nullptr;
}

int KvJourneyMenuSprites(void) { return s_menu.count; }

bool KvJourneyMenuRead(uint32_t address, uint8_t screen, uint8_t *out) {
  if (!out || !s_menu.list_size) return false;
  const uint32_t a = address & 0x7FFFFF;
  // These two bytes form the little-endian pointer 0xFB4C, the address at which the list is served
  // below.
  if (a == 0x00A182 || a == 0x00A183) {
    *out = a == 0x00A182 ? 0x4C : 0xFB;
    return true;
  }
  if (a >= 0x00FB4C && a < 0x00FB4C + s_menu.list_size) {
    *out = s_menu.list[a - 0x00FB4C];
    return true;
  }
  if (screen == 2 || screen == 3 || screen == 18) {
    const bool added = s_menu.map_size || s_menu.speed;
    if (a == 0x03D359) {
      *out = added ? 6 : 4;
      return true;
    }
    if (a == 0x03D34C) {
      *out = added ? 7 : 5;
      return true;
    }
  }
  return false;
}

int KvJourneyMenuFont(uint16_t *vram) {
  if (!vram) return 0;
  for (int s = 0; s < s_menu.count; ++s)
    for (int k = 0; k < 2; ++k) put_glyph(vram, sprite_tile(s) + uint32_t(k), s_menu.sprites[s].chars[k]);
  return s_menu.count;
}

bool KvJourneyMenuPresent(uint16_t *vram, const uint8_t *oam, bool flag) {
  if (!vram || !oam || !s_menu.count) return false;
  const int raise = s_menu.new_city && flag ? 12 : 0;
  // A non-zero sprite count implies a ROM, since build_menu adds no labels without one.
  const uint8_t attribute = s_menu.rom[kAttributeRom];
  // Looks for the menu's sprites as one unbroken run in the 128 entries. The glyph tiles are
  // overwritten only when it is found, so other screens keep their graphics.
  for (int start = 0; start + s_menu.count <= 128; ++start) {
    bool match = true;
    for (int s = 0; s < s_menu.count && match; ++s) {
      const uint8_t *e = oam + 4 * (start + s);
      const TextSprite &t = s_menu.sprites[s];
      const uint16_t tile = sprite_tile(s);
      match = e[0] == uint8_t(t.x) && e[1] == uint8_t(t.y + raise) && e[2] == uint8_t(tile) &&
              e[3] == uint8_t((attribute & ~1) | (tile >> 8));
    }
    if (match) {
      KvJourneyMenuFont(vram);
      return true;
    }
  }
  return false;
}

void KvJourneyMenuFrame(uint16_t *tilemap, uint32_t base) {
  // The base limit keeps a full 1,024-word map inside 32,768 words. Word 804 is row 25, column 4,
  // and its tile number tells whether this frame is the one to extend.
  if (!tilemap || base >= 31745 || (tilemap[base + 804] & 0x3FF) != 412) return;
  uint16_t *row24 = tilemap + base + 24 * 32 + 4, *row25 = row24 + 32, *row26 = row25 + 32, *row27 = row26 + 32;
  // Row 25 has to be copied down before row 24 overwrites it.
  std::memmove(row27, row25, 24 * 2);
  std::memmove(row25, row24, 24 * 2);
  std::memmove(row26, row24, 24 * 2);
}

// ---- 4. Saved-city entry ---------------------------------------------------------------

namespace {

// Remembers that the third entry is in the sprite table, so it is hidden once and those sprites
// are then left alone.
bool s_test_entry_drawn;

void hide(uint8_t *oam, int first, int last) {
  // A y of 240 puts the sprite below the visible picture.
  for (int i = first; i <= last; ++i) oam[4 * i] = 0x00, oam[4 * i + 1] = 0xF0;
}

}  // namespace

int32_t KvSavedCityMenuY(int entry) { return 132 + 32 * entry; }

void KvSavedCityMenuFont(uint16_t *vram, uint8_t *oam, uint8_t *oam_high, uint16_t flags, bool show, bool reveal) {
  if (!s_menu.rom || !vram || !oam || !oam_high) return;
  if (show) {
    if (!(flags & 1)) hide(oam, 72, 95);
    if (!(flags & 2)) hide(oam, 96, 119);
  }
  if (show && reveal) {
    static const char kText[] = "3.TEST CITY 3 ";
    const uint8_t attribute = uint8_t(s_menu.rom[kAttributeRom] & ~1);
    for (int k = 0; k < 7; ++k) {
      const uint32_t tile = 480 + 2 * uint32_t(k);
      for (int c = 0; c < 2; ++c) {
        const char ch = kText[2 * k + c];
        if (ch == '.') {
          std::memset(vram + (tile + uint32_t(c)) * 16, 0, 32);
          // The font mapping in put_glyph has no full stop, so its lower half comes from tile 77
          // and the upper half is cleared.
          std::memmove(vram + (tile + uint32_t(c) + 16) * 16, vram + (61 + 16) * 16, 32);
        } else {
          put_glyph(vram, tile + uint32_t(c), ch);
        }
      }
      const int n = 120 + k;
      uint8_t *e = oam + 4 * n;
      e[0] = uint8_t(k == 0 ? 70 : 75 + 16 * k);
      e[1] = uint8_t(KvSavedCityMenuY(2));
      e[2] = uint8_t(tile);
      e[3] = attribute;
      uint8_t &h = oam_high[n / 4];
      // The high table packs four sprites to a byte, two bits each; the value 2 selects the large
      // size and clears the ninth x bit. Sprite 121 uses bits 2 and 3 of byte 30.
      h = uint8_t((h & ~(3 << (2 * (n % 4)))) | 2 << (2 * (n % 4)));
    }
    s_test_entry_drawn = true;
  } else if (s_test_entry_drawn) {
    hide(oam, 120, 126);
    s_test_entry_drawn = false;
  }
}

// ---- 5. City set-up --------------------------------------------------------------------

uint32_t KvCitySetupFunds(uint32_t choice, uint32_t size_level) {
  static const uint32_t kFunds[4] = {20000, 10000, 5000, 10000};
  // Each size level doubles the funds, up to level 5: 20,000 at level 2 is 80,000. The largest
  // result, 640,000, fits the three bytes KvCitySetupStep writes.
  return kFunds[choice & 3] << std::min<uint32_t>(size_level, 5);
}

void KvCitySetupStep(Interp816 *cpu, uint8_t *wram, int size_level) {
  if (!cpu || !wram || cpu->k != 0x03) return;
  if (cpu->pc == 0xC65C) {
    const uint32_t choice = word(wram, 0x0B57) & 3;
    const uint32_t funds = KvCitySetupFunds(choice, uint32_t(std::max(size_level, 0)));
    wram[0x0B9D] = uint8_t(funds), wram[0x0B9E] = uint8_t(funds >> 8), wram[0x0B9F] = uint8_t(funds >> 16);
    wram[0x0BA0] = 0;
    // The fourth choice skips ahead in the guest code; the other three continue from the same
    // place.
    if (choice == 3) cpu->pc = 0xC667;
  } else if (cpu->pc == 0xD978) {
    const uint8_t pressed = wram[0x00CA];
    const uint16_t choice = word(wram, 0x0B57);
    uint16_t next = choice;
    // Bits 0 and 2 move forward and win over bits 1 and 3, which move back. The choice stops at 0
    // and 3 and does not wrap.
    if (pressed & 0x05)
      next = uint16_t(std::min<int>(choice + 1, 3));
    else if (pressed & 0x0A)
      next = uint16_t(std::max<int>(int(choice) - 1, 0));
    if (next != choice) {
      put(wram, 0x0B57, next);
      put(wram, 0x0006, 7);
    }
    cpu->xf = 0;
    // Resumes past the guest's own handling of this step, which the code above replaces.
    cpu->pc = 0xD9BC;
  }
}

namespace {

struct TableRead {
  uint32_t pc_first, pc_last, address;
};
// Instructions that read one of the game's per-choice tables at its fourth entry.
constexpr TableRead kFourthEntryReads[] = {
    {0x038A40, 0x038A43, 0x038BD1}, {0x038E4A, 0x038E4D, 0x038FEE}, {0x038EA0, 0x038EA3, 0x038FF4},
    {0x03AAC3, 0x03AAC6, 0x03ABFC}, {0x03D9FD, 0x03DA00, 0x03DAB5}, {0x03DA04, 0x03DA07, 0x03DABB},
    {0x03DA0B, 0x03DA0E, 0x03DAC1}, {0x03DA12, 0x03DA15, 0x03DAC7}, {0x03DA19, 0x03DA1C, 0x03DACD},
    {0x03DA20, 0x03DA23, 0x03DAD3},
};

// Each bank maps 32 KB of ROM: 0x038BD1 becomes 0x18BD1.
uint32_t lorom(uint32_t address) { return ((address >> 16) & 0x7F) * 0x8000 + (address & 0x7FFF); }

}  // namespace

bool KvCitySetupRomRead(const uint8_t *rom, uint32_t length, const uint8_t *wram, uint32_t pc, uint32_t address,
                        uint8_t *out) {
  if (!rom || !wram || !out || word(wram, 0x0B57) != 3) return false;
  const uint32_t p = pc & 0x7FFFFF, a = address & 0x7FFFFF;
  for (const TableRead &t : kFourthEntryReads)
    if (p >= t.pc_first && p <= t.pc_last && (a == t.address || a == t.address + 1)) {
      // Entries are two bytes, so going back 2 repeats the third entry for the fourth choice: a
      // read at 0x038BD1 returns the byte at 0x038BCF.
      const uint32_t at = lorom(a - 2);
      if (at >= length) return false;
      *out = rom[at];
      return true;
    }
  if (p >= 0x03B923 && p <= 0x03B926 && (a == 0x03B96F || a == 0x03B970)) {
    *out = a == 0x03B96F ? uint8_t(600 & 0xFF) : uint8_t(600 >> 8);
    return true;
  }
  // At these instructions the choice itself reads as 2, so the guest treats the fourth choice like
  // the third.
  if (p >= 0x02ADEA && p <= 0x02ADED && (a == 0x000B57 || a == 0x7E0B57)) {
    *out = 2;
    return true;
  }
  return false;
}
