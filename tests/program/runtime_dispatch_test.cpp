// Dispatch through KvProgramStep over a synthetic image, for each of the five profiles:
// the availability gate, bank selection by K & $0F and PC | $8000, refusal with the record
// untouched, patched bytes, the US hot/cold split and the shared cases of bank $00.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program/handlers.h"
#include "program/sites.h"
#include "runtime_support.h"
#include "support/lorom.h"

namespace {

using kvrt::Bus;

// NOP everywhere, with a few instructions placed where the tests look for them.
std::vector<uint8_t> TestImage() {
  // 512 KiB is sixteen 32 KiB banks, so all sixteen values of K & $0F have real bytes behind them.
  // $EA is the one-byte, two-cycle NOP, so an address with nothing placed on it still gives a
  // predictable step.
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(0, 0x8000, {0xA9, 0x22})        // hot in the US image: LDA #$22
      .Put(0, 0x8004, {0xA9, 0x33})        // cold: LDA #$33
      .Put(0, 0x9234, {0xA9, 0x11})        // cold: LDA #$11
      .Put(5, 0x9234, {0xA9, 0x55})        // LDA #$55
      .Put(6, 0x8000, {0xA9, 0x66})        // LDA #$66
      .Put(0, 0x842E, {0x20, 0x00, 0x90})  // JSR $9000
      .Put(0, 0xC0FB, {0x8F, 0xB5, 0x21, 0x7E})
      .NativeNmi(0xA000)
      .NativeIrq(0xB000)
      .Build();
}

// The parameter is the profile number 0 to 4, the same number that SelectProfile,
// KvProgramColdHandler and ProfileParamName work from.
class RuntimeDispatch : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The image is a member because the tests build their Bus from the same bytes that
    // SelectProfile has registered. If selection fails, the fatal assertion keeps the test body
    // from running.
    image_ = TestImage();
    ASSERT_TRUE(kvrt::SelectProfile(GetParam(), image_));
  }
  void TearDown() override {
    // The selected profile, the identity table and the kept image are global to the program, so
    // without this cleanup one test's image would still be in force for the next.
    kvrt::RestoreIdentityTable();
    KvProgramForgetImage();
  }
  std::vector<uint8_t> image_;
};

INSTANTIATE_TEST_SUITE_P(Profiles, RuntimeDispatch, testing::Range(0, 5), kvrt::ProfileParamName());

