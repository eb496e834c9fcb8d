// The span compositor against the per-pixel reference: random machine states (every BG mode,
// EXTBG, hires, interlace, offset-per-tile, windows and their logic, colour math, direct
// colour, mosaic, objects, extra columns, anchor bands, margin masks and bands, narrow buffers)
// drawn as whole frames with random register writes between the lines; pictures and PPU
// records byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu_test_util.h"

using namespace ppt;

namespace {

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

void RandomMemories(Ppu *p, Rng &r) {
  // A third of the words zero, so that layers have transparent holes and tilemaps blank cells.
  for (auto &w : p->vram) w = r.chance(33) ? 0 : uint16_t(r.next());
  for (auto &c : p->cgram) c = uint16_t(r.next());
  for (int o = 0; o < 128; o++)
    SetObj(p, o, r.below(512), r.below(256), r.below(256), uint8_t(r.next()), r.chance(30));
}

void RandomRegisters(Ppu *p, Rng &r) {
  p->inidisp = uint8_t(r.chance(5) ? 0x80 : r.below(16));
  p->obsel = uint8_t(r.next());
  int mode = r.below(8);
  p->bgmode = uint8_t(mode | (r.next() & 0xF8));
  p->mosaic = uint8_t(r.chance(30) ? r.next() : 0);
  for (auto &m : p->bgsc) m = uint8_t(r.next());
  p->bg12nba = uint8_t(r.next());
  p->bg34nba = uint8_t(r.next());
  p->m7sel = uint8_t(r.next() & 0xC3);
  p->setini = uint8_t(r.next() & 0x4D);
  for (int l = 0; l < 4; l++) {
    p->hofs[l] = uint16_t(r.next() & 0x3FF);
    p->vofs[l] = uint16_t(r.next() & 0x3FF);
  }
  for (auto &m : p->m7) m = int16_t(r.chance(50) ? int16_t(r.next()) : int16_t(r.below(0x200) - 0x100));
  p->m7x = uint16_t(r.next() & 0x1FFF);
  p->m7y = uint16_t(r.next() & 0x1FFF);
  p->m7hofs = uint16_t(r.next() & 0x1FFF);
  p->m7vofs = uint16_t(r.next() & 0x1FFF);
  p->coldata = uint16_t(r.next() & 0x7FFF);
  p->w12sel = uint8_t(r.next());
  p->w34sel = uint8_t(r.next());
  p->wobjsel = uint8_t(r.next());
  for (auto &w : p->wh) w = uint8_t(r.next());
  p->wbglog = uint8_t(r.next());
  p->wobjlog = uint8_t(r.next());
  p->tm = uint8_t(r.next() & 0x1F);
  p->ts = uint8_t(r.next() & 0x1F);
  p->tmw = uint8_t(r.next() & 0x1F);
  p->tsw = uint8_t(r.next() & 0x1F);
  p->cgadsub = uint8_t(r.next());
  p->cgwsel = uint8_t(r.next());
  p->evenOdd = uint8_t(r.below(2));
}

// Register writes that the beam makes between lines: scrolls, layers, windows, colour math,
// mode, mosaic, mode-7 matrix and the memory ports.
void RandomWrite(Ppu *p, Rng &r) {
  static const uint8_t regs[] = {0x00, 0x01, 0x05, 0x06, 0x07, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                                 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33,
                                 0x16, 0x18, 0x19, 0x02, 0x04};
  uint8_t reg = regs[r.below(int(sizeof regs))];
  uint8_t value = uint8_t(r.next());
  if (reg == 0x00) value &= 0x8F;
  if (reg == 0x00 && r.chance(80)) value &= 0x0F;
  ppu_write(p, reg, value);
}

struct Case {
  unsigned extra;
  int width;  // columns of the bound buffer
  int rows;
};

Case RandomCase(Rng &r) {
  static const unsigned extras[] = {0, 0, 8, 96, 272};
  unsigned extra = extras[r.below(5)];
  int width = int(256 + 2 * extra);
  if (r.chance(15)) width = 1 + r.below(width);  // a buffer narrower than the picture
  int rows = r.chance(10) ? 1 + r.below(224) : 224;
  return Case{extra, width, rows};
}

void AnchorBands(Ppu *p, Rng &r) {
  if (!r.chance(40)) return;
  for (int n = r.below(3); n >= 0; n--) {
    int first = r.below(200), end = first + 1 + r.below(60);
    int c0 = r.below(200), c1 = c0 + r.below(80);
    PpuSetWidescreenLayerAnchorBandSlot(p, r.below(2), r.below(4), first, end, c0, c1);
  }
}

// The margin settings: clamp, mirror and repeat masks, the BG3 widen line and now and then a
// clamp, repeat or stretch band.
void MarginPolicies(Ppu *p, Rng &r) {
  if (!r.chance(60)) return;
  PpuSetWidescreenLayerClamp(p, uint8_t(r.next() & 0x0F));
  PpuSetWidescreenLayerMirror(p, uint8_t(r.chance(50) ? r.next() & 0x0F : 0));
  PpuSetWidescreenLayerRepeat(p, uint8_t(r.chance(25) ? r.next() & 0x0F : 0));
  PpuSetWidescreenBg3Widen(p, uint8_t(r.below(3) == 0 ? 0 : 1 + r.below(224)));
  if (r.chance(30)) {
    const int first = r.below(200), end = first + 1 + r.below(60);
    switch (r.below(3)) {
      case 0: PpuSetWidescreenLayerClampBand(p, r.below(4), first, end); break;
      case 1: PpuSetWidescreenLayerRepeatBand(p, r.below(4), first, end); break;
      default: PpuSetWidescreenLayerStretchBand(p, r.below(4), first, end); break;
    }
  }
}

// Draws one frame from `start` with the chosen compositor; the register writes between the
// lines come from `seed`, the same for both compositors.
std::vector<uint32_t> DrawFrame(const Ppu *start, const Case &c, uint32_t seed, bool reference, Ppu *p) {
  std::memcpy(p, start, sizeof *p);
  std::vector<uint32_t> frame(size_t(c.width) * size_t(c.rows), 0xDEADBEEF);
  PpuBeginDrawing(p, frame.data(), uint32_t(c.width * 4), c.rows, 0);
  Rng r{seed};
  KvPpuPixelReference(reference ? 1 : 0);
  for (int line = 0; line <= 224; line++) {
    ppu_runLine(p, line);
    for (int n = r.chance(30) ? r.below(4) : 0; n > 0; n--) RandomWrite(p, r);
  }
  KvPpuPixelReference(0);
  return frame;
}

TEST(PpuPixelSpans, RandomFramesMatchTheReference) {
  PpuPtr start = MakePpu(), a = MakePpu(), b = MakePpu();
  int mismatches = 0;
  for (uint32_t seed = 1; seed <= 160 && mismatches < 3; seed++) {
    Rng r{seed * 2654435761u};
    ppu_reset(start.get());
    const Case c = RandomCase(r);
    PpuSetExtraSpace(start.get(), c.extra);
    RandomMemories(start.get(), r);
    RandomRegisters(start.get(), r);
    AnchorBands(start.get(), r);
    Rng m{seed * 40503u + 7};  // apart from the state's own draws, which stay as they were
    MarginPolicies(start.get(), m);
    const uint32_t writes = r.next() | 1;
    std::vector<uint32_t> fast = DrawFrame(start.get(), c, writes, false, a.get());
    std::vector<uint32_t> ref = DrawFrame(start.get(), c, writes, true, b.get());
    size_t diff = 0;
    while (diff < fast.size() && fast[diff] == ref[diff]) diff++;
    if (diff < fast.size()) {
      mismatches++;
      ADD_FAILURE() << "seed " << seed << " mode " << int(start->bgmode & 7) << " extra " << c.extra << ": pixel "
                    << diff % size_t(c.width) << " of row " << diff / size_t(c.width) << " is " << std::hex
                    << fast[diff] << ", the reference draws " << ref[diff];
    }
    // The machine state after the frame is the same too (the mode-7 line start is a latch).
    a->pixels = b->pixels = nullptr;
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(Ppu)), 0) << "seed " << seed;
  }
}

