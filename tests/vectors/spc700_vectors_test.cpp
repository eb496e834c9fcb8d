// SPC700 single-step vectors: every instruction is run once on a flat 64 KiB bus and the final
// registers, memory and cycle count are compared. The interpreter deliberately departs from the
// chip in a few places; each departure is a named rule that adjusts only the cases it describes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "snes/spc.h"
#include "support/vectors.h"

namespace {

// Executes each recorded SPC700 case for one opcode and collects the differences in a text, which
// is empty on a pass. A case is loaded into the flat memory and a fresh Spc, and its Expectation
// starts strict, with the recorded cycle count. Matching entries of kRules then loosen or replace
// parts of it before the interpreter runs through the Read and Write callbacks. The memory block
// is shared by all cases, so it has to be cleared before each load.
struct FlatBus {
  std::array<uint8_t, 0x10000> mem{};
  static uint8_t Read(void *u, uint16_t a) { return static_cast<FlatBus *>(u)->mem[a]; }
  static void Write(void *u, uint16_t a, uint8_t v) { static_cast<FlatBus *>(u)->mem[a] = v; }
};

// What a case is checked against; rules relax parts of it.
struct Expectation {
  bool checkA = true, checkY = true;
  // Flag bits cleared here are ignored on both sides of the comparison.
  uint8_t pswMask = 0xFF;
  int cycles = 0;
  bool expectStopped = false;
};

struct Rule {
  const char *name;
  const char *reason;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*applies)(const kvtest::Spc700Vector &v, uint8_t opcode);
  void (*adjust)(Expectation &e);
};

const Rule kRules[] = {
    {"div-large-quotient",
     "DIV YA,X gives A = low byte of YA/X and Y = YA mod X (A = $FF, Y = old A for X = 0); the chip's "
     "iterative divider differs whenever Y >= 2X, so A, Y and the n/z flags taken from A are not compared",
     [](const kvtest::Spc700Vector &v, uint8_t op) {
       // The product is computed as int, so it does not wrap: X = $80 gives 256, which Y can never
       // reach. X = $10 matches from Y = $20 upward, and X = 0 matches every Y.
       return op == 0x9E && v.initial.y >= 2 * v.initial.x;
     },
     [](Expectation &e) {
       e.checkA = false;
       e.checkY = false;
       // Clears bits 7 and 1, leaving mask $7D, so the remaining flags, v and h among them, are
       // still compared.
       e.pswMask &= static_cast<uint8_t>(~0x82);
     }},
    {"sleep-stop-halt",
     "SLEEP and STOP latch the halted state and take 3 cycles; the vectors record 7 cycles of the halted "
     "chip's bus activity",
     [](const kvtest::Spc700Vector &, uint8_t op) { return op == 0xEF || op == 0xFF; },
     [](Expectation &e) {
       // Replaces the recorded count instead of subtracting from it.
       e.cycles = 3;
       e.expectStopped = true;
     }},
};

struct RuleCount {
  int adjusted = 0;
  int passed = 0;
};

}  // namespace

TEST(Spc700Vectors, SingleStep) {
  std::vector<std::string> files = kvtest::VectorFiles("spc700");
  if (files.empty()) {
    GTEST_SKIP() << "SPC700 vectors not found (set KV_TEST_VECTORS_DIR)";
  }
  int run = 0, passed = 0, failed = 0, reported = 0;
  std::map<std::string, RuleCount> perRule;
  auto bus = std::make_unique<FlatBus>();
  Spc spc{};
  for (const std::string &file : files) {
    std::vector<kvtest::Spc700Vector> cases = kvtest::LoadSpc700(file);
    for (const kvtest::Spc700Vector &v : cases) {
      run++;
      // Without this, bytes left by the previous case would show up in cells the new one does not
      // list.
      bus->mem.fill(0);
      for (const auto &cell : v.initial.ram) bus->mem[cell.addr & 0xFFFF] = cell.value;
      // Used only to select rules; the interpreter is not handed the opcode and gets it through
      // the bus.
      uint8_t opcode = bus->mem[v.initial.pc];
      // Resets the whole state, including the stopped latch a SLEEP or STOP case leaves set, so it
      // must precede the register loads.
      spc = Spc{};
      spc.a = v.initial.a;
      spc.x = v.initial.x;
      spc.y = v.initial.y;
      spc.sp = v.initial.sp;
      spc.pc = v.initial.pc;
      spc_setPsw(&spc, v.initial.psw);

      Expectation e;
      e.cycles = v.cycleCount;
      // The two rules test different opcodes, so at most one applies and a single pointer is
      // enough to credit the pass.
      const Rule *applied = nullptr;
      for (const Rule &r : kRules) {
        if (r.applies(v, opcode)) {
          r.adjust(e);
          applied = &r;
          perRule[r.name].adjusted++;
        }
      }

      int cycles = spc_runOpcodeOnBus(&spc, bus.get(), FlatBus::Read, FlatBus::Write);
      std::string why;
      auto mismatch = [&](const char *what, int got, int want) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s=%02X(want %02X)", what, got, want);
        why += buf;
      };
      if (spc.pc != v.final.pc) mismatch("pc", spc.pc, v.final.pc);
      if (e.checkA && spc.a != v.final.a) mismatch("a", spc.a, v.final.a);
      if (spc.x != v.final.x) mismatch("x", spc.x, v.final.x);
      if (e.checkY && spc.y != v.final.y) mismatch("y", spc.y, v.final.y);
      if (spc.sp != v.final.sp) mismatch("sp", spc.sp, v.final.sp);
      if ((spc_getPsw(&spc) & e.pswMask) != (v.final.psw & e.pswMask))
        mismatch("psw", spc_getPsw(&spc), v.final.psw);
      if (cycles != e.cycles) mismatch("cycles", cycles, e.cycles);
      // Checked in both directions: an opcode no rule marks as halting must leave stopped at 0.
      if (e.expectStopped != (spc.stopped != 0)) mismatch("stopped", spc.stopped, e.expectStopped);
      for (const auto &cell : v.final.ram) {
        if (bus->mem[cell.addr & 0xFFFF] != cell.value) {
          char what[16];
          std::snprintf(what, sizeof what, "[%04X]", cell.addr);
          mismatch(what, bus->mem[cell.addr & 0xFFFF], cell.value);
        }
      }
      if (why.empty()) {
        passed++;
        if (applied) perRule[applied->name].passed++;
      } else {
        failed++;
        // Reports the first 25 failures in full; the rest only raise the count that fails the test
        // below.
        if (reported++ < 25) ADD_FAILURE() << file << " \"" << v.name << "\":" << why;
      }
    }
  }
  std::printf("[spc700 vectors] run %d, passed %d, failed %d\n", run, passed, failed);
  for (const Rule &r : kRules) {
    // The lookup creates a zero entry for a rule that matched no case, so it is still printed.
    const RuleCount &c = perRule[r.name];
    std::printf("[spc700 vectors] rule %s: adjusted %d (passed %d) -- %s\n", r.name, c.adjusted, c.passed,
                r.reason);
  }
  EXPECT_EQ(failed, 0);
  EXPECT_GT(run, 0);
}