// Each row sets one CPU state and checks the gate first, then the step. The two must agree: where
// the gate passes, the NOP runs for 2 cycles and counts as one call. Where it fails, the step
// returns 0, the counters stand still and the bus sees no read.
TEST_P(RuntimeDispatch, GateTable) {
  struct Row {
    const char *name;
    uint8_t k;
    uint16_t pc;
    uint8_t stopped, waiting, nmi, irq, i;
    bool pass;
  };
  const Row rows[] = {
      {"bank $00", 0x00, 0x8010, 0, 0, 0, 0, 1, true},
      {"stopped", 0x00, 0x8010, 1, 0, 0, 0, 1, false},
      {"waiting", 0x00, 0x8010, 0, 1, 0, 0, 1, false},
      {"NMI pending", 0x00, 0x8010, 0, 0, 1, 0, 1, false},
      {"IRQ pending, unmasked", 0x00, 0x8010, 0, 0, 0, 1, 0, false},
      {"IRQ pending, masked", 0x00, 0x8010, 0, 0, 0, 1, 1, true},
      {"bank $7D", 0x7D, 0x8010, 0, 0, 0, 0, 1, true},
      {"bank $7E", 0x7E, 0x8010, 0, 0, 0, 0, 1, false},
      {"bank $7F", 0x7F, 0xFFFF, 0, 0, 0, 0, 1, false},
      {"bank $80", 0x80, 0x8000 + 0x10, 0, 0, 0, 0, 1, true},
      {"bank $FF", 0xFF, 0x8010, 0, 0, 0, 0, 1, true},
      {"bank $40 below $8000", 0x40, 0x0010, 0, 0, 0, 0, 1, true},
      {"bank $5F below $8000", 0x5F, 0x0000, 0, 0, 0, 0, 1, true},
      {"bank $6F below $8000", 0x6F, 0x7FFF, 0, 0, 0, 0, 1, true},
      {"bank $C0 below $8000", 0xC0, 0x0010, 0, 0, 0, 0, 1, true},
      {"bank $EF below $8000", 0xEF, 0x0010, 0, 0, 0, 0, 1, true},
      {"bank $70 below $8000", 0x70, 0x0010, 0, 0, 0, 0, 1, false},
      {"bank $20 below $8000", 0x20, 0x1234, 0, 0, 0, 0, 1, false},
      {"bank $F0 below $8000", 0xF0, 0x0010, 0, 0, 0, 0, 1, false},
      {"bank $00 below $8000", 0x00, 0x7FFF, 0, 0, 0, 0, 1, false},
      {"bank $3F below $8000", 0x3F, 0x0000, 0, 0, 0, 0, 1, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bus bus(image_);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->k = r.k;
    cpu->pc = r.pc;
    cpu->stopped = r.stopped;
    cpu->waiting = r.waiting;
    cpu->nmiWanted = r.nmi;
    cpu->irqWanted = r.irq;
    cpu->i = r.i;
    // The counters run on across rows, so each row compares differences and not totals.
    const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
    EXPECT_EQ(KvProgramAvailable(cpu.get()), r.pass);
    // Copied right before the step, so the comparison below covers exactly what the step did to
    // the record.
    const Interp816 before = *cpu;
    EXPECT_EQ(KvProgramStep(cpu.get()), r.pass ? 2u : 0u);  // a NOP wherever the gate passes
    EXPECT_EQ(KvProgramCalls() - calls, r.pass ? 1u : 0u);
    EXPECT_EQ(KvProgramCycles() - cycles, r.pass ? 2u : 0u);
    if (!r.pass) {
      // Refusal has to leave the record as it was, so that the caller can still run the same
      // instruction by other means.
      kvrt::ExpectSameRecord(*cpu, before);
      EXPECT_TRUE(bus.reads.empty());
    }
  }
}

// The null checks come first, while a profile is still selected, so they show that the null record
// alone is enough to refuse. The rest runs with a valid record but no profile.
TEST_P(RuntimeDispatch, DisabledOrWithoutRecordNothingRuns) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->pc = 0x8010;
  EXPECT_FALSE(KvProgramAvailable(nullptr));
  EXPECT_EQ(KvProgramStep(nullptr), 0u);
  EXPECT_EQ(KvProgramControlStep(nullptr), 0u);
  EXPECT_EQ(KvProgramExecute(nullptr), 0u);
  // XOR with a nonzero constant cannot give back the same fingerprint, so this one does not match
  // the kept image. The failed selection also drops the profile chosen in SetUp, which the next
  // line checks.
  EXPECT_FALSE(KvProgramSelectRom(KvRomFnv1a(image_.data(), image_.size()) ^ 0x5A5A5A5A));
  EXPECT_EQ(KvProgramRomProfile(), -1);
  EXPECT_FALSE(KvProgramAvailable(cpu.get()));
  EXPECT_EQ(KvProgramStep(cpu.get()), 0u);
  // A pending NMI gives the control step an event to look at. Without a profile it must still
  // return 0 and must not read a vector or push anything, hence the empty read and write logs.
  cpu->nmiWanted = 1;
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 0u);
  EXPECT_TRUE(bus.reads.empty());
  EXPECT_TRUE(bus.writes.empty());
}