// Cases the random states rarely hit, each drawn by both compositors.
TEST(PpuPixelSpans, ChosenStatesMatchTheReference) {
  struct Chosen {
    const char *name;
    void (*set)(Ppu *);
  } cases[] = {
      {"mode 7 EXTBG with mosaic", [](Ppu *p) { p->bgmode = 7; p->setini = 0x40; p->tm = 0x13; p->ts = 0x02; p->mosaic = 0x33; p->cgwsel = 0x03; p->cgadsub = 0x43; }},
      {"mode 7 wrap off, tile 0 outside", [](Ppu *p) { p->bgmode = 7; p->m7sel = 0xC1; p->tm = 0x11; p->m7[0] = 0x0300; p->m7[2] = 0x0200; }},
      {"hires mode 5 with interlace, sub screen", [](Ppu *p) { p->bgmode = 5; p->setini = 0x01; p->tm = 0x01; p->ts = 0x02; p->cgwsel = 0x02; p->cgadsub = 0x41; }},
      {"offset-per-tile mode 4", [](Ppu *p) { p->bgmode = 4; p->tm = 0x03; p->hofs[2] = 0x33; p->vofs[2] = 0x21; }},
      {"offset-per-tile mode 2 16x16", [](Ppu *p) { p->bgmode = 0x32; p->tm = 0x03; }},
      {"direct colour mode 3, subtract half", [](Ppu *p) { p->bgmode = 3; p->tm = 0x01; p->ts = 0x02; p->cgwsel = 0x03; p->cgadsub = 0xC1; }},
      {"all windows, all logics", [](Ppu *p) { p->w12sel = 0xBB; p->w34sel = 0xEE; p->wobjsel = 0xAB; p->wbglog = 0xE4; p->wobjlog = 0x0B; p->tmw = 0x1F; p->tsw = 0x1F; p->cgwsel = 0x52; p->cgadsub = 0x3F; }},
      // Colour math that reaches the margins: only outside a window in the middle, and only
      // inside an inverted one (the margins lie outside every window edge).
      {"half math outside the colour window", [](Ppu *p) { p->bgmode = 1; p->tm = 0x13; p->ts = 0x17; p->wobjsel = 0x20; p->wh[0] = 100; p->wh[1] = 150; p->cgwsel = 0x22; p->cgadsub = 0x7F; }},
      {"subtract inside an inverted colour window, clipped", [](Ppu *p) { p->bgmode = 1; p->tm = 0x17; p->ts = 0x13; p->wobjsel = 0x30; p->wh[0] = 40; p->wh[1] = 200; p->cgwsel = 0x92; p->cgadsub = 0xDF; }},
  };
  for (const unsigned extra : {96u, 272u}) {
    for (const Chosen &k : cases) {
      PpuPtr start = MakePpu(), a = MakePpu(), b = MakePpu();
      Rng r{0xC0FFEEu};
      PpuSetExtraSpace(start.get(), extra);
      RandomMemories(start.get(), r);
      RandomRegisters(start.get(), r);
      start->inidisp = 0x0F;
      k.set(start.get());
      PpuSetWidescreenLayerAnchorBand(start.get(), 0, 20, 120, 16, 240);
      const Case c{extra, int(256 + 2 * extra), 224};
      std::vector<uint32_t> fast = DrawFrame(start.get(), c, 7, false, a.get());
      std::vector<uint32_t> ref = DrawFrame(start.get(), c, 7, true, b.get());
      EXPECT_TRUE(fast == ref) << k.name << " at extra " << extra;
      size_t distinct = 0;
      for (size_t i = 1; i < ref.size(); i++) distinct += ref[i] != ref[i - 1];
      EXPECT_GT(distinct, 1000u) << k.name << ": the frame should show varied pixels";
    }
  }
}

}  // namespace
