// Register ports, latches, memories, reset and the save block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu_test_util.h"
#include "snes/ppu_renderer_iface.h"

using namespace ppt;

namespace {

// Drives the PPU through its register ports and compares the resulting memories, latches and
// return values with worked numbers. Port numbers are the low byte of the $21xx address, and each
// test starts from a freshly reset PPU. Many ports work in pairs of accesses that share a latch or
// toggle, so the order of writes and reads is part of what is tested. The save tests pass the same
// state through memory streams and check the byte layout, the refusal of bad headers and the
// masking of bad latch values.
struct VramStepCase {
  uint8_t vmain;
  uint16_t expectWord0, expectWord1;  // words at addresses 0x100 and 0x101 after writes
  uint16_t endAddr;
};

// $2118 then $2119 twice, starting at 0x100.
TEST(PpuPorts, VramIncrementFollowsVmain) {
  // With VMAIN 0x00 the address moves after each low byte: 0x11 goes to word 0x100, 0x22 to the
  // high half of 0x101, 0x33 to the low half of 0x101 and 0x44 to the high half of 0x102. With
  // 0x81 the second pair lands at 0x120, so 0x101 stays zero and the address ends at 0x100 + 2 *
  // 32.
  const VramStepCase cases[] = {
      // increment after the high byte: two whole words
      {0x80, 0x2211, 0x4433, 0x102},
      // increment after the low byte: each high byte lands in the following word
      {0x00, 0x0011, 0x2233, 0x102},
      // step 32 after the high byte
      {0x81, 0x2211, 0x0000, 0x140},
  };
  for (const auto &c : cases) {
    auto p = MakePpu();
    ppu_write(p.get(), 0x15, c.vmain);
    ppu_write(p.get(), 0x16, 0x00);
    ppu_write(p.get(), 0x17, 0x01);
    ppu_write(p.get(), 0x18, 0x11);
    ppu_write(p.get(), 0x19, 0x22);
    ppu_write(p.get(), 0x18, 0x33);
    ppu_write(p.get(), 0x19, 0x44);
    EXPECT_EQ(p->vram[0x100], c.expectWord0) << "vmain " << int(c.vmain);
    EXPECT_EQ(p->vram[0x101], c.expectWord1) << "vmain " << int(c.vmain);
    EXPECT_EQ(ppu_getVramAddress(p.get()), c.endAddr) << "vmain " << int(c.vmain);
  }
}

// The remap rotates the low 8, 9 or 10 address bits left by three and leaves the higher bits
// alone. For 0x1234 in mode 1, the low byte 0x34 (00110100) becomes 0xA1 (10100001), giving
// 0x12A1.
TEST(PpuPorts, VramRemapModes) {
  const struct {
    int mode;
    uint16_t accessed;
  } cases[] = {{0, 0x1234}, {1, 0x12A1}, {2, 0x13A0}, {3, 0x11A4}};
  for (const auto &c : cases) {
    auto p = MakePpu();
    // Bit 7 delays the step until the high byte is written, so both data writes below reach the
    // same remapped word.
    ppu_write(p.get(), 0x15, uint8_t(0x80 | c.mode << 2));
    ppu_write(p.get(), 0x16, 0x34);
    ppu_write(p.get(), 0x17, 0x12);
    EXPECT_EQ(ppu_getVramRemap(p.get()), c.accessed);
    ppu_write(p.get(), 0x18, 0xCD);
    ppu_write(p.get(), 0x19, 0xAB);
    EXPECT_EQ(p->vram[c.accessed], 0xABCD) << "mode " << c.mode;
    // the increment adds to the raw address
    EXPECT_EQ(ppu_getVramAddress(p.get()), 0x1235);
  }
  // High addresses are masked into the 32K-word VRAM.
  auto p = MakePpu();
  ppu_write(p.get(), 0x15, 0x80);
  ppu_write(p.get(), 0x16, 0x05);
  ppu_write(p.get(), 0x17, 0xC0);
  ppu_write(p.get(), 0x18, 0x77);
  EXPECT_EQ(p->vram[0x4005] & 0xFF, 0x77);
}

TEST(PpuPorts, VramReadPrefetch) {
  auto p = MakePpu();
  p->vram[0x200] = 0xBBAA;
  p->vram[0x201] = 0xDDCC;
  p->vram[0x202] = 0xFFEE;
  ppu_write(p.get(), 0x15, 0x00);  // advance after the low byte
  ppu_write(p.get(), 0x16, 0x00);
  ppu_write(p.get(), 0x17, 0x02);  // prefetches 0x200
  // Reads return the prefetched word, not VRAM at the current address. The prefetch is refilled
  // only when the address is set or advances, which is why the high byte must be read before the
  // low one in this mode.
  EXPECT_EQ(ppu_read(p.get(), 0x3A), 0xBB);  // high byte: no advance
  EXPECT_EQ(ppu_read(p.get(), 0x39), 0xAA);  // low byte of 0x200, then advance and prefetch 0x201
  EXPECT_EQ(ppu_getVramAddress(p.get()), 0x201);
  EXPECT_EQ(p->vramPrefetch, 0xDDCC);
  EXPECT_EQ(ppu_read(p.get(), 0x3A), 0xDD);
  EXPECT_EQ(ppu_read(p.get(), 0x39), 0xCC);
  EXPECT_EQ(ppu_read(p.get(), 0x39), 0xEE);
  // Advance after the high byte: a word-wise read walks VRAM in order.
  ppu_write(p.get(), 0x15, 0x80);
  ppu_write(p.get(), 0x16, 0x00);
  ppu_write(p.get(), 0x17, 0x02);
  uint16_t words[3];
  for (uint16_t &w : words) {
    // The low byte is read in its own statement because the high read advances the address, and
    // C++ does not fix the order in which the operands of | are evaluated.
    uint8_t lo = ppu_read(p.get(), 0x39);
    w = uint16_t(lo | ppu_read(p.get(), 0x3A) << 8);
  }
  EXPECT_EQ(words[0], 0xBBAA);
  EXPECT_EQ(words[1], 0xDDCC);
  EXPECT_EQ(words[2], 0xFFEE);
}

TEST(PpuPorts, OamFillsLowThenHighTable) {
  auto p = MakePpu();
  ppu_write(p.get(), 0x02, 0);
  ppu_write(p.get(), 0x03, 0);
  for (int i = 0; i < 512; i++) ppu_write(p.get(), 0x04, uint8_t(i * 7));
  for (int i = 0; i < 512; i++) ASSERT_EQ(p->oam[i], uint8_t(i * 7)) << i;
  // After 512 bytes the address has run on into the high table, so the next 32 writes need no new
  // address.
  EXPECT_EQ(p->oamHigh, 1);
  for (int i = 0; i < 32; i++) ppu_write(p.get(), 0x04, uint8_t(0xA0 + i));
  for (int i = 0; i < 32; i++) EXPECT_EQ(p->oam[512 + i], 0xA0 + i);
  // Read back from the start through $2138.
  ppu_write(p.get(), 0x02, 0);
  ppu_write(p.get(), 0x03, 0);
  for (int i = 0; i < 512; i++) ASSERT_EQ(ppu_read(p.get(), 0x38), uint8_t(i * 7)) << i;
  for (int i = 0; i < 32; i++) EXPECT_EQ(ppu_read(p.get(), 0x38), 0xA0 + i);
  // A single low-table byte waits in the latch.
  ppu_write(p.get(), 0x02, 5);
  ppu_write(p.get(), 0x03, 0);
  ppu_write(p.get(), 0x04, 0x11);
  // The address port counts words, so 5 selects bytes 10 and 11. Both are stored together when the
  // second byte arrives; until then byte 10 keeps its earlier value, 70.
  EXPECT_EQ(p->oam[10], uint8_t(10 * 7));
  ppu_write(p.get(), 0x04, 0x22);
  EXPECT_EQ(p->oam[10], 0x11);
  EXPECT_EQ(p->oam[11], 0x22);
}

TEST(PpuPorts, CgramKeepsBit15ReadsItCleared) {
  auto p = MakePpu();
  ppu_write(p.get(), 0x21, 0x10);
  ppu_write(p.get(), 0x22, 0x34);
  ppu_write(p.get(), 0x22, 0xF2);
  ppu_write(p.get(), 0x22, 0x01);  // next entry, first half only
  EXPECT_EQ(p->cgram[0x10], 0xF234);
  EXPECT_EQ(p->cgram[0x11], 0);
  // Setting the address also restarts the low/high toggle, which the lone 0x01 had left halfway,
  // so the next read begins with the low byte.
  ppu_write(p.get(), 0x21, 0x10);
  EXPECT_EQ(ppu_read(p.get(), 0x3B), 0x34);
  // The stored high byte is 0xF2; the port clears its top bit and returns 0x72.
  EXPECT_EQ(ppu_read(p.get(), 0x3B), 0x72);
  EXPECT_EQ(p->cgramAddr, 0x11);
  // The address wraps at 256.
  ppu_write(p.get(), 0x21, 0xFF);
  ppu_write(p.get(), 0x22, 0x01);
  ppu_write(p.get(), 0x22, 0x02);
  EXPECT_EQ(p->cgram[0xFF], 0x0201);
  EXPECT_EQ(p->cgramAddr, 0);
}

// A fixed beam position for the counter latch. The horizontal value is in master clocks, four to a
// dot, and both positions exceed 255 so that the ninth bit shows in the second read of each
// counter.
static void beam(void *, uint16_t *h, uint16_t *v) {
  *h = 4 * 0x1A5;  // dot 0x1A5
  *v = 0x107;
}

TEST(PpuPorts, CounterLatchAndStatus) {
  auto p = MakePpu();
  ppu_setBeamSource(p.get(), beam, nullptr);
  EXPECT_EQ(ppu_read(p.get(), 0x3F) & 0x40, 0);
  // Reading $2137 latches the beam position as a side effect; the returned value carries nothing.
  EXPECT_EQ(ppu_read(p.get(), 0x37), 0);
  EXPECT_EQ(ppu_read(p.get(), 0x3C), 0xA5);
  EXPECT_EQ(ppu_read(p.get(), 0x3C), 0x01);
  EXPECT_EQ(ppu_read(p.get(), 0x3D), 0x07);
  EXPECT_EQ(ppu_read(p.get(), 0x3D), 0x01);
  // Bit 6 reports that the counters were latched, and the low bits hold the chip version, 3. The
  // read clears the flag, so the next one returns 0x03.
  EXPECT_EQ(ppu_read(p.get(), 0x3F), 0x43);
  EXPECT_EQ(ppu_read(p.get(), 0x3F), 0x03);
  p->timeOver = 1;
  // Bit 7 is the time-over flag and bit 6 the range-over flag, above version 1 in the low bits.
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0x81);
  p->rangeOver = 1;
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0xC1);
  // The machine latches through $4201 with its own position.
  ppu_latchCounters(p.get(), 8, 3);
  // 8 master clocks are dot 2.
  EXPECT_EQ(ppu_read(p.get(), 0x3C), 2);
  EXPECT_EQ(ppu_read(p.get(), 0x3D), 3);
}

