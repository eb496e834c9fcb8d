// The scenario selector and the title sign rebuilt from the game's metasprite records, so
// that the wide picture can show them in the margins: the selector strip's scroll is read
// back from OAM entry 0 and its markers rebuilt; the title sign follows its animation script
// once per NMI, from the guest's work RAM or, once the guest hands it over, by itself.
//
// Records in ROM: the pointer table at $00:A164 gives record n's address in bank $00; a
// record is a 16-bit mask word (bit 2i: entry i's x sign, bit 2i + 1: its large flag) and up
// to 8 entries of x, signed y, tile and attribute bytes; an entry with x byte 0 and its sign
// bit set ends it.
#include <cstdio>

#include "render/renderer_internal.h"
#include "render/screens.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

uint8_t rd8(KvGuestByteReader reader, void *user, uint32_t bank, uint32_t address) {
  return reader(user, bank << 16 | (address & 0xFFFF));
}
uint16_t rd16(KvGuestByteReader reader, void *user, uint32_t bank, uint32_t address) {
  return uint16_t(rd8(reader, user, bank, address) | rd8(reader, user, bank, address + 1) << 8);
}

KvSelectorSprite sprite(const KvMetaEntry &e, int x, int y, uint8_t added) {
  return KvSelectorSprite{x, y, e.tile, e.attributes, e.large, added};
}

}  // namespace

int record(int number, KvMetaEntry entries[8], KvGuestByteReader reader, void *user) {
  if (!reader || number < 0) return 0;
  const uint16_t at = rd16(reader, user, 0x00, 0xA164u + 2u * uint32_t(number));
  const uint16_t mask = rd16(reader, user, 0x00, at);
  int n = 0;
  for (; n < 8; n++) {
    const uint32_t e = at + 2u + 4u * uint32_t(n);
    const uint8_t xb = rd8(reader, user, 0x00, e);
    const bool sign = (mask >> (2 * n)) & 1;
    if (xb == 0 && sign) break;
    entries[n].x = sign ? int(xb) - 256 : int(xb);
    entries[n].y = int8_t(rd8(reader, user, 0x00, e + 1));
    entries[n].tile = rd8(reader, user, 0x00, e + 2);
    entries[n].attributes = rd8(reader, user, 0x00, e + 3);
    entries[n].large = uint8_t((mask >> (2 * n + 1)) & 1);
  }
  return n;
}

int KvSelector_Record(int number, int x_offset, int y_offset, KvSelectorSprite *out, int capacity,
                      KvGuestByteReader reader, void *user) {
  if (!out || capacity < 1) return 0;
  KvMetaEntry e[8];
  const int n = record(number, e, reader, user);
  const int count = n < capacity ? n : capacity;
  for (int i = 0; i < count; i++) out[i] = sprite(e[i], e[i].x + x_offset, e[i].y + y_offset, 0);
  return count;
}

// ---- selector --------------------------------------------------------------------------

int KvSelector_Scroll(const Ppu *p, KvGuestByteReader reader, void *user) {
  if (!p) return -1;
  KvMetaEntry e[8];
  if (record(18, e, reader, user) == 0) return -1;
  const uint16_t w0 = uint16_t(p->oam[0] | p->oam[1] << 8), w1 = uint16_t(p->oam[2] | p->oam[3] << 8);
  if ((w0 >> 8) != ((e[0].y + 96) & 0xFF)) return -1;
  if ((w1 & 0x1FF) != (((e[0].attributes & 1) << 8) | e[0].tile)) return -1;
  return (256 * p->oam[512] + e[0].x - (w0 & 0xFF) + 160) & 0x1FF;
}