TEST_P(RuntimeDispatch, BankByLowNibbleOfKAndSiteByPcOr8000) {
  struct Row {
    uint8_t k;
    uint16_t pc;
    uint8_t a;  // the operand of the LDA # at site (K & $0F):(PC | $8000)
  };
  // For $D5:1234, K & $0F is 5 and $1234 | $8000 is $9234, so the instruction is the LDA #$55
  // placed at $05:9234. The same PC with K = $C0 reaches bank 0 and loads $11, so the loaded value
  // tells which bank was chosen.
  const Row rows[] = {
      {0x00, 0x9234, 0x11}, {0x80, 0x9234, 0x11}, {0x90, 0x9234, 0x11}, {0x40, 0x1234, 0x11},
      {0xC0, 0x1234, 0x11}, {0x85, 0x9234, 0x55}, {0x45, 0x1234, 0x55}, {0xD5, 0x1234, 0x55},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned{r.k} << ":" << r.pc);
    Bus bus(image_);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->k = r.k;
    cpu->pc = r.pc;
    // Cleared so that an address left by an earlier step cannot satisfy the check at the end of
    // the row.
    g_interp816_cur_pc = 0;
    EXPECT_EQ(KvProgramStep(cpu.get()), 2u);
    EXPECT_EQ(cpu->a & 0xFF, r.a);
    // PC moves by 2 within its own half of the bank: $1234 becomes $1236, not $9236. The site
    // address serves for lookup only and is not written back to the record. The step of 2 also
    // means a one-byte immediate, which is why only the low byte of A is compared.
    EXPECT_EQ(cpu->pc, static_cast<uint16_t>(r.pc + 2));
    EXPECT_EQ(cpu->k, r.k);
    ASSERT_FALSE(bus.reads.empty());
    // The shift binds tighter than the OR, so this is the 24-bit address K:PC, with the mirror
    // bits still in it.
    EXPECT_EQ(bus.reads[0], uint32_t{r.k} << 16 | r.pc);  // fetched at the CPU's own K:PC
    EXPECT_EQ(g_interp816_cur_pc, uint32_t{r.k} << 16 | r.pc);
  }
}

TEST_P(RuntimeDispatch, DifferingByteRefusesWithRecordUntouched) {
  struct Row {
    uint8_t k;
    uint16_t pc;
  };
  // $00:8000 is a hot site of the US image, $00:8004 a cold one, bank $06 has no hot site.
  for (const Row &r : {Row{0x06, 0x8000}, Row{0x00, 0x8000}, Row{0x80, 0x8004}, Row{0x40, 0x1234}}) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned{r.k} << ":" << r.pc);
    Bus bus(image_);
    // The patch goes to the site behind the mirror: for $40:1234 that is $00:9234. It changes the
    // bus's cartridge copy only, so the kept image still expects $A9 there while the fetch returns
    // $42.
    bus.Patch(r.k & 0x0F, r.pc | 0x8000, 0x42);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->k = r.k;
    cpu->pc = r.pc;
    // A nonzero cycle count and a recognisable current PC make a reset, an addition or an
    // overwrite visible, which zeros could hide.
    cpu->cyclesUsed = 200;
    g_interp816_cur_pc = 0x123456;
    const Interp816 before = *cpu;
    const uint64_t calls = KvProgramCalls(), cycles = KvProgramCycles();
    EXPECT_EQ(KvProgramStep(cpu.get()), 0u);
    kvrt::ExpectSameRecord(*cpu, before);
    EXPECT_EQ(g_interp816_cur_pc, 0x123456u);
    // Exactly one read is allowed: the opcode has to be fetched to be compared, and a mismatch
    // must end the step before the operand is touched.
    EXPECT_EQ(bus.reads, std::vector<uint32_t>{uint32_t{r.k} << 16 | r.pc});
    EXPECT_TRUE(bus.writes.empty());
    // A refused step is not counted as a call, and adds no cycles.
    EXPECT_EQ(KvProgramCalls(), calls);
    EXPECT_EQ(KvProgramCycles(), cycles);
  }
}

TEST_P(RuntimeDispatch, PatchedOpcodeRefusesPatchedOperandTakesEffect) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8000;
  // Only the opcode is compared with the kept image. The operand comes from the live bus, so the
  // patched $77 is loaded instead of the image's $66.
  bus.Patch(6, 0x8001, 0x77);
  EXPECT_EQ(KvProgramStep(cpu.get()), 2u);
  EXPECT_EQ(cpu->a & 0xFF, 0x77);
  // A patched first byte is refused even when it is a valid instruction of its own.
  bus.Patch(6, 0x8000, 0xEA);
  // The successful step left PC at $8002, so it has to go back to the site for the second attempt.
  cpu->pc = 0x8000;
  EXPECT_EQ(KvProgramStep(cpu.get()), 0u);
  EXPECT_EQ(cpu->pc, 0x8000);
}

