// PPU record, register ports with their latches, the three memories and the save block.
#include "snes/ppu.h"

#include "snes/le_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "snes/ppu_renderer_iface.h"
#include "snes/ppu_shadow.h"

// Revision count of VRAM, shared by all Ppu records since it lives outside them. ppu_write raises
// it once for each write to $2118 or $2119, even when the stored byte stays the same. Code that
// alters VRAM by another route raises it through KvPpuVramChanged.
static uint64_t kv_vram_revision = 0;
// Null means no logging. vramPortWrite tests it on each byte, so a hook can be set or removed at
// run time, and it covers all records at once.
static PpuVramWriteLogHook s_vram_write_log_hook = nullptr;

uint64_t KvPpuVramRevision(void) { return kv_vram_revision; }
void KvPpuVramChanged(void) { kv_vram_revision++; }
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook) { s_vram_write_log_hook = hook; }

// ---- lifecycle -------------------------------------------------------------------------

Ppu *ppu_init(void) {
  // The zeroed allocation leaves every pointer null, so a new record starts with no frame buffer,
  // overlay surface or beam source bound.
  Ppu *ppu = static_cast<Ppu *>(std::calloc(1, sizeof(Ppu)));
  if (!ppu) return nullptr;
  ppu->holdEnable = 1;
  ppu->lastLine = -1;
  return ppu;
}

// Pairs with the calloc in ppu_init, so a record must come from there and not from new.
void KvPpuReferenceFree(Ppu *ppu) { std::free(ppu); }

void ppu_free(Ppu *ppu) {
  if (!ppu) return;
  // Has to come before the free, because the call still takes the record's pointer.
  KvObjInvalidate(ppu);
  KvPpuReferenceFree(ppu);
}

// Saves the bindings in locals, clears the whole record and puts them back. Memories, registers,
// latches, widescreen settings and the line enhancer are all lost. A new field that must outlive a
// reset needs its own save and restore here.
void KvPpuReferenceReset(Ppu *ppu) {
  // Everything but the host's drawing bindings goes back to zero.
  uint32_t pitch = ppu->pitch;
  uint32_t *pixels = ppu->pixels;
  int rows = ppu->rows;
  uint32_t flags = ppu->renderFlags;
  uint32_t ovPitch[PPU_OVERLAY_SLOTS];
  uint32_t *ovSurf[PPU_OVERLAY_SLOTS];
  int ovRows[PPU_OVERLAY_SLOTS];
  std::memcpy(ovPitch, ppu->overlayPitch, sizeof ovPitch);
  std::memcpy(ovSurf, ppu->overlaySurface, sizeof ovSurf);
  std::memcpy(ovRows, ppu->overlayRows, sizeof ovRows);
  PpuBeamSource beam = ppu->beamSource;
  void *beamUser = ppu->beamUser;
  // This also clears overlayRowZero, so the surfaces restored below have no rows marked as already
  // zero and the first clearing is not skipped.
  std::memset(static_cast<void *>(ppu), 0, sizeof(Ppu));
  ppu->pitch = pitch;
  ppu->pixels = pixels;
  ppu->rows = rows;
  ppu->renderFlags = flags;
  std::memcpy(ppu->overlayPitch, ovPitch, sizeof ovPitch);
  std::memcpy(ppu->overlaySurface, ovSurf, sizeof ovSurf);
  std::memcpy(ppu->overlayRows, ovRows, sizeof ovRows);
  ppu->beamSource = beam;
  ppu->beamUser = beamUser;
  // With a step of zero the data port would stay on one word. 1 is also what a $2115 write with
  // low bits 0 selects.
  ppu->vramStep = 1;
  ppu->holdEnable = 1;
  ppu->lastLine = -1;
}

void ppu_reset(Ppu *ppu) {
  KvObjInvalidate(ppu);
  KvPpuReferenceReset(ppu);
}

// ---- register bytes and latches --------------------------------------------------------

namespace {
using namespace kvle;
}  // namespace

