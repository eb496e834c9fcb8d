// The handler frame and the base cycle counts of the executor.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "machine816.h"
#include "program/exec816.h"

namespace {

using kvtest::Access;
using kvtest::Machine816;

TEST(ExecFrame, MismatchLeavesRecordUntouchedAfterOneRead) {
  Machine816 m;
  m->k = 0x81;
  m->pc = 0x9000;
  m->cyclesUsed = 200;
  m->a = 0x1234;
  m.code({0xA9, 0x55});  // LDA #$55
  Interp816 before = *m.cpu();
  m.startLog();
  EXPECT_EQ(kv_exec_step(m.cpu(), 0xAD, -1), 0u);
  EXPECT_EQ(std::memcmp(&before, m.cpu(), sizeof before), 0);
  ASSERT_EQ(m.log().size(), 1u);
  EXPECT_EQ(m.log()[0], (Access{'r', 0x819000, 0, 0xA9, 0}));
  // A second accepted opcode that is not the byte refuses as well.
  EXPECT_EQ(kv_exec_step(m.cpu(), 0xAD, 0xEA), 0u);
  EXPECT_EQ(m->pc, 0x9000);
  EXPECT_EQ(m->cyclesUsed, 200);
}

TEST(ExecFrame, MatchSetsCurrentPcAndRunsTheByteFound) {
  struct Row {
    uint8_t byte;
    uint8_t expected;
    int second;
    uint32_t cycles;
    uint16_t pc;
  };
  const Row rows[] = {
      {0xEA, 0xEA, -1, 2, 0xC0FC},    // the expected opcode
      {0xEA, 0xB5, 0xEA, 2, 0xC0FC},  // the second accepted opcode runs as itself (NOP)
      {0xB5, 0xB5, 0xEA, 4, 0xC0FD},  // the first still runs with a second given (LDA dp,X)
  };
  for (const Row &r : rows) {
    Machine816 m;
    m->k = 0x80;
    m->pc = 0xC0FB;
    m.code({r.byte, 0x10});
    g_interp816_cur_pc = 0;
    EXPECT_EQ(kv_exec_step(m.cpu(), r.expected, r.second), r.cycles) << std::hex << int(r.byte);
    EXPECT_EQ(g_interp816_cur_pc, 0x80C0FBu);
    EXPECT_EQ(m->pc, r.pc);
    EXPECT_EQ(m->cyclesUsed, r.cycles);
  }
}

TEST(ExecFrame, OperandFetchWrapsInsideTheProgramBank) {
  Machine816 m;
  m->k = 0x12;
  m->pc = 0xFFFF;
  m.put(0x12FFFF, {0xA9});  // LDA #
  m.put(0x120000, {0x77});
  m.put(0x130000, {0x99});
  EXPECT_EQ(m.step(), 2u);
  EXPECT_EQ(m->a & 0xFF, 0x77);
  EXPECT_EQ(m->pc, 0x0001);
  EXPECT_EQ(m->k, 0x12);
}

TEST(ExecFrame, BodyAloneForThePageEngine) {
  Machine816 m;
  m.code({0xA9, 0x80});
  m->pc = 0x8001;  // the engine has fetched the opcode itself
  EXPECT_EQ(kv_exec_run(m.cpu(), 0xA9), 2u);
  EXPECT_EQ(m->a & 0xFF, 0x80);
  EXPECT_EQ(m->n, 1);
  EXPECT_EQ(m->pc, 0x8002);
}

// Every opcode in a neutral state (native mode, 8-bit registers, DP = 0, zero operands and
// index registers, all flags clear, BRK hook on) costs its base count; only COP and RTI,
// which always add one, and the branches taken on clear flags add to it.
TEST(ExecCycles, NeutralStateCostsTheBaseCount) {
  Machine816 m;
  for (int op = 0; op < 256; op++) {
    for (uint32_t a = 0; a < 0x200; a++) m.mem(a) = 0;
    for (uint32_t a = 0x8000; a < 0x8010; a++) m.mem(a) = 0;
    m.mem(0x8000) = static_cast<uint8_t>(op);
    Interp816 *c = m.cpu();
    c->a = c->x = c->y = c->dp = 0;
    c->db = c->k = 0;
    c->sp = 0x01F0;
    c->pc = 0x8000;
    c->c = c->z = c->v = c->n = c->i = c->d = c->e = 0;
    c->mf = c->xf = 1;
    c->waiting = c->stopped = 0;
    c->brkHook = 1;
    uint32_t extra = 0;
    if (op == 0x02 || op == 0x40) extra = 1;
    if (op == 0x10 || op == 0x50 || op == 0x90 || op == 0xD0) extra = 1;  // BPL BVC BCC BNE
    EXPECT_EQ(m.step(), kv_exec_base_cycles[op] + extra) << "opcode " << std::hex << op;
  }
}

// Spot values of the table against the data sheet's counts.
TEST(ExecCycles, TableSpotValues) {
  struct Row {
    uint8_t op;
    uint8_t cycles;
  };
  const Row rows[] = {{0x00, 7}, {0x02, 7}, {0x40, 6}, {0x22, 8}, {0x20, 6}, {0xFC, 8}, {0x6B, 6}, {0x60, 6},
                      {0x54, 7}, {0x44, 7}, {0xD4, 6}, {0xF4, 5}, {0x62, 6}, {0xEB, 3}, {0xCB, 3}, {0xDB, 3},
                      {0x42, 2}, {0x82, 4}, {0x80, 3}, {0x5C, 4}, {0xDC, 6}, {0x7C, 6}, {0x6C, 5}, {0x9F, 5},
                      {0x1E, 7}, {0x9D, 5}, {0xB1, 5}, {0xB7, 6}, {0xB3, 7}, {0x0B, 4}, {0x2B, 5}, {0xAB, 4}};
  for (const Row &r : rows) EXPECT_EQ(kv_exec_base_cycles[r.op], r.cycles) << std::hex << int(r.op);
}

// Runs every opcode from varied states on two machines with the same memory and record,
// `run_a` on one and `run_b` on the other, and expects the same record, cycles, current PC
// and bus and hook calls.
template <class RunA, class RunB>
void ExpectEveryOpcodeAlike(RunA run_a, RunB run_b) {
  Machine816 a, b;
  std::mt19937 rng(816);
  std::vector<uint8_t> bank0(0x10000);
  for (int round = 0; round < 6; round++) {
    for (uint8_t &v : bank0) v = static_cast<uint8_t>(rng());
    Interp816 start{};
    start.a = static_cast<uint16_t>(rng()), start.x = static_cast<uint16_t>(rng());
    start.y = static_cast<uint16_t>(rng()), start.sp = static_cast<uint16_t>(rng());
    start.dp = round % 2 ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(rng() & 0xFF00);
    start.db = round % 3 ? 0x00 : 0x7E;
    start.pc = static_cast<uint16_t>(0x8000 + (rng() & 0x7FF0));
    start.e = round == 5;
    start.brkHook = round % 2;
    const uint8_t p = static_cast<uint8_t>(rng());
    const auto hook = round == 4 ? Machine816::Hook::Accept : Machine816::Hook::Absent;
    for (int op = 0; op < 256; op++) {
      Machine816 *ms[2] = {&a, &b};
      for (Machine816 *m : ms) {
        std::memcpy(&m->mem(0), bank0.data(), bank0.size());
        m->mem(start.pc) = static_cast<uint8_t>(op);
        Interp816 &c = *m->cpu();
        c.a = start.a, c.x = start.x, c.y = start.y, c.sp = start.sp, c.dp = start.dp;
        c.k = 0, c.db = start.db, c.pc = start.pc, c.e = start.e, c.brkHook = start.brkHook;
        c.irqWanted = c.nmiWanted = c.waiting = c.stopped = 0;
        c.cyclesUsed = 0;
        interp816_setFlags(&c, p);
        m->setHooks(hook, hook);
        m->startLog();
      }
      g_interp816_cur_pc = 0;
      const uint32_t ca = run_a(a, static_cast<uint8_t>(op));
      const uint32_t pa = g_interp816_cur_pc;
      g_interp816_cur_pc = 0;
      const uint32_t cb = run_b(b, static_cast<uint8_t>(op));
      SCOPED_TRACE(testing::Message() << "opcode " << op << " round " << round);
      EXPECT_EQ(ca, cb);
      EXPECT_EQ(pa, g_interp816_cur_pc);
      EXPECT_EQ(std::memcmp(&a->a, &b->a, sizeof(Interp816) - offsetof(Interp816, a)), 0);
      EXPECT_EQ(a.log(), b.log());
    }
  }
}

// The frame runs each opcode through a body of its own in optimised builds; the body
// alone (kv_exec_any) runs the shared switch. Both must leave the same record, return the
// same cycles and make the same bus and hook calls, for every opcode from varied states.
TEST(ExecFrame, FrameBodiesMatchTheSwitchForEveryOpcode) {
  ExpectEveryOpcodeAlike([](Machine816 &m, uint8_t op) { return kv_exec_step(m.cpu(), op, -1); },
                         [](Machine816 &m, uint8_t) { return kv_exec_any(m.cpu()); });
}

// The same for the frame over a code view: its per-opcode bodies against the shared switch
// over the same copy of the program bank (here the live memory of bank 0).
TEST(ExecFrame, CodeViewFrameBodiesMatchTheSwitchForEveryOpcode) {
  ExpectEveryOpcodeAlike([](Machine816 &m, uint8_t op) { return kv_exec_step_code(m.cpu(), op, -1, &m.mem(0)); },
                         [](Machine816 &m, uint8_t op) {
                           Interp816 *cpu = m.cpu();
                           g_interp816_cur_pc = cpu->pc;
                           cpu->pc = static_cast<uint16_t>(cpu->pc + 1);
                           return kv_exec_run_code(cpu, op, &m.mem(0));
                         });
}

}  // namespace