TEST_P(RuntimeDispatch, FamilyWrappersUseTheirOwnBankAndTheirOwnImage) {
  const int p = GetParam();
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  // A direct call takes the expected opcode from the wrapper's bank ($05:9234 holds $A9)
  // and fetches at the CPU's K:PC ($00:9234 also holds $A9, operand $11).
  cpu->pc = 0x9234;
  // The cold table holds sixteen banks per profile, so p * 16 + 5 is bank 5 of the profile under
  // test. K is still 0, so the opcode check passes on bank 5's byte while the operand comes from
  // $00:9235.
  EXPECT_EQ(KvProgramColdHandler(p * 16 + 5)(cpu.get()), 2u);
  EXPECT_EQ(cpu->a & 0xFF, 0x11);
  // The handlers of another profile have no image of theirs kept: they touch nothing.
  for (int q = 0; q < 5; q++) {
    if (q == p) continue;
    // The call above logged its own reads. They have to go, or the empty-log check would fail for
    // a handler that read nothing.
    bus.ClearLog();
    cpu->pc = 0x8010;
    EXPECT_EQ(KvProgramColdHandler(q * 16 + 7)(cpu.get()), 0u) << q;
    EXPECT_TRUE(bus.reads.empty());
  }
}

TEST_P(RuntimeDispatch, UsHotSitesAreColdForTheOtherProfiles) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->pc = 0x8000;  // a hot site of the US image
  if (GetParam() == KV_ROM_PROFILE_US) {
    // In the US profile the cold handler leaves $00:8000 to the hot one and turns it down before
    // fetching, although the opcode there matches.
    EXPECT_EQ(KvProgramColdBank00(cpu.get()), 0u);
    EXPECT_TRUE(bus.reads.empty());
  } else {
    // KvProgramBank00 belongs to the US image alone. Under another profile the same address is an
    // ordinary cold site, run by entry profile * 16 + 0, which loads $22.
    EXPECT_EQ(KvProgramBank00(cpu.get()), 0u);  // no US image kept
    EXPECT_TRUE(bus.reads.empty());
    EXPECT_EQ(KvProgramColdHandler(GetParam() * 16)(cpu.get()), 2u);
    EXPECT_EQ(cpu->a & 0xFF, 0x22);
  }
}

TEST(RuntimeDispatchTables, ColdAndHotTablesInProfileMajorOrder) {
  // The position is profile * 16 + bank, with the profiles in the order US, De, Eu, Fr, Jp. Index
  // 37, for example, is 2 * 16 + 5, which is KvProgramColdEuBank05. Callers compute the index this
  // way, so swapping two entries would run one bank's code for another.
  const KvProgramStepFn cold[80] = {
      KvProgramColdBank00,   KvProgramColdBank01,   KvProgramColdBank02,   KvProgramColdBank03,
      KvProgramColdBank04,   KvProgramColdBank05,   KvProgramColdBank06,   KvProgramColdBank07,
      KvProgramColdBank08,   KvProgramColdBank09,   KvProgramColdBank0a,   KvProgramColdBank0b,
      KvProgramColdBank0c,   KvProgramColdBank0d,   KvProgramColdBank0e,   KvProgramColdBank0f,
      KvProgramColdDeBank00, KvProgramColdDeBank01, KvProgramColdDeBank02, KvProgramColdDeBank03,
      KvProgramColdDeBank04, KvProgramColdDeBank05, KvProgramColdDeBank06, KvProgramColdDeBank07,
      KvProgramColdDeBank08, KvProgramColdDeBank09, KvProgramColdDeBank0a, KvProgramColdDeBank0b,
      KvProgramColdDeBank0c, KvProgramColdDeBank0d, KvProgramColdDeBank0e, KvProgramColdDeBank0f,
      KvProgramColdEuBank00, KvProgramColdEuBank01, KvProgramColdEuBank02, KvProgramColdEuBank03,
      KvProgramColdEuBank04, KvProgramColdEuBank05, KvProgramColdEuBank06, KvProgramColdEuBank07,
      KvProgramColdEuBank08, KvProgramColdEuBank09, KvProgramColdEuBank0a, KvProgramColdEuBank0b,
      KvProgramColdEuBank0c, KvProgramColdEuBank0d, KvProgramColdEuBank0e, KvProgramColdEuBank0f,
      KvProgramColdFrBank00, KvProgramColdFrBank01, KvProgramColdFrBank02, KvProgramColdFrBank03,
      KvProgramColdFrBank04, KvProgramColdFrBank05, KvProgramColdFrBank06, KvProgramColdFrBank07,
      KvProgramColdFrBank08, KvProgramColdFrBank09, KvProgramColdFrBank0a, KvProgramColdFrBank0b,
      KvProgramColdFrBank0c, KvProgramColdFrBank0d, KvProgramColdFrBank0e, KvProgramColdFrBank0f,
      KvProgramColdJpBank00, KvProgramColdJpBank01, KvProgramColdJpBank02, KvProgramColdJpBank03,
      KvProgramColdJpBank04, KvProgramColdJpBank05, KvProgramColdJpBank06, KvProgramColdJpBank07,
      KvProgramColdJpBank08, KvProgramColdJpBank09, KvProgramColdJpBank0a, KvProgramColdJpBank0b,
      KvProgramColdJpBank0c, KvProgramColdJpBank0d, KvProgramColdJpBank0e, KvProgramColdJpBank0f,
  };
  for (unsigned i = 0; i < 80; i++) EXPECT_EQ(KvProgramColdHandler(i), cold[i]) << i;
  // One past the last entry gives a null pointer, so a caller with an unchecked index has to test
  // the result before calling it.
  EXPECT_EQ(KvProgramColdHandler(80), nullptr);
  // The hot table is indexed by bank alone, because hot handlers exist for one profile only, and
  // for banks 0 to 5.
  const KvProgramStepFn hot[6] = {KvProgramBank00, KvProgramBank01, KvProgramBank02,
                                  KvProgramBank03, KvProgramBank04, KvProgramBank05};
  for (unsigned b = 0; b < 6; b++) EXPECT_EQ(KvProgramHotHandler(b), hot[b]) << b;
  EXPECT_EQ(KvProgramHotHandler(6), nullptr);
}