// Writes the registers in the fixed save-block order, with 16-bit values little-endian.
// ppu_unpackRegisters must mirror each offset, and moving one breaks existing saves. The last two
// pairs are easy to misread: cgadsub is byte 62 and cgwsel byte 63, the reverse of their port
// order $2130, $2131.
void ppu_packRegisters(const Ppu *p, uint8_t o[PPU_REG_BYTES]) {
  o[0] = p->inidisp; o[1] = p->obsel; o[2] = p->oamaddl; o[3] = p->oamaddh;
  o[4] = p->bgmode; o[5] = p->mosaic;
  for (int i = 0; i < 4; i++) o[6 + i] = p->bgsc[i];
  o[10] = p->bg12nba; o[11] = p->bg34nba; o[12] = p->m7sel; o[13] = p->setini;
  for (int i = 0; i < 4; i++) put16(o + 14 + 2 * i, p->hofs[i]);
  for (int i = 0; i < 4; i++) put16(o + 22 + 2 * i, p->vofs[i]);
  for (int i = 0; i < 4; i++) put16(o + 30 + 2 * i, uint16_t(p->m7[i]));
  put16(o + 38, p->m7x); put16(o + 40, p->m7y); put16(o + 42, p->m7hofs); put16(o + 44, p->m7vofs);
  put16(o + 46, p->coldata);
  o[48] = p->w12sel; o[49] = p->w34sel; o[50] = p->wobjsel; o[51] = p->reg51;
  for (int i = 0; i < 4; i++) o[52 + i] = p->wh[i];
  o[56] = p->wbglog; o[57] = p->wobjlog; o[58] = p->tm; o[59] = p->ts;
  o[60] = p->tmw; o[61] = p->tsw; o[62] = p->cgadsub; o[63] = p->cgwsel;
}

// Masks the wide values to the widths the write ports produce: 10 bits for scrolls, 13 for the
// mode 7 centre and offsets, 15 for the fixed colour. Values that came in through the ports
// therefore pass unchanged, and a loaded block can't bring in wider ones.
void ppu_unpackRegisters(Ppu *p, const uint8_t o[PPU_REG_BYTES]) {
  p->inidisp = o[0]; p->obsel = o[1]; p->oamaddl = o[2]; p->oamaddh = o[3];
  p->bgmode = o[4]; p->mosaic = o[5];
  for (int i = 0; i < 4; i++) p->bgsc[i] = o[6 + i];
  p->bg12nba = o[10]; p->bg34nba = o[11]; p->m7sel = o[12]; p->setini = o[13];
  for (int i = 0; i < 4; i++) p->hofs[i] = get16(o + 14 + 2 * i) & 0x3FF;
  for (int i = 0; i < 4; i++) p->vofs[i] = get16(o + 22 + 2 * i) & 0x3FF;
  // The cast back to int16_t restores the sign of the matrix entries, which were packed as plain
  // bit patterns.
  for (int i = 0; i < 4; i++) p->m7[i] = int16_t(get16(o + 30 + 2 * i));
  p->m7x = get16(o + 38) & 0x1FFF; p->m7y = get16(o + 40) & 0x1FFF;
  p->m7hofs = get16(o + 42) & 0x1FFF; p->m7vofs = get16(o + 44) & 0x1FFF;
  p->coldata = get16(o + 46) & 0x7FFF;
  p->w12sel = o[48]; p->w34sel = o[49]; p->wobjsel = o[50]; p->reg51 = o[51];
  for (int i = 0; i < 4; i++) p->wh[i] = o[52 + i];
  p->wbglog = o[56]; p->wobjlog = o[57]; p->tm = o[58]; p->ts = o[59];
  p->tmw = o[60]; p->tsw = o[61]; p->cgadsub = o[62]; p->cgwsel = o[63];
}

