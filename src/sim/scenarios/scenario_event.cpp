// In-game scenario events: arming, the end tick, the per-instruction patches and the UFO
// message window.
#include "sim/scenarios/scenario_event.h"

#include <cstdio>
#include <cstring>

#include "snes/wram_word.h"

namespace {

// The UFO message is posted by writing 48 to this word and 1 to the word just below it, at 0x0395.
// The same value also gates the text window, so KvScenarioEventMessageRead serves nothing once the
// word holds another number.
constexpr uint16_t kMessageWord = 0x0397;
constexpr uint16_t kUfoMessage = 48;
constexpr uint32_t kWindowBase = 0x0FFD00;
constexpr uint32_t kWindowSize = 0x200;
constexpr uint32_t kLineLength = 24;
constexpr uint16_t kNuclearKeyTile = 636;

const char *const kUfoLines[] = {
    "UFO ATTACK!",           "",
    "Mayor, UFOs are attacking", "our city!",
    "Protect our citizens.", "When the attack ends,",
    "check for damage and",  "restore power and roads.",
    "Rebuild damaged zones.",
};
constexpr uint32_t kUfoLineCount = sizeof kUfoLines / sizeof kUfoLines[0];

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
void put(uint8_t *wram, uint32_t at, uint16_t v) { kv_wram_put_word(wram, at, v); }

// The first nuclear plant key tile in row-major order, on the world when it is active, else
// on the game's 120 x 100 map in bank $7F.
bool find_plant(const uint8_t *wram, const KvWorld *world, int32_t *column, int32_t *row) {
  // An active world is the sole source here: when it has no plant the search fails without trying
  // the map in work RAM.
  if (world && world->active == 1) {
    const uint32_t w = KvWorldWidth(world), h = KvWorldHeight(world);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if ((world->tiles[y * w + x] & kKvTileNumberMask) == kNuclearKeyTile) {
          *column = int32_t(x), *row = int32_t(y);
          return true;
        }
    return false;
  }
  // A map row is 120 words, hence 240 bytes. Cell (3, 2) lies at 0x10200 + 480 + 6 = 0x103E6.
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 120; ++x)
      if ((word(wram, 0x10200 + y * 240 + x * 2) & kKvTileNumberMask) == kNuclearKeyTile) {
        *column = int32_t(x), *row = int32_t(y);
        return true;
      }
  return false;
}

bool world_live(const KvWorld *world) { return world && world->active == 1; }

KvScenarioEventHost s_host;
const char *s_name = "scenario event";

}  // namespace

bool KvScenarioEventArm(KvScenarioEvent *event, uint8_t *wram, KvWorld *world, int type, int duration) {
  // Arming on top of an active event is refused because the three words saved below would then be
  // the armed values, and the originals would be lost.
  if (!event || !wram || type < 0 || type > 6 || duration <= 0 || duration > 0xFFFF || event->active) return false;
  event->saved_3e = word(wram, 0x003E);
  event->saved_0040 = word(wram, 0x0040);
  event->saved_0c0d = word(wram, 0x0C0D);
  event->type = uint32_t(type);
  event->duration = uint16_t(duration);
  event->active = 1;
  event->ufo_pending = type == int(kKvScenarioEventUfo) ? 1 : 0;
  event->ufo_shown = 0;
  event->target_column = event->target_row = -1;
  if (event->type == kKvScenarioEventUfo) {
    put(wram, kMessageWord - 2, 1);
    put(wram, kMessageWord, kUfoMessage);
  } else if (event->type == kKvScenarioEventMeltdown) {
    // The result can be ignored: without a plant the target stays at -1, which KvScenarioEventStep
    // tests before using it.
    find_plant(wram, world, &event->target_column, &event->target_row);
  }
  put(wram, 0x003E, 3);
  put(wram, 0x0040, uint16_t(type));
  put(wram, 0x0C0D, uint16_t(duration));
  return true;
}

bool KvScenarioEventTick(KvScenarioEvent *event, uint8_t *wram) {
  // The armed duration doubles as the marker. As long as $0C0D still equals it the game has not
  // taken the event over; any other value ends the arming.
  if (!event || !wram || !event->active || word(wram, 0x0C0D) == event->duration) return false;
  put(wram, 0x003E, event->saved_3e);
  put(wram, 0x0040, event->saved_0040);
  put(wram, 0x0C0D, event->saved_0c0d);
  event->active = 0;
  return true;
}

