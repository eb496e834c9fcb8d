/*
 * Gives an interpreted 65816 a small memory map of WRAM and LoROM cartridge space, with optional
 * logging of accesses. Reads and writes both resolve addresses through Map, but writes reach WRAM
 * alone.
 */
#include "support/guest_bus.h"

#include "support/lorom.h"

namespace kvtest {

uint8_t *GuestBus::Map(uint32_t adr) {
  const unsigned bank = adr >> 16 & 0xFF, a = adr & 0xFFFF, b = bank & 0x7F;
  if (bank == 0x7E || bank == 0x7F) return &wram[(bank & 1) << 16 | a];
  if (b < 0x40 && a < 0x2000) return &wram[a];
  // Banks hold 32 KiB, so $01:8E28 gives offset 0x8E28, as does $81:8E28. The modulo mirrors a
  // smaller image and needs a non-empty rom.
  if (a >= 0x8000 || (b >= 0x40 && b < 0x70)) return &rom[(b << 15 | (a & 0x7FFF)) % rom.size()];
  return nullptr;
}

void GuestBus::Patch(uint8_t bank, uint16_t addr, uint8_t v) { rom[LoRomBuilder::Offset(bank, addr)] = v; }

uint8_t GuestBus::Read(void *user, uint32_t adr) {
  auto *bus = static_cast<GuestBus *>(user);
  if (bus->log) bus->reads.push_back(adr);
  const uint8_t *p = bus->Map(adr);
  return p ? *p : 0;
}

void GuestBus::Write(void *user, uint32_t adr, uint8_t v) {
  auto *bus = static_cast<GuestBus *>(user);
  if (bus->log) bus->writes.emplace_back(adr, v);
  const unsigned bank = adr >> 16 & 0xFF, a = adr & 0xFFFF;
  // Repeats Map's WRAM cases, so the pointer can't be null here; other writes are logged, then
  // dropped.
  if (bank == 0x7E || bank == 0x7F || ((bank & 0x7F) < 0x40 && a < 0x2000)) *bus->Map(adr) = v;
}

// Starts in native mode with 8-bit registers and IRQs masked. The bus must outlive the CPU, whose
// callbacks use its address.
CpuPtr MakeCpu(GuestBus &bus, uint8_t bank, uint16_t pc) {
  CpuPtr cpu(interp816_init(&bus, GuestBus::Read, GuestBus::Write), interp816_free);
  cpu->e = 0;
  cpu->mf = cpu->xf = 1;
  cpu->i = 1;
  cpu->sp = 0x1FFF;
  cpu->k = bank;
  cpu->pc = pc;
  return cpu;
}

void ExpectSameRecord(const Interp816 &a, const Interp816 &b) {
#define KV_SAME(f) EXPECT_EQ(a.f, b.f) << #f
  KV_SAME(user); KV_SAME(read); KV_SAME(write); KV_SAME(readWord); KV_SAME(writeWord);
  KV_SAME(a); KV_SAME(x); KV_SAME(y); KV_SAME(sp); KV_SAME(pc); KV_SAME(dp); KV_SAME(k); KV_SAME(db);
  KV_SAME(c); KV_SAME(z); KV_SAME(v); KV_SAME(n); KV_SAME(i); KV_SAME(d); KV_SAME(xf); KV_SAME(mf);
  KV_SAME(e); KV_SAME(irqWanted); KV_SAME(nmiWanted); KV_SAME(waiting); KV_SAME(stopped);
  KV_SAME(brkHook); KV_SAME(cyclesUsed);
#undef KV_SAME
}

}  // namespace kvtest