// ---- US image only -------------------------------------------------------------------

class RuntimeUsHot : public testing::Test {
 protected:
  // The same set-up as the parameterised fixture but fixed to the US profile, the one whose kept
  // image the hot handlers accept.
  void SetUp() override {
    image_ = TestImage();
    ASSERT_TRUE(kvrt::SelectProfile(KV_ROM_PROFILE_US, image_));
  }
  void TearDown() override {
    kvrt::RestoreIdentityTable();
    KvProgramForgetImage();
  }
  std::vector<uint8_t> image_;
};

TEST_F(RuntimeUsHot, HotAndColdHandlersPartitionEachBank) {
  struct Row {
    const char *name;
    uint8_t k;
    uint16_t pc;
    bool hot;
  };
  // The mirror rows show that ownership goes by site and not by raw address: $40:0000 becomes
  // $00:8000 and is hot, $40:0004 becomes $00:8004 and is cold.
  const Row rows[] = {
      {"hot $00:8000", 0x00, 0x8000, true},
      {"hot through the $40 mirror", 0x40, 0x0000, true},
      {"hot through $80", 0x80, 0x8000, true},
      {"cold $00:8004", 0x00, 0x8004, false},
      {"cold through the $40 mirror", 0x40, 0x0004, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bus bus(image_);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->k = r.k;
    cpu->pc = r.pc;
    // The handler that does not own the site refuses before any bus access.
    const Interp816 before = *cpu;
    // The condition picks the handler that does not own the site: the cold one for a hot row and
    // the hot one for a cold row.
    EXPECT_EQ((r.hot ? KvProgramColdBank00 : KvProgramBank00)(cpu.get()), 0u);
    kvrt::ExpectSameRecord(*cpu, before);
    EXPECT_TRUE(bus.reads.empty());
    // The owner runs it, and so does the dispatcher.
    EXPECT_EQ((r.hot ? KvProgramBank00 : KvProgramColdBank00)(cpu.get()), 2u);
    EXPECT_EQ(cpu->a & 0xFF, r.hot ? 0x22 : 0x33);
    // Both fields are put back after the direct call. Otherwise the dispatcher would start at the
    // next instruction, and the old value in A could pass for its result.
    cpu->pc = r.pc;
    cpu->a = 0;
    EXPECT_EQ(KvProgramStep(cpu.get()), 2u);
    EXPECT_EQ(cpu->a & 0xFF, r.hot ? 0x22 : 0x33);
  }
}

// The dispatcher's step at the first hot and the first cold site of each bank with hot
// handlers, through the bank and its mirrors: what the handler that owns the site does (its
// cycles, the record, the bus reads), bank $04's hot handler refusing before any access.
TEST_F(RuntimeUsHot, StepIsTheSiteOwnersHandlerInEveryBank) {
  auto first = [](unsigned bank, bool hot) {
    // The counter is 32 bits wide because a 16-bit one would wrap from $FFFF to 0 and the loop
    // would not end.
    for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc)
      if (KvProgramHotSite(bank, uint16_t(pc)) == hot) return uint16_t(pc);
    // Zero can stand for "none found" because the search starts at $8000.
    return uint16_t(0);
  };
  for (unsigned bank = 0; bank < 6; ++bank)
    for (bool hot : {true, false}) {
      const uint16_t site = first(bank, hot);
      if (!site) continue;  // a bank without hot sites
      // The bank serves as the cold index without an offset because the US profile is number 0.
      const KvProgramStepFn owner = hot ? KvProgramHotHandler(bank) : KvProgramColdHandler(bank);
      // The three addresses lead to one site: for $01:8000 they are $01:8000, $81:8000 and
      // $41:0000.
      for (const auto &[k, pc] : {std::pair<uint8_t, uint16_t>{uint8_t(bank), site},
                                  {uint8_t(0x80 | bank), site},
                                  {uint8_t(0x40 | bank), uint16_t(site & 0x7FFF)}}) {
        SCOPED_TRACE(testing::Message() << (hot ? "hot " : "cold ") << std::hex << unsigned{k} << ":" << pc);
        // Each record gets a bus of its own, so memory written by one run cannot affect the other
        // and the read logs can be compared whole.
        Bus owned_bus(image_), stepped_bus(image_);
        auto owned = kvrt::MakeCpu(owned_bus), stepped = kvrt::MakeCpu(stepped_bus);
        owned->k = stepped->k = k;
        owned->pc = stepped->pc = pc;
        const uint32_t expected = owner(owned.get());
        EXPECT_EQ(KvProgramStep(stepped.get()), expected);
        // Zero cycles means refusal. It is expected at bank $04's first hot site and nowhere else,
        // so two equal refusals in another bank cannot pass as agreement.
        EXPECT_EQ(expected == 0, bank == 4 && hot);
        // The records were made on different buses, so this field is made equal by hand before the
        // full comparison.
        owned->user = stepped->user;
        kvrt::ExpectSameRecord(*stepped, *owned);
        EXPECT_EQ(stepped_bus.reads, owned_bus.reads);
      }
    }
}