namespace {
// Each address that KvScenarioEventStep tests is listed here as bank and program counter in one
// number. A new case there needs an entry here too.
constexpr KvHookSite kEventSites[] = {
    {0x01E59B}, {0x00BAE6}, {0x018B9F}, {0x01A63C}, {0x03B96F}, {0x03BE09},
    {0x03B9BF}, {0x03B85E}, {0x03A9C2}, {0x03A9C5}, {0x03BAC3}, {0x03B86E},
};
}  // namespace
const KvHookSites kKvScenarioEventSites = KvHookSitesOf(kEventSites);

void KvScenarioEventStep(KvScenarioEvent *event, Interp816 *cpu, uint8_t *wram, KvWorld *world) {
  if (!cpu || !wram) return;
  const uint8_t k = cpu->k;
  const uint16_t pc = cpu->pc;
  const bool armed = event && event->active;
  // Always: the UFO message text address, and the attack condition.
  if (k == 0x01 && pc == 0xE59B && word(wram, kMessageWord) == kUfoMessage) {
    // These are the low 16 bits of kWindowBase, so the text is fetched from the window that
    // KvScenarioEventMessageRead answers. This happens for message 48 even when nothing is armed.
    cpu->a = 0xFD00;
    if (armed && event->ufo_pending) event->ufo_shown = 1;
  }
  if (k == 0x00 && pc == 0xBAE6 && word(wram, 0x0040) == 6 && word(wram, 0x0AF1) != 0 && word(wram, 0x0AEF) != 0)
    cpu->z = 0;
  if (!armed) return;
  const bool ufo = event->type == kKvScenarioEventUfo;
  const bool meltdown = event->type == kKvScenarioEventMeltdown;
  if (k == 0x01) {
    // The message is posted again on each pass until site $01:E59B has seen it, so another message
    // that overwrites the word cannot swallow it.
    if (pc == 0x8B9F && event->ufo_pending && !event->ufo_shown) {
      put(wram, kMessageWord - 2, 1);
      put(wram, kMessageWord, kUfoMessage);
    } else if (pc == 0xA63C && event->ufo_shown) {
      event->ufo_pending = 0;
    }
    return;
  }
  if (k != 0x03) return;
  switch (pc) {
    case 0xB96F:
      // Holds the attack back: while the message is pending, control skips ahead to $B9CC.
      if (event->ufo_pending) cpu->pc = 0xB9CC;
      break;
    case 0xBE09:
      if (cpu->a == (ufo ? 48 : 36)) {
        if (ufo)
          cpu->pc = 0xBE11;
        else
          cpu->z = 1;
      }
      break;
    case 0xB9BF:
      if (ufo) cpu->c = 1;
      break;
    case 0xB85E:
      cpu->z = 1;
      break;
    case 0xA9C2:
      // Swaps the world's simulation cell for the pair in work RAM until $A9C5 puts it back. The
      // cell_saved test keeps a repeated visit from saving the substituted pair as if it were the
      // original.
      if (ufo && world_live(world) && !event->cell_saved) {
        event->saved_column = world->cells[4];
        event->saved_row = world->cells[5];
        event->cell_saved = 1;
        world->cells[4] = wram[0x0AF9];
        world->cells[5] = wram[0x0AF7];
      }
      break;
    case 0xA9C5:
      if (ufo && world_live(world) && event->cell_saved) {
        world->cells[4] = event->saved_column;
        world->cells[5] = event->saved_row;
        event->cell_saved = 0;
      }
      break;
    case 0xBAC3:
      if (!meltdown) break;
      if (event->target_column < 0 || event->target_row < 0) {
        cpu->pc = 0xBAF4;
      } else {
        // The accumulator has one byte for each coordinate, so the column wraps at 256 while the
        // world's cell pair keeps it whole. Column 300, row 20 gives 20 * 256 + 44 = 0x142C here
        // and 300 in cells[4].
        cpu->a = uint16_t(event->target_row * 256 + (event->target_column % 256));
        if (world_live(world)) {
          world->cells[4] = uint16_t(event->target_column);
          world->cells[5] = uint16_t(event->target_row);
        }
        cpu->pc = 0xBD61;
      }
      break;
    case 0xB86E:
      cpu->pc = 0xB914;
      break;
    default:
      break;
  }
}

