// The host beam driver: positions, line work, dot-1024 work, timer IRQs, V-blank with NMI
// and auto-joypad, overscan, and the event-jumping path against the 2-clock reference.
#include <gtest/gtest.h>

#include <random>

#include "frame_machine.h"
#include "snes/apu.h"
#include "snes/dma.h"

using kvtest::FrameMachine;

namespace {

// HDMA channel 0 writes one byte per line to WMDATA ($2180): every dot-1024 step of a
// visible line advances the WRAM port by one, which makes the H-blank work countable.
void ArmCountingHdma(FrameMachine &m) {
  (*m.wram)[0x0000] = 0xFF;  // repeat, 127 lines
  (*m.wram)[0x0100] = 0xFF;
  (*m.wram)[0x0200] = 0x00;
  Dma *dma = m.snes->dma;
  dma->channel[0].aBank = 0x7E;
  dma->channel[0].aAddress = 0x0000;
  dma->channel[0].bAddress = 0x80;
  dma->channel[0].mode = 0;
  dma->channel[0].hdmaActive = 1;
  kv_hdma_latch_frame(&m.host.hdma, m.snes);
  m.snes->wramPort = 0x10000;
}

TEST(BeamDriver, OddAndZeroCharges) {
  for (bool ref : {false, true}) {
    FrameMachine m(ref);
    m.Place(5, 100);
    kv_advance_beam(1);
    EXPECT_EQ(m.snes->hPos, 102);
    kv_advance_beam(0);
    EXPECT_EQ(m.snes->hPos, 102);
    EXPECT_EQ(m.snes->vPos, 5);
  }
}

TEST(BeamDriver, ChargeAcrossTwoLinesDoesTheirWorkOnce) {
  for (bool ref : {false, true}) {
    FrameMachine m(ref);
    ArmCountingHdma(m);
    m.Place(10, 0);
    const uint64_t before = *m.host.master_cycles;
    m.Charge(3000);
    EXPECT_EQ(*m.host.master_cycles - before, 3000u);
    EXPECT_EQ(m.snes->vPos, 12);
    EXPECT_EQ(m.snes->hPos, 272);
    ASSERT_EQ(m.lines.size(), 3u) << "reference=" << ref;
    EXPECT_EQ(m.lines[0].second, 10);
    EXPECT_EQ(m.lines[1].second, 11);
    EXPECT_EQ(m.lines[2].second, 12);
    EXPECT_EQ(m.snes->wramPort, 0x10002u) << "dot 1024 of lines 10 and 11 only";
    EXPECT_NEAR(m.snes->apuCatchup, 3000 * kKvApuCyclesPerMaster, 1e-9);
  }
}

struct IrqCase {
  const char *name;
  uint8_t hEnable, vEnable;
  uint16_t hTimer, vTimer;
  int line, dot;  // where the IRQ is raised; line -1: never in a frame
};

TEST(BeamDriver, TimerIrqPositions) {
  const IrqCase cases[] = {
      {"H only", 1, 0, 200, 0, 0, 800},
      {"H only, next line", 1, 0, 200, 0, 1, 800},
      {"V only", 0, 1, 0, 100, 101, 1024},
      {"H and V", 1, 1, 50, 30, 31, 200},
      {"H beyond the line", 1, 0, 341, 0, -1, 0},
      {"H at the last dot", 1, 0, 340, 0, 0, 1360},
  };
  for (const IrqCase &c : cases) {
    for (bool ref : {false, true}) {
      FrameMachine m(ref);
      Snes *s = m.snes;
      s->hIrqEnabled = c.hEnable;
      s->vIrqEnabled = c.vEnable;
      s->hTimer = c.hTimer;
      s->vTimer = c.vTimer;
      if (c.line == 1) m.Place(1, 0);
      const uint64_t start = uint64_t(s->vPos) * 1364 + s->hPos;
      if (c.line < 0) {
        m.Charge(262ull * 1364);
        EXPECT_EQ(s->inIrq, 0) << c.name;
        continue;
      }
      const uint64_t at = uint64_t(c.line) * 1364 + uint64_t(c.dot) - start;
      // Reaching the position does not yet do its work; the step at it does.
      if (at) m.Charge(at);
      EXPECT_EQ(s->inIrq, 0) << c.name << " reference=" << ref;
      EXPECT_EQ(m.cpu->irqWanted, 0) << c.name;
      m.Charge(2);
      EXPECT_EQ(s->inIrq, 1) << c.name << " reference=" << ref;
      EXPECT_EQ(m.cpu->irqWanted, 1) << c.name;
    }
  }
}

TEST(BeamDriver, VblankNmiAndAutoJoypad) {
  for (bool ref : {false, true}) {
    for (uint8_t nmiOn : {0, 1}) {
      FrameMachine m(ref);
      Snes *s = m.snes;
      s->nmiEnabled = nmiOn;
      s->autoJoyEnabled = 1;
      m.Charge(225ull * 1364);  // up to line 225, dot 0 (not yet worked)
      EXPECT_EQ(s->inVblank, 0);
      m.Charge(2);
      EXPECT_EQ(s->inVblank, 1);
      EXPECT_EQ(s->inNmi, 1) << "the flag is set whether or not an NMI is wanted";
      EXPECT_EQ(m.cpu->nmiWanted, nmiOn);
      EXPECT_EQ(m.host.nmi_requests, nmiOn);
      // Busy for 4224 clocks from the V-blank step, whether jumped over or stepped.
      m.Charge(4220);
      EXPECT_EQ(snes_readReg(s, 0x4212) & 1, 1) << "reference=" << ref;
      m.Charge(2);
      EXPECT_EQ(snes_readReg(s, 0x4212) & 1, 1);
      m.Charge(2);
      EXPECT_EQ(snes_readReg(s, 0x4212) & 1, 0);
      // $4210 reads the NMI flag once.
      EXPECT_EQ(snes_readReg(s, 0x4210) & 0x80, 0x80);
      EXPECT_EQ(snes_readReg(s, 0x4210) & 0x80, 0);
      // The frame start clears the V-blank flag and counts the frame.
      m.Charge(262ull * 1364 - 225ull * 1364 - 4226);
      EXPECT_EQ(*m.host.frames, 1u);
      EXPECT_EQ(s->vPos, 0);
      EXPECT_EQ(s->inVblank, 1) << "line 0's work has not run yet";
      m.Charge(2);
      EXPECT_EQ(s->inVblank, 0);
    }
  }
}

TEST(BeamDriver, OverscanMovesVblankToLine240) {
  FrameMachine m;
  m.snes->ppu->setini = 0x04;
  m.Charge(262ull * 1364);
  bool rendered225to239 = false;
  for (auto &l : m.lines) rendered225to239 |= l.second >= 225 && l.second <= 239;
  EXPECT_FALSE(rendered225to239);
  EXPECT_EQ(m.lines.size(), 225u);
  m.Place(0, 0);
  m.snes->inVblank = 0;
  m.Charge(239ull * 1364 + 2);
  EXPECT_EQ(m.snes->inVblank, 0);
  m.Charge(1364);
  EXPECT_EQ(m.snes->inVblank, 1);
}

TEST(BeamDriver, LoadedOddPositionIsPutBackOnTheGrid) {
  FrameMachine m;
  m.Place(3, 1023);
  m.Charge(4);
  EXPECT_EQ(m.snes->hPos % 2, 0);
  EXPECT_EQ(m.snes->hPos, 1026);
  m.Place(3, 1363);
  m.Charge(2);
  EXPECT_EQ(m.snes->vPos, 4);
  EXPECT_EQ(m.snes->hPos, 0);
}

// Random charge sequences with every timing feature on: the event-jumping path and the
// 2-clock reference must agree after every charge.
TEST(BeamDriver, FastPathMatchesReference) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 6; round++) {
    FrameMachine fast(false), ref(true);
    for (FrameMachine *m : {&fast, &ref}) {
      ArmCountingHdma(*m);
      m->snes->nmiEnabled = 1;
      m->snes->autoJoyEnabled = 1;
      m->snes->hIrqEnabled = round & 1;
      m->snes->vIrqEnabled = (round >> 1) & 1;
      m->snes->hTimer = uint16_t(37 + round * 50);
      m->snes->vTimer = uint16_t(20 + round * 40);
    }
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> small(1, 40), large(41, 5000);
    for (int i = 0; i < 3000; i++) {
      uint64_t n = pick(rng) < 7 ? small(rng) : large(rng);
      fast.Charge(n);
      ref.Charge(n);
      Snes *a = fast.snes, *b = ref.snes;
      ASSERT_EQ(a->hPos, b->hPos) << "charge " << i;
      ASSERT_EQ(a->vPos, b->vPos);
      ASSERT_EQ(a->inIrq, b->inIrq);
      ASSERT_EQ(a->inNmi, b->inNmi);
      ASSERT_EQ(a->inVblank, b->inVblank);
      ASSERT_EQ(a->autoJoyTimer, b->autoJoyTimer);
      ASSERT_EQ(a->wramPort, b->wramPort);
      ASSERT_EQ(fast.cpu->irqWanted, ref.cpu->irqWanted);
      ASSERT_EQ(fast.cpu->nmiWanted, ref.cpu->nmiWanted);
      ASSERT_EQ(*fast.host.frames, *ref.host.frames);
      // The guest acknowledges interrupts now and then.
      if (i % 7 == 0)
        for (FrameMachine *m : {&fast, &ref}) {
          m->snes->inIrq = 0;
          m->cpu->irqWanted = 0;
          m->cpu->nmiWanted = 0;
        }
    }
    EXPECT_EQ(fast.lines, ref.lines);
    EXPECT_GT(*fast.host.frames, 3u);
  }
}

}  // namespace