void ppu_packLatches(const Ppu *p, uint8_t o[PPU_LATCH_BYTES]) {
  // Clears the gaps at bytes 5, 21-23, 35 and 43, so equal latches give equal bytes.
  std::memset(o, 0, PPU_LATCH_BYTES);
  put16(o + 0, p->vramAddr);
  o[2] = p->vramIncOnHigh; o[3] = p->vramRemap; o[4] = p->vramStep; /* 5 unused */
  put16(o + 6, p->vramPrefetch);
  o[8] = p->cgramAddr; o[9] = p->cgramSecond; o[10] = p->cgramLatch;
  o[11] = p->oamAddr; o[12] = p->oamHigh; o[13] = p->oamSecond; o[14] = p->oamLatch;
  o[15] = p->timeOver; o[16] = p->rangeOver; o[17] = p->scrollPrev; o[18] = p->hscrollLatch;
  o[19] = p->mosaicStartLine; o[20] = p->m7Latch; /* 21-23 unused */
  put32(o + 24, uint32_t(p->m7LineStartX)); put32(o + 28, uint32_t(p->m7LineStartY));
  o[32] = p->evenOdd; o[33] = p->overscanLatch; o[34] = p->interlaceLatch; /* 35 unused */
  put16(o + 36, p->hLatch); put16(o + 38, p->vLatch);
  o[40] = p->hFlip; o[41] = p->vFlip; o[42] = p->countersLatched; /* 43 unused */
}

void ppu_unpackLatches(Ppu *p, const uint8_t o[PPU_LATCH_BYTES]) {
  // Flags must be exactly 0 or 1 because the ports toggle them with ^= 1. A loaded oamSecond of 2
  // would alternate between 2 and 3 and never test as the first byte again.
  auto flag = [](uint8_t v) -> uint8_t { return v ? 1 : 0; };
  p->vramAddr = get16(o + 0);
  p->vramIncOnHigh = flag(o[2]);
  p->vramRemap = o[3] & 3;
  // The step is one of 1, 32, 128; anything else in a file becomes 1.
  p->vramStep = (o[4] == 32 || o[4] == 128) ? o[4] : 1;
  p->vramPrefetch = get16(o + 6);
  // cgramAddr needs no mask: its 8 bits cover exactly the 256 colours. In the same way oamAddr * 2
  // + 1 reaches at most 511, the end of the low OAM table.
  p->cgramAddr = o[8]; p->cgramSecond = flag(o[9]); p->cgramLatch = o[10];
  p->oamAddr = o[11]; p->oamHigh = flag(o[12]); p->oamSecond = flag(o[13]); p->oamLatch = o[14];
  p->timeOver = flag(o[15]); p->rangeOver = flag(o[16]); p->scrollPrev = o[17]; p->hscrollLatch = o[18];
  p->mosaicStartLine = o[19]; p->m7Latch = o[20];
  p->m7LineStartX = int32_t(get32(o + 24)); p->m7LineStartY = int32_t(get32(o + 28));
  p->evenOdd = flag(o[32]); p->overscanLatch = flag(o[33]); p->interlaceLatch = flag(o[34]);
  p->hLatch = get16(o + 36) & 0x1FF; p->vLatch = get16(o + 38) & 0x1FF;
  p->hFlip = flag(o[40]); p->vFlip = flag(o[41]); p->countersLatched = flag(o[42]);
}

// One path serves both directions: the buffer starts out with the current latches, the interface
// stores or replaces it, and the result is unpacked. When saving, this puts the same values back.
void ppu_saveloadLatches(Ppu *ppu, SaveLoadInterface *sli) {
  uint8_t buf[PPU_LATCH_BYTES];
  ppu_packLatches(ppu, buf);
  saveload_bytes(sli, buf, sizeof buf);
  ppu_unpackLatches(ppu, buf);
}

// ---- save block ------------------------------------------------------------------------

static_assert(PPU_SAVE_BODY == PPU_REG_BYTES + 512 + 544 + 65536, "PPU0 body layout");
// The 8 extra bytes are the four-letter tag and the 32-bit body length.
static_assert(PPU_SAVE_BLOCK == 8 + PPU_SAVE_BODY, "PPU0 block layout");