bool KvScenarioEventMessageRead(const uint8_t *wram, uint32_t address, uint8_t *out) {
  // Dropping the top address bit lets the mirrored bank $8F read the same window as $0F.
  const uint32_t a = address & 0x7FFFFF;
  if (!wram || !out || a < kWindowBase || a >= kWindowBase + kWindowSize) return false;
  if (word(wram, kMessageWord) != kUfoMessage) return false;
  const uint32_t o = a - kWindowBase;
  // The nine lines fill 9 * 24 = 216 bytes; the rest of the 512-byte window reads as 0xFF.
  if (o >= kUfoLineCount * kLineLength) {
    *out = 0xFF;
    return true;
  }
  const char *line = kUfoLines[o / kLineLength];
  const size_t column = o % kLineLength;
  *out = column < std::strlen(line) ? uint8_t(line[column]) : uint8_t(' ');
  return true;
}

// ---- The host's arming ----

void KvScenarioEventBindHost(const KvScenarioEventHost *host) { s_host = host ? *host : KvScenarioEventHost{}; }

const char *KvScenarioEventName(void) { return s_name; }

void arm_scenario_event(int type, int duration, const char *name) {
  if (!name) name = "scenario event";
  // Before a host is bound this is null, which KvScenarioEventArm refuses, so the lines below the
  // check can use the pointer freely.
  KvScenarioEvent *e = s_host.event;
  if (!KvScenarioEventArm(e, s_host.wram, s_host.world, type, duration)) {
    std::fprintf(stderr, "[menu] %s: a scenario event is already armed\n", name);
    return;
  }
  // Only the pointer is kept, so the caller's text must stay valid for as long as
  // KvScenarioEventName may be called.
  s_name = name;
  if (e->type == kKvScenarioEventMeltdown && e->target_column >= 0 && e->target_row >= 0) {
    // These two words are not among the saved ones; KvScenarioEventTick leaves them as written
    // here.
    put(s_host.wram, 0x0400, uint16_t(e->target_column));
    put(s_host.wram, 0x0402, uint16_t(e->target_row));
  }
  std::fprintf(stderr, "[menu] armed %s: $3e=3 $0040=%u $0c0d=%u (saved $3e=%u $0040=%u $0c0d=%u), frame %llu\n", name,
               unsigned(type), unsigned(duration), e->saved_3e, e->saved_0040, e->saved_0c0d,
               static_cast<unsigned long long>(s_host.frames ? *s_host.frames : 0));
}

// ---- KV_SCENARIO_EVENT ----

namespace {

// A frame number: decimal, "0x" hexadecimal, or octal after a leading 0; all of the text.
bool parse_frame(const char *t, uint64_t *out) {
  unsigned base = 10;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t += 2;
  } else if (t[0] == '0' && t[1]) {
    // A lone "0" does not get here and stays decimal. "010" gives 8, and "08" is refused because
    // the digit 8 is not below the base.
    base = 8;
    t += 1;
  }
  // Catches empty text and a bare "0x".
  if (!*t) return false;
  uint64_t v = 0;
  for (; *t; ++t) {
    unsigned d;
    if (*t >= '0' && *t <= '9')
      d = unsigned(*t - '0');
    else if (*t >= 'a' && *t <= 'f')
      d = unsigned(*t - 'a' + 10);
    else if (*t >= 'A' && *t <= 'F')
      d = unsigned(*t - 'A' + 10);
    else
      return false;
    // The division tests for overflow before the multiplication can wrap, so the largest 64-bit
    // value is still accepted.
    if (d >= base || v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

}  // namespace

bool KvScenarioEventParse(const char *value, KvScenarioEventSchedule *out, const char **why) {
  static const char kKind[] = "expected meltdown|ufo";
  static const char kFrame[] = "want a frame after @ (decimal, 0x hex or 0 octal)";
  if (!value || !out) {
    if (why) *why = kKind;
    return false;
  }
  // The result is built in a local, so a refused value leaves the caller's schedule untouched.
  KvScenarioEventSchedule s{};
  if (std::strncmp(value, "meltdown", 8) == 0)
    s = {int(kKvScenarioEventMeltdown), 1, "nuclear meltdown", 0};
  else if (std::strncmp(value, "ufo", 3) == 0)
    s = {int(kKvScenarioEventUfo), 16, "UFO", 0};
  else {
    if (why) *why = kKind;
    return false;
  }
  if (const char *at = std::strchr(value, '@'); at && !parse_frame(at + 1, &s.frame)) {
    if (why) *why = kFrame;
    return false;
  }
  *out = s;
  return true;
}