TEST_F(RuntimeUsHot, HotRefusalIsFinal) {
  Bus bus(image_);
  // The kept image has $A9 here, so the live $EA fails the opcode check even though it is a valid
  // NOP.
  bus.Patch(0, 0x8000, 0xEA);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->pc = 0x8000;
  EXPECT_EQ(KvProgramStep(cpu.get()), 0u);
  EXPECT_EQ(bus.reads.size(), 1u);  // the hot handler's fetch alone: no cold attempt
  EXPECT_EQ(cpu->pc, 0x8000);
}

TEST_F(RuntimeUsHot, BanksWithoutHotSitesHere) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  const KvProgramStepFn hot[] = {KvProgramBank02, KvProgramBank03, KvProgramBank04, KvProgramBank05};
  for (uint16_t pc : {0x8000, 0x9080, 0x9FE5, 0xBF02, 0xFFFF}) {
    cpu->pc = pc;
    // These calls return 0 without a read, so the refusal comes from the PC alone and not from a
    // differing opcode.
    for (KvProgramStepFn h : hot) EXPECT_EQ(h(cpu.get()), 0u);
  }
  EXPECT_TRUE(bus.reads.empty());
  // Their addresses run through the US cold family.
  for (uint8_t k : {0x02, 0x03, 0x04, 0x05}) {
    cpu->k = k;
    // Set again for each bank because the step before it moved PC on. The byte at $8000 in these
    // banks is the filler NOP, hence 2 cycles.
    cpu->pc = 0x8000;
    EXPECT_EQ(KvProgramStep(cpu.get()), 2u) << unsigned{k};
  }
}