int KvPpuReferenceSaveLoad(Ppu *ppu, SaveLoadInterface *sli) {
  uint8_t header[8] = {'P', 'P', 'U', '0', 0, 0, 0, 0};
  put32(header + 4, PPU_SAVE_BODY);
  saveload_bytes(sli, header, sizeof header);
  // When saving, the header still holds what was just built and passes. When loading, a mismatch
  // returns before the body is read or any field of the record is touched, though the 8 header
  // bytes have been consumed.
  if (std::memcmp(header, "PPU0", 4) != 0 || get32(header + 4) != PPU_SAVE_BODY) {
    std::fprintf(stderr, "[ppu] save block refused: tag %.4s length %u\n", reinterpret_cast<const char *>(header),
                 get32(header + 4));
    return 0;
  }
  std::vector<uint8_t> body(PPU_SAVE_BODY);
  uint8_t *b = body.data();
  ppu_packRegisters(ppu, b);
  // Body offsets follow from the sizes: registers 0-63, CGRAM from 64, OAM from 64 + 512 = 576,
  // VRAM from 576 + 544 = 1120. The load half below uses the same numbers.
  for (int i = 0; i < 256; i++) put16(b + 64 + 2 * i, ppu->cgram[i]);
  std::memcpy(b + 576, ppu->oam, 544);
  for (int i = 0; i < 32768; i++) put16(b + 1120 + 2 * i, ppu->vram[i]);
  saveload_bytes(sli, b, body.size());
  ppu_unpackRegisters(ppu, b);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = get16(b + 64 + 2 * i);
  std::memcpy(ppu->oam, b + 576, 544);
  for (int i = 0; i < 32768; i++) ppu->vram[i] = get16(b + 1120 + 2 * i);
  return 1;
}

int ppu_saveload(Ppu *ppu, SaveLoadInterface *sli) {
  // Both object calls come before the block is packed or overwritten, so whatever they change in
  // the record is already there when it is read.
  KvObjMaterialize(ppu);
  KvObjInvalidate(ppu);
  return KvPpuReferenceSaveLoad(ppu, sli);
}

// ---- write port ------------------------------------------------------------------------

uint16_t ppu_getVramRemap(const Ppu *ppu) {
  uint16_t a = ppu->vramAddr;
  // Modes 1 to 3 rotate the low 8, 9 or 10 address bits left by three and keep the rest. In mode
  // 1, address $0025 has column bits 5 and row bits 1, giving 5 << 3 | 1 = $0029. Only the access
  // is remapped; vramAddr itself keeps counting linearly.
  switch (ppu->vramRemap & 3) {
    case 0: return a;
    case 1: return uint16_t((a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7));
    case 2: return uint16_t((a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7));
    default: return uint16_t((a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7));
  }
}

uint16_t ppu_getVramAddress(const Ppu *ppu) { return ppu->vramAddr; }

static void vramPortWrite(Ppu *ppu, uint8_t value, bool high) {
  // VRAM has 32768 words, so bit 15 is dropped and $8000 reaches word 0. The mask comes after the
  // remap and keeps the index inside the array.
  uint16_t w = ppu_getVramRemap(ppu) & 0x7FFF;
  uint16_t &word = ppu->vram[w];
  word = high ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value);
  // Reports the byte address after remapping: word $1234 gives $2468 for the low byte and $2469
  // for the high one.
  if (s_vram_write_log_hook) s_vram_write_log_hook(uint16_t(w * 2 + (high ? 1 : 0)), value);
  WsShadowOnVramWrite(w, ppu->vram[w]);
  // Steps only after the half chosen by $2115 bit 7. With that bit set, a low then high pair fills
  // one word and then moves on.
  if ((ppu->vramIncOnHigh != 0) == high) ppu->vramAddr = uint16_t(ppu->vramAddr + ppu->vramStep);
}

// The low table is written in pairs: the first byte waits in oamLatch and both are stored with the
// second, so a lone first byte changes nothing in OAM. The high table takes each byte at once.
// oamAddr counts words, and its wrap from 255 to 0 switches between the tables.
static void oamDataWrite(Ppu *ppu, uint8_t value) {
  if (ppu->oamHigh) {
    // The mask folds the address onto the 32 bytes of the high table, so the index runs from 512
    // to 543.
    ppu->oam[512 + (((ppu->oamAddr * 2) & 0x1E) | (ppu->oamSecond & 1))] = value;
    if (ppu->oamSecond) {
      ppu->oamAddr++;
      if (ppu->oamAddr == 0) ppu->oamHigh = 0;
    }
  } else if (!ppu->oamSecond) {
    ppu->oamLatch = value;
  } else {
    ppu->oam[ppu->oamAddr * 2] = ppu->oamLatch;
    ppu->oam[ppu->oamAddr * 2 + 1] = value;
    ppu->oamAddr++;
    if (ppu->oamAddr == 0) ppu->oamHigh = 1;
  }
  ppu->oamSecond ^= 1;
}

