/*
 * Pins down the 65816 register records Interp816 and Cpu: reset state, packing of the status byte
 * P, the exact saved bytes, and the stop raised when an opcode runs without native coverage. Apart
 * from the reset test, which needs a bus for its vector, the Interp816 tests work on zeroed
 * records. Save tests go through an in-memory writer, whose buffer must outlive any reader or
 * compare using it. The last two tests check the fixture loader and LoROM builder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "snes/cpu.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

// Covers the full 24-bit address space, 16 MiB, so it belongs on the heap rather than the stack.
struct FlatBus {
  std::array<uint8_t, 1 << 24> mem{};
};
uint8_t flat_read(void *u, uint32_t a) { return static_cast<FlatBus *>(u)->mem[a & 0xFFFFFF]; }
void flat_write(void *u, uint32_t a, uint8_t v) { static_cast<FlatBus *>(u)->mem[a & 0xFFFFFF] = v; }

TEST(CpuRecord, ResetReadsVectorAndPowerOnFlags) {
  auto bus = std::make_unique<FlatBus>();
  // The reset vector is stored low byte first, so 00 80 gives pc $8000.
  bus->mem[0xFFFC] = 0x00;
  bus->mem[0xFFFD] = 0x80;
  Interp816 *cpu = interp816_init(bus.get(), flat_read, flat_write);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->brkHook, 1);
  cpu->a = 0x1234;
  interp816_reset(cpu);
  EXPECT_EQ(cpu->pc, 0x8000);
  EXPECT_EQ(cpu->sp, 0x0100);
  EXPECT_EQ(cpu->a, 0);
  // 0x34 is M (0x20), X (0x10) and I (0x04).
  EXPECT_EQ(interp816_getFlags(cpu), 0x34);
  interp816_free(cpu);
}

TEST(CpuRecord, SetFlagsKeepsModeInvariants) {
  Interp816 r{};
  r.e = 1;
  r.sp = 0x12FF;
  r.x = 0xABCD;
  r.y = 0x1234;
  // P = 0 asks for 16-bit registers, but emulation mode forces M and X back to 1, cuts the index
  // registers to 8 bits and puts SP in page 1: 0x12FF becomes 0x01FF.
  interp816_setFlags(&r, 0x00);
  EXPECT_EQ(r.mf, 1);
  EXPECT_EQ(r.xf, 1);
  EXPECT_EQ(r.sp, 0x01FF);
  EXPECT_EQ(r.x, 0x00CD);
  EXPECT_EQ(r.y, 0x0034);

  Interp816 n{};
  n.a = 0xBEEF;
  n.x = 0xABCD;
  n.y = 0x1234;
  interp816_setFlags(&n, 0x10);
  EXPECT_EQ(n.x, 0x00CD);
  EXPECT_EQ(n.y, 0x0034);
  EXPECT_EQ(n.a, 0xBEEF);
  EXPECT_EQ(interp816_getFlags(&n), 0x10);
}

TEST(CpuRecord, SaveLoadRoundTripKeepsCyclesUsed) {
  Interp816 src{};
  src.a = 0x1111; src.x = 0x22; src.y = 0x33; src.sp = 0x1FF0; src.pc = 0x8123; src.dp = 0x0400;
  src.k = 0x81; src.db = 0x7E; src.c = 1; src.n = 1; src.i = 1; src.xf = 1; src.brkHook = 1;
  src.waiting = 1; src.nmiWanted = 1;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  interp816_saveload(&src, &w.iface);
  // Six 16-bit registers, the two bank bytes and fourteen flag bytes: 12 + 2 + 14 = 28.
  ASSERT_EQ(w.size, 28u);

  Interp816 dst{};
  // A nonzero marker shows that loading leaves this unsaved field alone.
  dst.cyclesUsed = 9;
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, w.data, w.size);
  interp816_saveload(&dst, &r.iface);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(dst.cyclesUsed, 9);
  // Evens out the unsaved field so that it cannot affect the raw compare, which runs from a to the
  // end of the record.
  dst.cyclesUsed = src.cyclesUsed;
  EXPECT_EQ(std::memcmp(&dst.a, &src.a, sizeof(Interp816) - offsetof(Interp816, a)), 0);
  saveload_mem_writer_free(&w);
}

TEST(CpuRecord, CoverageStopLineAndStatus) {
  Interp816 r{};
  r.k = 0x0A; r.pc = 0x00BC; r.mf = 1; r.xf = 0; r.waiting = 1; r.irqWanted = 1;
  // The opcode runs in a child process, so exit status 86 does not end the test program; the
  // pattern is matched against its stderr.
  EXPECT_EXIT(interp816_runOpcode(&r), testing::ExitedWithCode(86),
              "^\\[native coverage missing\\] 0a:00bc M=1 X=0 waiting=1 stopped=0 NMI=0 IRQ=1\n$");
}

TEST(CpuRecord, SavedBlockByteOrder) {
  Interp816 r{};
  // Each byte's value is its one-based position in the block, so a swapped or misplaced byte shows
  // up.
  r.a = 0x0201; r.x = 0x0403; r.y = 0x0605; r.sp = 0x0807; r.pc = 0x0A09; r.dp = 0x0C0B;
  r.k = 0x0D; r.db = 0x0E;
  r.c = 1; r.z = 0; r.v = 1; r.n = 0; r.i = 1; r.d = 0; r.xf = 0; r.mf = 1; r.e = 0;
  r.irqWanted = 1; r.nmiWanted = 0; r.waiting = 1; r.stopped = 0; r.brkHook = 1;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  interp816_saveload(&r, &w.iface);
  const uint8_t want[28] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                            1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1};
  ASSERT_EQ(w.size, sizeof want);
  EXPECT_EQ(std::memcmp(w.data, want, sizeof want), 0);
  saveload_mem_writer_free(&w);
}

// A loaded block may come from a damaged file: flag bytes become 0 or 1 and the width
// invariants hold afterwards. SP is kept as saved, since TXS/TCS may leave it outside page 1
// in emulation mode.
TEST(CpuRecord, LoadNormalisesFlagBytesButKeepsTheStackPointer) {
  uint8_t block[28] = {0x34, 0x12, 0xCD, 0xAB, 0x78, 0x56, 0x30, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                       0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  Interp816 r{};
  SaveLoadMemReader rd;
  saveload_mem_reader_init(&rd, block, sizeof block);
  interp816_saveload(&r, &rd.iface);
  EXPECT_EQ(r.c, 1);
  // Bit 0 decides: 0xFF loads as 1, but 0x02 loads as 0.
  EXPECT_EQ(r.z, 0);
  EXPECT_EQ(r.e, 1);
  // The block holds 0 for both width flags; its e = 1 overrides them.
  EXPECT_EQ(r.mf, 1);
  EXPECT_EQ(r.xf, 1);
  EXPECT_EQ(r.x, 0x00CD);
  EXPECT_EQ(r.y, 0x0078);
  EXPECT_EQ(r.a, 0x1234);
  EXPECT_EQ(r.sp, 0x0030);
}

TEST(CpuRecord, FlagsPackAndUnpackInNativeMode) {
  for (int p = 0; p < 256; p++) {
    Interp816 r{};
    r.x = 0x1234;
    interp816_setFlags(&r, static_cast<uint8_t>(p));
    EXPECT_EQ(interp816_getFlags(&r), p);
    EXPECT_EQ(r.x, (p & 0x10) ? 0x34 : 0x1234);
  }
  interp816_set_brk_hook_enabled(nullptr, 1);  // tolerated
}

// Throwing leaves the opcode call without ending the process and still honours noreturn.
[[noreturn]] void throwing_exit(int status) { throw status; }

TEST(CpuRecord, CoverageStopExitIsReplaceable) {
  Interp816 r{};
  r.k = 0x80; r.pc = 0x8000; r.mf = 1; r.xf = 1;
  interp816_set_exit_fn(throwing_exit);
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    interp816_runOpcode(&r);
  } catch (int s) {
    status = s;
  }
  std::string err = testing::internal::GetCapturedStderr();
  // The exit function outlives this test's record, so it is put back before later tests run.
  interp816_set_exit_fn(nullptr);
  EXPECT_EQ(status, 86);
  EXPECT_EQ(err, "[native coverage missing] 80:8000 M=1 X=1 waiting=0 stopped=0 NMI=0 IRQ=0\n");
}

TEST(CpuBlock, ResetSaveAndFlags) {
  Cpu *c = cpu_init();
  ASSERT_NE(c, nullptr);
  c->a = 0x1111; c->pc = 0x8000; c->k = 3; c->spare = 9;
  cpu_reset(c);
  EXPECT_EQ(c->a, 0);
  EXPECT_EQ(c->pc, 0);
  EXPECT_EQ(c->sp, 0x0100);
  EXPECT_EQ(c->k, 0);
  EXPECT_EQ(cpu_getFlags(c), 0x34);
  EXPECT_EQ(c->e, 1);
  c->a = 0xBEEF;
  c->spare = 0;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  cpu_saveload(c, &w.iface);
  ASSERT_EQ(w.size, 24u);
  const uint8_t want[24] = {0xEF, 0xBE, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0};
  EXPECT_EQ(std::memcmp(w.data, want, sizeof want), 0);
  Cpu *d = cpu_init();
  SaveLoadMemReader rd;
  saveload_mem_reader_init(&rd, w.data, w.size);
  cpu_saveload(d, &rd.iface);
  EXPECT_EQ(std::memcmp(c, d, sizeof(Cpu)), 0);
  // With e still 1 the index registers would be narrowed anyway; clearing it makes the X bit the
  // cause.
  d->e = 0;
  d->x = 0x1234;
  cpu_setFlags(d, 0x10);
  EXPECT_EQ(d->x, 0x34);
  saveload_mem_writer_free(&w);
  cpu_free(c);
  cpu_free(d);
}

TEST(TestHarness, SmokeFixtureAssembles) {
  auto bin = kvtest::Fixture("smoke");
  ASSERT_GE(bin.size(), 4u);
  EXPECT_EQ(bin[0], 0x78);  // SEI
  EXPECT_EQ(bin.back(), 0xDB);  // STP
}

TEST(TestHarness, LoRomBuilderPlacesHeaderAndChecksum) {
  auto rom = kvtest::LoRomBuilder().Reset(0x8000).Put(0x01, 0x9000, {0xEA, 0xEA}).Build();
  ASSERT_EQ(rom.size(), 512u * 1024);
  EXPECT_EQ(rom[0x7FD5], 0x20);
  EXPECT_EQ(rom[0x7FD7], 0x09);  // 512 KiB
  EXPECT_EQ(rom[0x7FFC], 0x00);
  EXPECT_EQ(rom[0x7FFD], 0x80);
  // Each LoROM bank fills 32 KiB of the file from $8000 up, so $01:9000 lies at 0x8000 + 0x1000.
  EXPECT_EQ(rom[0x8000 + 0x1000], 0xEA);
  uint16_t complement = rom[0x7FDC] | rom[0x7FDD] << 8, checksum = rom[0x7FDE] | rom[0x7FDF] << 8;
  EXPECT_EQ(static_cast<uint16_t>(complement ^ checksum), 0xFFFF);
  uint32_t sum = 0;
  for (uint8_t b : rom) sum += b;
  // The sum can include the checksum fields themselves: a value and its complement always add 2 x
  // 0xFF = 0x1FE, whatever the checksum is.
  EXPECT_EQ(static_cast<uint16_t>(sum), checksum);
}

}  // namespace