TEST(PpuPorts, ScrollAndMode7Latches) {
  auto p = MakePpu();
  // BG2 HOFS: two writes combine with the previous byte and the second latch.
  ppu_write(p.get(), 0x0F, 0x35);
  ppu_write(p.get(), 0x0F, 0x02);
  // The low three bits come from a separate latch. Here both sources agree, and the result is
  // 0x235.
  EXPECT_EQ(p->hofs[1], ((0x02 << 8 | 0x35) & 0x3F8) | (0x35 & 7));
  // BG3 VOFS
  ppu_write(p.get(), 0x12, 0x99);
  ppu_write(p.get(), 0x12, 0x03);
  EXPECT_EQ(p->vofs[2], 0x399);
  // $210D feeds both M7HOFS and BG1HOFS.
  ppu_write(p.get(), 0x0D, 0x78);
  ppu_write(p.get(), 0x0D, 0x1F);
  EXPECT_EQ(p->m7hofs, 0x1F78);
  // The background scroll keeps only ten bits, so the same two bytes give 0x378 here and the
  // 13-bit 0x1F78 in M7HOFS.
  EXPECT_EQ(p->hofs[0], ((0x1F << 8 | 0x78) & 0x3F8) | (0x78 & 7));
  // Mode-7 matrix and centre share the mode-7 latch.
  ppu_write(p.get(), 0x1B, 0x00);
  ppu_write(p.get(), 0x1B, 0x01);
  EXPECT_EQ(p->m7[0], 0x0100);
  ppu_write(p.get(), 0x1C, 0x80);
  ppu_write(p.get(), 0x1C, 0xFF);
  EXPECT_EQ(p->m7[1], int16_t(0xFF80));
  ppu_write(p.get(), 0x1F, 0x34);
  ppu_write(p.get(), 0x1F, 0xF2);
  // The centre is a 13-bit value, so 0xF234 is stored as 0x1234.
  EXPECT_EQ(p->m7x, 0x1234);
  // Signed product M7A * high byte of M7B: 0x0100 * -1 = -256.
  EXPECT_EQ(ppu_read(p.get(), 0x34), 0x00);
  EXPECT_EQ(ppu_read(p.get(), 0x35), 0xFF);
  EXPECT_EQ(ppu_read(p.get(), 0x36), 0xFF);
  // COLDATA fields are set independently.
  ppu_write(p.get(), 0x32, 0x20 | 5);
  ppu_write(p.get(), 0x32, 0xC0 | 9);
  // The top three bits of the value choose the channels: 0x20 sets red to 5, then 0xC0 sets green
  // and blue to 9 and leaves red as it was.
  EXPECT_EQ(p->coldata, Rgb(5, 9, 9));
}