TEST_F(RuntimeUsHot, SharedCasesOfBank00) {
  struct Row {
    const char *name;
    uint8_t k;
    uint16_t pc;
    uint8_t live;  // byte the bus shows at the site
    uint32_t cycles;
    uint16_t pcAfter;
    uint8_t kAfter;
  };
  // These sites accept live bytes that differ from the image. At $842E the image has JSR, but a
  // live RTL ($6B) also runs when K is $00, though not when K is $80. At $C0FB to $C0FE a live NOP
  // runs as well as the image's own byte. Elsewhere the usual rule holds, as the last row shows: a
  // NOP over $00:8000 is refused.
  const Row rows[] = {
      {"JSR at $842E", 0x00, 0x842E, 0x20, 6, 0x9000, 0x00},
      {"JSR at $80:842E", 0x80, 0x842E, 0x20, 6, 0x9000, 0x80},
      {"RTL at $00:842E", 0x00, 0x842E, 0x6B, 6, 0x1234, 0x05},
      {"RTL refused at $80:842E", 0x80, 0x842E, 0x6B, 0, 0x842E, 0x80},
      {"other byte at $842E", 0x00, 0x842E, 0xEA, 0, 0x842E, 0x00},
      {"NOP at $C0FB", 0x00, 0xC0FB, 0xEA, 2, 0xC0FC, 0x00},
      {"NOP at $C0FE", 0x00, 0xC0FE, 0xEA, 2, 0xC0FF, 0x00},
      {"NOP at $80:C0FC", 0x80, 0xC0FC, 0xEA, 2, 0xC0FD, 0x80},
      {"NOP at $40:40FD", 0x40, 0x40FD, 0xEA, 2, 0x40FE, 0x40},
      {"image byte LDA dp,X at $C0FC", 0x00, 0xC0FC, 0xB5, 4, 0xC0FE, 0x00},
      {"other byte at $C0FC", 0x00, 0xC0FC, 0xA9, 0, 0xC0FC, 0x00},
      {"NOP at a hot site outside $C0FB-$C0FE", 0x00, 0x8000, 0xEA, 0, 0x8000, 0x00},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bus bus(image_);
    // The OR folds the mirror row back to its site, $40FD to $C0FD. In the rows that show the
    // image's own byte the patch changes nothing.
    bus.Patch(0, r.pc | 0x8000, r.live);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->k = r.k;
    cpu->pc = r.pc;
    cpu->sp = 0x1FFC;  // RTL pulls $1FFD-$1FFF: return address $1233 in bank $05
    // RTL pulls the low byte, the high byte and then the bank, and adds 1 to the address: $1233
    // becomes $1234 in bank $05, as the RTL row expects. The other rows do not depend on these
    // bytes.
    bus.wram[0x1FFD] = 0x33;
    bus.wram[0x1FFE] = 0x12;
    bus.wram[0x1FFF] = 0x05;
    // Guards the table itself: a row on a cold site would go to the cold handler and say nothing
    // about the shared cases.
    ASSERT_TRUE(KvProgramHotSite(0, r.pc));
    EXPECT_EQ(KvProgramStep(cpu.get()), r.cycles);
    EXPECT_EQ(cpu->pc, r.pcAfter);
    EXPECT_EQ(cpu->k, r.kAfter);
  }
}

TEST(RuntimeEnable, UsProfileWithoutFingerprintRunsTheKeptImage) {
  const std::vector<uint8_t> image = TestImage();
  // There is no fixture here, so the test itself clears any image that is still kept, and does so
  // again at the end.
  KvProgramForgetImage();
  KvProgramEnable(true);
  EXPECT_EQ(KvProgramRomProfile(), 0);
  // The count starts from zero here, so the later checks can use totals. The refused step must not
  // add to them: after one refusal and one success the count is 1.
  EXPECT_EQ(KvProgramCalls(), 0u);
  Bus bus(image);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8000;
  EXPECT_EQ(KvProgramStep(cpu.get()), 0u);  // no image kept: nothing runs, nothing is read
  EXPECT_TRUE(bus.reads.empty());
  // The image is handed over directly, without an identity entry or a fingerprint. From then on
  // the same record, still at $06:8000, can run.
  ASSERT_TRUE(KvProgramKeepImage(KV_ROM_PROFILE_US, image.data(), image.size()));
  EXPECT_EQ(KvProgramStep(cpu.get()), 2u);
  EXPECT_EQ(cpu->a & 0xFF, 0x66);
  EXPECT_EQ(KvProgramCalls(), 1u);
  EXPECT_EQ(KvProgramCycles(), 2u);
  KvProgramEnable(false);
  // Disabling closes the gate although the image is still kept at this point.
  EXPECT_FALSE(KvProgramAvailable(cpu.get()));
  KvProgramForgetImage();
}

}  // namespace