int KvSelector_Sprites(KvSelectorSprite *out, int s, uint16_t flags, bool extra, bool us, KvGuestByteReader reader,
                       void *user) {
  if (!out) return 0;
  KvMetaEntry r[8], m[8];
  const int n = record(18, r, reader, user), mn = record(41, m, reader, user);
  int count = 0;
  auto add_marker = [&](int x, int y, uint8_t added) {
    for (int k = 0; k < mn; k++) out[count++] = sprite(m[k], m[k].x + x, m[k].y + y, added);
  };
  // 1-2. The strip's reference picture.
  for (int k = 0; k < n; k++) out[count++] = sprite(r[k], r[k].x - s + 160, r[k].y + 96, 0);
  // 3. The markers of the scenarios the flags name.
  for (int i = 0; i < 8; i++) {
    if (!((flags >> i) & 1)) continue;
    const int x = rd16(reader, user, 0x03, 0xDF30u + 2u * uint32_t(i));
    const int y = rd16(reader, user, 0x03, 0xDF20u + 2u * uint32_t(i));
    add_marker(x - s, y, 0);
  }
  if (n == 0) return count;
  // 4. The added scenarios' cards and markers.
  const int ex = rd16(reader, user, 0x03, 0xDF3C), ey = rd16(reader, user, 0x03, 0xDF2C);
  if (extra) {
    for (int k = 0; k < n; k++) {
      if (r[k].x != 40 || r[k].y != 28) continue;
      out[count++] = KvSelectorSprite{r[0].x - s + 240, r[0].y + 96, r[k].tile, r[k].attributes, r[0].large, 1};
      break;
    }
    if ((flags >> 8) & 1) add_marker(ex - s + 80, ey, 1);
  }
  if (us) {
    out[count++] = sprite(r[0], r[0].x - s + 240, r[0].y + 184, 1);
    if ((flags >> 9) & 1) add_marker(ex - s + 80, ey + 88, 1);
  }
  return count;
}

// ---- title sign ------------------------------------------------------------------------

namespace {

struct TitleSign {
  bool active;
  int x, y;
  int record;
  int frames;
  int offset;
  bool lag;
} s_sign;

}  // namespace

void KvTitleSign_Reset(void) { s_sign = TitleSign{}; }

void KvTitleSign_Snapshot(const uint8_t *wram, KvGuestByteReader reader, void *user) {
  if (!wram) return;
  // 1. Only on the title screen.
  if (wram[0x14] != 1 || kv_wram_word(wram, 0x30) != 4) {
    s_sign.active = false;
    return;
  }
  const bool ours = (wram[0x278] & 2) != 0;
  int bias = 0;
  if (!ours) {
    // 2. The guest animates the sign.
    s_sign.frames = wram[0x267];
    s_sign.offset = wram[0x26B];
    s_sign.record = kv_wram_word(wram, 0x26F);
  } else {
    // 3. Handed over: play the ROM's script, one frame count per NMI.
    if (!s_sign.active || !reader) return;
    const uint16_t script = rd16(reader, user, 0x00, 0xA121);
    if (s_sign.frames == 0) {
      for (int attempt = 0; attempt < 64; attempt++) {
        const uint8_t f = rd8(reader, user, 0x00, script + uint32_t(s_sign.offset));
        if (f) {
          s_sign.frames = f;
          s_sign.record = rd8(reader, user, 0x00, script + uint32_t(s_sign.offset) + 1);
          s_sign.offset += 2;
          break;
        }
        s_sign.offset = 0;
      }
    }
    if (s_sign.frames) s_sign.frames--;
    bias = -1024;
  }
  // 4-5. Position and lag.
  const int x = ((wram[0x278] & 3) << 8 | wram[0x277]) + bias;
  s_sign.lag = !ours && s_sign.active && x != s_sign.x;
  s_sign.x = x;
  s_sign.y = kv_wram_word(wram, 0x27F);
  s_sign.active = true;
  // 6. The report.
  static const bool diag = KvSwitchOn(KvSw("KV_SIGN_DIAG"));
  if (diag)
    std::fprintf(stderr, "[sign] x=%5d record $%02x frames %2u%s\n", s_sign.x, unsigned(s_sign.record & 0xFF),
                 unsigned(s_sign.frames), ours ? "  (ours)" : "");
}

int KvTitleSign_Sprites(KvSelectorSprite *out, int capacity, KvGuestByteReader reader, void *user) {
  if (!s_sign.active) return 0;
  return KvSelector_Record(s_sign.record, s_sign.x, s_sign.y, out, capacity, reader, user);
}

int KvTitleSign_Lag(void) { return s_sign.active && s_sign.lag ? 1 : 0; }