TEST(PpuPorts, VramRevisionCountsDataPortWritesOnly) {
  auto p = MakePpu();
  // The counter belongs to no single PPU and may already have moved in earlier tests, so only
  // differences from this value are compared.
  uint64_t r0 = KvPpuVramRevision();
  ppu_write(p.get(), 0x18, 1);
  ppu_write(p.get(), 0x19, 1);
  EXPECT_EQ(KvPpuVramRevision(), r0 + 2);
  ppu_write(p.get(), 0x16, 1);
  ppu_write(p.get(), 0x22, 1);
  // A write through the reference path does not advance the revision, even to a data port.
  KvPpuReferenceWrite(p.get(), 0x18, 1);
  EXPECT_EQ(KvPpuVramRevision(), r0 + 2);
  KvPpuVramChanged();
  EXPECT_EQ(KvPpuVramRevision(), r0 + 3);
}

// The hook is a plain function pointer with no context argument, so the log must be a global. The
// test clears it before use.
static std::vector<std::pair<uint16_t, uint8_t>> g_logged;
static void logHook(uint16_t addr, uint8_t v) { g_logged.push_back({addr, v}); }

TEST(PpuPorts, VramWriteLogHookGetsByteAddress) {
  auto p = MakePpu();
  g_logged.clear();
  ppu_set_vram_write_log_hook(logHook);
  ppu_write(p.get(), 0x15, 0x80);
  ppu_write(p.get(), 0x16, 0x10);
  ppu_write(p.get(), 0x17, 0x00);
  ppu_write(p.get(), 0x18, 0xAB);
  ppu_write(p.get(), 0x19, 0xCD);
  // The hook is not tied to one PPU, so it has to be removed or VRAM writes in later tests would
  // be logged too.
  ppu_set_vram_write_log_hook(nullptr);
  ASSERT_EQ(g_logged.size(), 2u);
  // The hook receives byte addresses: word 0x10 is byte 0x20 for the low half and 0x21 for the
  // high half.
  EXPECT_EQ(g_logged[0], (std::pair<uint16_t, uint8_t>{0x20, 0xAB}));
  EXPECT_EQ(g_logged[1], (std::pair<uint16_t, uint8_t>{0x21, 0xCD}));
}