namespace {

struct PointerLog {
  FrameMachine *m;
  std::vector<uint8_t> renderedX;  // OAM byte 0 as each rendered line saw it
};

TEST(BeamDriver, PointerSpriteIsDrawnButNeverSeenByTheGame) {
  FrameMachine m;
  PointerLog log{&m, {}};
  m.host.hooks.user = &log;
  m.host.hooks.pointer_place = [](void *, uint8_t *low, uint8_t *) {
    low[0] = 0xAA;  // the hand sprite's x
    return true;
  };
  m.host.hooks.line_before = [](void *user, int) {
    auto *l = static_cast<PointerLog *>(user);
    l->renderedX.push_back(l->m->snes->ppu->oam[0]);
  };
  m.host.hooks.frame_start = [](void *user) { static_cast<PointerLog *>(user)->m->snes->ppu->oam[8] = 0x55; };
  m.snes->ppu->oam[0] = 0x11;
  m.snes->ppu->oam[8] = 0x22;
  m.Charge(262ull * 1364 + 2);  // a whole frame and line 0 of the next
  ASSERT_EQ(log.renderedX.size(), 226u);
  for (uint8_t x : log.renderedX) EXPECT_EQ(x, 0xAA);
  EXPECT_EQ(m.snes->ppu->oam[0], 0x11) << "the game reads its own OAM";
  EXPECT_EQ(m.snes->ppu->oam[8], 0x22) << "frame-start OAM edits are undone on pointer frames";
}

}  // namespace