static void writeHofs(Ppu *ppu, int layer, uint8_t value) {
  // Two latches feed one write: bits 3-7 come from the last byte written to any scroll port, bits
  // 0-2 from the last horizontal one. Writing $34 then $12 gives $230 | 4 = $234. A vertical write
  // in between would replace only bits 3-7.
  ppu->hofs[layer] = uint16_t((((value << 8) | ppu->scrollPrev) & 0x3F8) | (ppu->hscrollLatch & 7));
  ppu->scrollPrev = value;
  ppu->hscrollLatch = value;
}

static void writeVofs(Ppu *ppu, int layer, uint8_t value) {
  ppu->vofs[layer] = uint16_t(((value & 3) << 8) | ppu->scrollPrev);
  ppu->scrollPrev = value;
}

void KvPpuReferenceWrite(Ppu *ppu, uint8_t reg, uint8_t value) {
  switch (reg) {
    case 0x00: ppu->inidisp = value; break;
    case 0x01: ppu->obsel = value; break;
    case 0x02:
      ppu->oamaddl = value;
      ppu->oamAddr = value;
      // Either address port reloads the whole position from both stored halves and restarts at the
      // first byte, which drops a half-written pair.
      ppu->oamHigh = ppu->oamaddh & 1;
      ppu->oamSecond = 0;
      break;
    case 0x03:
      ppu->oamaddh = value;
      ppu->oamHigh = value & 1;
      ppu->oamAddr = ppu->oamaddl;
      ppu->oamSecond = 0;
      break;
    case 0x04: oamDataWrite(ppu, value); break;
    case 0x05: ppu->bgmode = value; break;
    case 0x06:
      // The console counts vertical mosaic blocks from the first visible line, or from the
      // line during which MOSAIC was last written: the line last drawn (lines drawn after
      // this write form blocks that start there).
      ppu->mosaic = value;
      ppu->mosaicStartLine = uint8_t(ppu->lastLine > 1 ? ppu->lastLine : 1);
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: ppu->bgsc[reg - 7] = value; break;
    case 0x0B: ppu->bg12nba = value; break;
    case 0x0C: ppu->bg34nba = value; break;
    case 0x0D:
      // $210D and $210E set both the mode 7 offset and the BG1 scroll. The two use separate
      // latches, so each must be updated here: $34 then $12 leaves m7hofs at $1234 and hofs[0] at
      // $234.
      ppu->m7hofs = uint16_t(((value & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = value;
      writeHofs(ppu, 0, value);
      break;
    case 0x0E:
      ppu->m7vofs = uint16_t(((value & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = value;
      writeVofs(ppu, 0, value);
      break;
    // Odd ports $0F, $11, $13 map to layers 1, 2, 3, and the even ones below do the same with
    // their own base.
    case 0x0F: case 0x11: case 0x13: writeHofs(ppu, (reg - 0x0D) >> 1, value); break;
    case 0x10: case 0x12: case 0x14: writeVofs(ppu, (reg - 0x0E) >> 1, value); break;
    case 0x15: {
      static const uint8_t steps[4] = {1, 32, 128, 128};
      ppu->vramStep = steps[value & 3];
      ppu->vramRemap = (value >> 2) & 3;
      ppu->vramIncOnHigh = value >> 7;
      break;
    }
    case 0x16: case 0x17:
      if (reg == 0x16) ppu->vramAddr = uint16_t((ppu->vramAddr & 0xFF00) | value);
      else ppu->vramAddr = uint16_t((ppu->vramAddr & 0x00FF) | value << 8);
      // Setting either address half refills the prefetch, so the first data read returns the word
      // at the new address.
      ppu->vramPrefetch = ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
      break;
    case 0x18: vramPortWrite(ppu, value, false); break;
    case 0x19: vramPortWrite(ppu, value, true); break;
    case 0x1A: ppu->m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // m7Latch is shared by $210D, $210E and $211B-$2120. The low byte goes first, and a write to
      // another of these ports in between would replace it.
      ppu->m7[reg - 0x1B] = int16_t(uint16_t(value << 8 | ppu->m7Latch));
      ppu->m7Latch = value;
      break;
    case 0x1F: ppu->m7x = uint16_t(((value & 0x1F) << 8) | ppu->m7Latch); ppu->m7Latch = value; break;
    case 0x20: ppu->m7y = uint16_t(((value & 0x1F) << 8) | ppu->m7Latch); ppu->m7Latch = value; break;
    case 0x21: ppu->cgramAddr = value; ppu->cgramSecond = 0; break;
    case 0x22:
      if (!ppu->cgramSecond) {
        ppu->cgramLatch = value;
      } else {
        // The colour changes only when its high byte arrives. The 8-bit address then wraps from
        // 255 to 0.
        ppu->cgram[ppu->cgramAddr] = uint16_t(value << 8 | ppu->cgramLatch);
        ppu->cgramAddr++;
      }
      ppu->cgramSecond ^= 1;
      break;
    case 0x23: ppu->w12sel = value; break;
    case 0x24: ppu->w34sel = value; break;
    case 0x25: ppu->wobjsel = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: ppu->wh[reg - 0x26] = value; break;
    case 0x2A: ppu->wbglog = value; break;
    case 0x2B: ppu->wobjlog = value; break;
    case 0x2C: ppu->tm = value; break;
    case 0x2D: ppu->ts = value; break;
    case 0x2E: ppu->tmw = value; break;
    case 0x2F: ppu->tsw = value; break;
    case 0x30: ppu->cgwsel = value; break;
    case 0x31: ppu->cgadsub = value; break;
    case 0x32: {
      uint16_t c = ppu->coldata;
      uint16_t v = value & 0x1F;
      // Bits 5, 6 and 7 choose which 5-bit channels take the value, so one write can set several.
      // $E5 sets all three to 5, giving $14A5, and $20 clears only the lowest channel.
      if (value & 0x20) c = uint16_t((c & ~0x001F) | v);
      if (value & 0x40) c = uint16_t((c & ~0x03E0) | v << 5);
      if (value & 0x80) c = uint16_t((c & ~0x7C00) | v << 10);
      ppu->coldata = c;
      break;
    }
    case 0x33: ppu->setini = value; break;
    default: break;  // $2134 and above: read-only or absent
  }
}

void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  KvPpuReferenceWrite(ppu, reg, value);
  // Matches $2118 and $2119 only. Calling KvPpuReferenceWrite directly stores the byte but leaves
  // the revision as it was.
  if ((reg & 0xFE) == 0x18) kv_vram_revision++;
}

// ---- read port -------------------------------------------------------------------------

void ppu_latchCounters(Ppu *ppu, uint16_t hPos, uint16_t vPos) {
  // Four master clocks make one dot, so hPos 1200 latches 300. Clearing the flip flags makes the
  // next $213C and $213D reads start with the low byte.
  ppu->hLatch = uint16_t((hPos / 4) & 0x1FF);
  ppu->vLatch = uint16_t(vPos & 0x1FF);
  ppu->hFlip = 0;
  ppu->vFlip = 0;
  ppu->countersLatched = 1;
}

void ppu_setBeamSource(Ppu *ppu, PpuBeamSource fn, void *user) {
  ppu->beamSource = fn;
  ppu->beamUser = user;
}

// A read through $2139/$213A moves to the next word and prefetches it, so sequential reads
// return consecutive words (the first came from the address write's prefetch).
static void vramPrefetchAdvance(Ppu *ppu) {
  ppu->vramAddr = uint16_t(ppu->vramAddr + ppu->vramStep);
  ppu->vramPrefetch = ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
}

uint8_t ppu_read(Ppu *ppu, uint8_t reg) {
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // Signed product of M7A and the high byte of M7B, returned one byte per port. With M7A = -2
      // and that high byte = 3 the result is -6, read as $FA, $FF, $FF.
      int32_t r = int32_t(ppu->m7[0]) * int32_t(int8_t(uint16_t(ppu->m7[1]) >> 8));
      return uint8_t(uint32_t(r) >> (8 * (reg - 0x34)));
    }
    case 0x37: {
      uint16_t h = 0, v = 0;
      // Without a beam source the counters latch as 0, 0. The read is made for this side effect,
      // and its own value is 0.
      if (ppu->beamSource) ppu->beamSource(ppu->beamUser, &h, &v);
      ppu_latchCounters(ppu, h, v);
      return 0;
    }
    case 0x38: {
      uint8_t ret;
      // Follows the same address path as oamDataWrite and shares oamAddr and oamSecond with it, so
      // mixing reads and writes moves one common position. No latch is involved: both bytes come
      // straight from OAM.
      if (ppu->oamHigh) {
        ret = ppu->oam[512 + (((ppu->oamAddr * 2) & 0x1E) | (ppu->oamSecond & 1))];
        if (ppu->oamSecond) {
          ppu->oamAddr++;
          if (ppu->oamAddr == 0) ppu->oamHigh = 0;
        }
      } else if (!ppu->oamSecond) {
        ret = ppu->oam[ppu->oamAddr * 2];
      } else {
        ret = ppu->oam[ppu->oamAddr * 2 + 1];
        ppu->oamAddr++;
        if (ppu->oamAddr == 0) ppu->oamHigh = 1;
      }
      ppu->oamSecond ^= 1;
      return ret;
    }
    case 0x39: {
      uint8_t ret = uint8_t(ppu->vramPrefetch);
      // Only the half chosen by $2115 bit 7 advances. If it is the high byte, reading $2139 then
      // $213A returns both halves of one word.
      if (!ppu->vramIncOnHigh) vramPrefetchAdvance(ppu);
      return ret;
    }
    case 0x3A: {
      uint8_t ret = uint8_t(ppu->vramPrefetch >> 8);
      if (ppu->vramIncOnHigh) vramPrefetchAdvance(ppu);
      return ret;
    }
    case 0x3B: {
      uint8_t ret;
      if (!ppu->cgramSecond) {
        ret = uint8_t(ppu->cgram[ppu->cgramAddr]);
      } else {
        // Colours have 15 bits, so bit 15 is masked off on reading even though the write port
        // stores it.
        ret = uint8_t((ppu->cgram[ppu->cgramAddr] >> 8) & 0x7F);
        ppu->cgramAddr++;
      }
      ppu->cgramSecond ^= 1;
      return ret;
    }
    case 0x3C: {
      // Alternate reads return the low byte and then bit 8. A latched 300 ($12C) reads as $2C,
      // then 1.
      uint8_t ret = ppu->hFlip ? uint8_t((ppu->hLatch >> 8) & 1) : uint8_t(ppu->hLatch);
      ppu->hFlip ^= 1;
      return ret;
    }
    case 0x3D: {
      uint8_t ret = ppu->vFlip ? uint8_t((ppu->vLatch >> 8) & 1) : uint8_t(ppu->vLatch);
      ppu->vFlip ^= 1;
      return ret;
    }
    case 0x3E: return uint8_t((ppu->timeOver ? 0x80 : 0) | (ppu->rangeOver ? 0x40 : 0) | 1);
    case 0x3F: {
      uint8_t ret = uint8_t((ppu->evenOdd ? 0x80 : 0) | (ppu->countersLatched ? 0x40 : 0) | 3);
      // The returned byte is built first, so it still shows the latched flag that this read
      // clears. Resetting the flips puts both counters back to the low byte.
      ppu->countersLatched = 0;
      ppu->hFlip = 0;
      ppu->vFlip = 0;
      return ret;
    }
    default: return 0;
  }
}

// ---- frame events ----------------------------------------------------------------------

void ppu_handleVblank(Ppu *ppu) {
  // Forced blank (bit 7 of $2100) suppresses the reload, and the OAM position then stays where the
  // last access left it.
  if (!(ppu->inidisp & 0x80)) {
    ppu->oamAddr = ppu->oamaddl;
    ppu->oamHigh = ppu->oamaddh & 1;
    ppu->oamSecond = 0;
  }
  // Copies the interlace bit once per call, so a later $2133 write doesn't show in interlaceLatch
  // until the next one.
  ppu->interlaceLatch = ppu->setini & 1;
}

// Samples bit 2 of $2133 into overscanLatch and returns it as 0 or 1. Later writes to the port
// leave the latch alone until this is called again.
int ppu_checkOverscan(Ppu *ppu) {
  ppu->overscanLatch = (ppu->setini >> 2) & 1;
  return ppu->overscanLatch;
}