TEST(PpuPorts, UnknownRegistersAreInert) {
  auto p = MakePpu();
  std::vector<uint8_t> before(sizeof(Ppu));
  std::memcpy(before.data(), p.get(), sizeof(Ppu));
  // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
  for (int r = 0x34; r <= 0xFF; r++) ppu_write(p.get(), uint8_t(r), 0xFF);
  EXPECT_EQ(std::memcmp(before.data(), p.get(), sizeof(Ppu)), 0);
  for (int r : {0x00, 0x18, 0x33, 0x40, 0xFF}) EXPECT_EQ(ppu_read(p.get(), uint8_t(r)), 0) << r;
}

TEST(PpuPorts, ResetKeepsHostBindings) {
  auto p = MakePpu();
  Frame f(800, 225);
  uint32_t ov[256 * 4];
  ASSERT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, PPU_RENDER_WHOLE_LINE | PPU_RENDER_NO_OBJ_LIMITS));
  ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 2, ov, 1024, 4));
  PpuSetExtraSpace(p.get(), 96);
  PpuSetWidescreenLayerMirror(p.get(), 2);
  ppu_write(p.get(), 0x00, 0x0F);
  ppu_write(p.get(), 0x15, 0x81);
  // Reset must undo what the ports and margin calls changed, such as brightness, the VRAM step of
  // 32 and the mirror mask. The frame buffer, render flags and overlay surfaces stay bound, so the
  // host can go on drawing without binding them again.
  ppu_reset(p.get());
  EXPECT_EQ(p->pixels, f.data());
  EXPECT_EQ(p->pitch, f.pitch());
  EXPECT_EQ(p->rows, 225);
  EXPECT_EQ(p->renderFlags, uint32_t(PPU_RENDER_WHOLE_LINE | PPU_RENDER_NO_OBJ_LIMITS));
  EXPECT_EQ(p->overlaySurface[2], ov);
  EXPECT_EQ(p->overlayPitch[2], 1024u);
  EXPECT_EQ(p->extraLeft + p->extraRight + p->extraAlloc, 0);
  EXPECT_EQ(p->mirrorMask, 0);
  EXPECT_EQ(p->inidisp, 0);
  EXPECT_EQ(p->vramStep, 1);
  EXPECT_EQ(p->holdEnable, 1);
  EXPECT_EQ(p->lastLine, -1);
}

static std::vector<uint8_t> SaveBlock(Ppu *p) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(ppu_saveload(p, &w.iface), 1);
  // The bytes are copied out before the writer's buffer is freed.
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  return out;
}

TEST(PpuSave, BlockRoundTripsRegistersAndMemories) {
  auto a = MakePpu();
  uint32_t seed = 12345;
  // The generator uses bits 16-23 of the state, since the low bits of such a generator repeat
  // after short periods. The fixed seed makes each run the same.
  auto rnd = [&seed]() { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
  // Registers through the ports, memories directly.
  for (int r = 0; r < 0x34; r++)
    if (r != 0x04 && r != 0x18 && r != 0x19 && r != 0x22) ppu_write(a.get(), uint8_t(r), rnd());
  for (auto &w : a->vram) w = uint16_t(rnd() | rnd() << 8);
  for (auto &w : a->cgram) w = uint16_t(rnd() | rnd() << 8);
  for (auto &b : a->oam) b = rnd();
  auto bytes = SaveBlock(a.get());
  ASSERT_EQ(bytes.size(), size_t(PPU_SAVE_BLOCK));
  EXPECT_EQ(std::memcmp(bytes.data(), "PPU0", 4), 0);
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, PPU_SAVE_BODY);
  // Register byte 4 is BGMODE, 58 is TM (golden positions of the layout).
  EXPECT_EQ(bytes[8 + 4], a->bgmode);
  EXPECT_EQ(bytes[8 + 58], a->tm);
  // An 8-byte header and 64 register bytes put CGRAM at 72. Its 512 bytes put OAM at 584, and
  // OAM's 544 bytes put VRAM at 1128. Changing any of these offsets breaks existing saves.
  EXPECT_EQ(bytes[72] | bytes[73] << 8, a->cgram[0]);
  EXPECT_EQ(bytes[584], a->oam[0]);
  EXPECT_EQ(bytes[1128] | bytes[1129] << 8, a->vram[0]);

  auto b = MakePpu();
  b->vramAddr = 0x4444;  // latches are not part of the block
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, bytes.data(), bytes.size());
  ASSERT_EQ(ppu_saveload(b.get(), &r.iface), 1);
  EXPECT_FALSE(r.failed);
  // Saving the loaded PPU again and comparing whole blocks covers every saved field without naming
  // each one.
  EXPECT_EQ(SaveBlock(b.get()), bytes);
  EXPECT_EQ(b->vramAddr, 0x4444);
}

// Each case damages one header byte: the tag is in bytes 0-3 and the little-endian length in bytes
// 4-7. The target holds 0x5555 where the block holds 0x1234, so loading the body before checking
// the header would show.
TEST(PpuSave, BadTagOrLengthIsRefusedAndLeavesTheRecord) {
  auto a = MakePpu();
  a->vram[7] = 0x1234;
  auto good = SaveBlock(a.get());
  struct Case {
    const char *what;
    size_t offset;
    uint8_t value;
  } cases[] = {{"tag", 0, 'Q'}, {"tag digit", 3, '1'}, {"length", 4, 0x00}, {"length high", 7, 0x01}};
  for (const auto &c : cases) {
    auto bad = good;
    bad[c.offset] = c.value;
    auto b = MakePpu();
    b->vram[7] = 0x5555;
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, bad.data(), bad.size());
    EXPECT_EQ(ppu_saveload(b.get(), &r.iface), 0) << c.what;
    EXPECT_EQ(b->vram[7], 0x5555) << c.what;
  }
}

TEST(PpuSave, LatchBytesOrderAndMasking) {
  auto p = MakePpu();
  p->vramAddr = 0x1234;
  p->vramIncOnHigh = 1;
  p->vramRemap = 2;
  p->vramStep = 32;
  p->vramPrefetch = 0xBEEF;
  p->cgramAddr = 0x40;
  p->oamAddr = 0x81;
  p->oamSecond = 1;
  p->m7LineStartX = -2;
  p->hLatch = 0x155;
  p->countersLatched = 1;
  uint8_t b[PPU_LATCH_BYTES];
  ppu_packLatches(p.get(), b);
  // Values wider than a byte are little-endian: -2 fills bytes 24-27 as FE FF FF FF, and the
  // horizontal latch 0x155 is 55 01 at bytes 36-37.
  const uint8_t expect[PPU_LATCH_BYTES] = {0x34, 0x12, 1, 2, 32, 0, 0xEF, 0xBE, 0x40, 0, 0, 0x81, 0, 1, 0,
                                           0,    0,    0, 0, 0,  0, 0, 0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 0, 0,
                                           0,    0,    0, 0, 0,  0, 0x55, 0x01, 0,  0,    0,    0,    1,    0};
  EXPECT_EQ(std::memcmp(b, expect, sizeof b), 0);

  // Corrupt values from a file are masked: flags to 0/1, remap to 2 bits, step to 1/32/128.
  uint8_t bad[PPU_LATCH_BYTES];
  std::memset(bad, 0xFF, sizeof bad);
  auto q = MakePpu();
  ppu_unpackLatches(q.get(), bad);
  EXPECT_EQ(q->oamSecond, 1);
  EXPECT_EQ(q->oamHigh, 1);
  EXPECT_EQ(q->vramRemap, 3);
  EXPECT_EQ(q->vramStep, 1);
  EXPECT_EQ(q->cgramSecond, 1);
  // The OAM port stays inside the high table with these latches.
  ppu_write(q.get(), 0x04, 0x5A);
  // Address 0xFF with the second-byte flag gives 0xFF * 2 + 1 = 511. Its low five bits are 31, the
  // last byte of the 32-byte high table.
  EXPECT_EQ(q->oam[512 + 31], 0x5A);

  // Through a stream in both directions.
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  ppu_saveloadLatches(p.get(), &w.iface);
  ASSERT_EQ(w.size, size_t(PPU_LATCH_BYTES));
  auto r2 = MakePpu();
  SaveLoadMemReader rd;
  saveload_mem_reader_init(&rd, w.data, w.size);
  // The same function saves and loads; the stream it is given decides the direction. The writer is
  // freed only afterwards because the reader was handed its buffer.
  ppu_saveloadLatches(r2.get(), &rd.iface);
  saveload_mem_writer_free(&w);
  EXPECT_EQ(r2->vramAddr, 0x1234);
  EXPECT_EQ(r2->m7LineStartX, -2);
  EXPECT_EQ(r2->hLatch, 0x155);
}

TEST(PpuPorts, VblankReloadsOamAddressUnlessForcedBlank) {
  auto p = MakePpu();
  ppu_write(p.get(), 0x02, 0x20);
  ppu_write(p.get(), 0x03, 0x01);
  ppu_write(p.get(), 0x04, 1);
  ppu_write(p.get(), 0x04, 2);
  ppu_write(p.get(), 0x33, 0x05);
  ppu_handleVblank(p.get());
  // The two data writes moved the address on; vertical blank brings back the value last set
  // through $2102 and $2103 and clears the half-word flag.
  EXPECT_EQ(p->oamAddr, 0x20);
  EXPECT_EQ(p->oamHigh, 1);
  EXPECT_EQ(p->oamSecond, 0);
  // SETINI 0x05 sets bit 0, interlace, which is latched at vertical blank, and bit 2, overscan.
  EXPECT_EQ(p->interlaceLatch, 1);
  EXPECT_EQ(ppu_checkOverscan(p.get()), 1);
  ppu_write(p.get(), 0x00, 0x80);
  ppu_write(p.get(), 0x04, 1);
  ppu_handleVblank(p.get());
  // Under forced blank the reload is skipped, so the flag left by the single data write survives.
  EXPECT_EQ(p->oamSecond, 1);
}

}  // namespace
