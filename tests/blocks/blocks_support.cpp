#include "blocks_support.h"

#include "program/page_engine.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "program/sites.h"
#include "support/lorom.h"

namespace kvblk {

bool Hooks::Before(void *user, Interp816 *cpu) {
  auto *h = static_cast<Hooks *>(user);
  const int n = h->befores++;
  h->events.push_back({'B', cpu->k, cpu->pc, 0});
  if (h->before_action) h->before_action(cpu, n);
  return n != h->before_false_at;
}

bool Hooks::After(void *user, Interp816 *cpu, uint32_t cycles) {
  auto *h = static_cast<Hooks *>(user);
  const int n = h->afters++;
  h->events.push_back({'A', cpu->k, cpu->pc, cycles});
  if (h->after_action) h->after_action(cpu, n);
  return n != h->after_false_at && static_cast<uint64_t>(h->afters) < h->budget;
}

uint32_t Hooks::Fallback(void *user, Interp816 *cpu) {
  auto *h = static_cast<Hooks *>(user);
  h->fallbacks++;
  h->events.push_back({'F', cpu->k, cpu->pc, cpu->cyclesUsed});
  if (h->fallback_action) h->fallback_action(cpu, *h);
  return h->fallback_result;
}

UsProfile::UsProfile(const std::vector<uint8_t> &image) {
  KvProgramEnable(true);
  EXPECT_TRUE(KvProgramKeepImage(KV_ROM_PROFILE_US, image.data(), image.size()));
}

UsProfile::~UsProfile() {
  KvProgramForgetImage();
  KvProgramEnable(false);
}

std::vector<uint8_t> BlankImage(uint8_t fill) {
  return kvtest::LoRomBuilder(512 * 1024, fill).NativeCop(0x7000).NativeIrq(0x7000).NativeNmi(0x7000).Build();
}

void Put(std::vector<uint8_t> &image, uint8_t bank, uint16_t addr, std::initializer_list<uint8_t> bytes) {
  size_t off = kvtest::LoRomBuilder::Offset(bank, addr);
  for (uint8_t b : bytes) image[off++] = b;
}

std::vector<uint16_t> PageSites(unsigned bank, unsigned page) {
  std::vector<uint16_t> out;
  for (unsigned lo = 0; lo < 256; lo++) {
    const uint16_t a = static_cast<uint16_t>(page << 8 | lo);
    if (KvProgramHotSite(bank, a)) out.push_back(a);
  }
  return out;
}

uint16_t LayProgram(std::vector<uint8_t> &image, unsigned bank, const std::vector<unsigned> &pages, uint32_t seed,
                    uint8_t exit_bank, uint16_t exit_pc) {
  std::mt19937 rng(seed);
  auto pick = [&](std::initializer_list<uint8_t> ops) { return *(ops.begin() + rng() % ops.size()); };
  auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
  std::vector<uint16_t> sites;
  for (unsigned p : pages)
    for (uint16_t s : PageSites(bank, p)) sites.push_back(s);
  const uint8_t b = static_cast<uint8_t>(bank);
  // A random later site of s's page at most `reach` bytes away, or -1. Forward transfers keep
  // the program moving; loops come only from the counted DEX/BNE pairs below.
  auto later_site = [&](size_t i, int reach) -> int {
    std::vector<uint16_t> c;
    for (size_t j = i + 1; j < sites.size() && sites[j] - sites[i] <= reach; j++)
      if ((sites[j] & 0xFF00) == (sites[i] & 0xFF00)) c.push_back(sites[j]);
    return c.empty() ? -1 : c[rng() % c.size()];
  };
  // What each site got: 'n' plain, 'd' DEX, 'x' changes X (block move), 't' a transfer with
  // its target in `target`.
  std::vector<char> kind(sites.size(), 'n');
  std::vector<int> target(sites.size(), -1);
  for (size_t i = 0; i < sites.size(); i++) {
    const uint16_t s = sites[i];
    if (i + 1 == sites.size()) {
      Put(image, b, s, {0x5C, static_cast<uint8_t>(exit_pc), static_cast<uint8_t>(exit_pc >> 8), exit_bank});
      kind[i] = 't';
      break;
    }
    const uint16_t next = sites[i + 1];
    const uint8_t dp = static_cast<uint8_t>(rng() % 0x40);
    const uint8_t lo = static_cast<uint8_t>(rng());
    switch (next - s) {
      case 1:
        if (chance(15)) {
          Put(image, b, s, {0xCA});  // DEX
          kind[i] = 'd';
        } else {
          Put(image, b, s, {pick({0xC8, 0x88, 0x18, 0x38, 0xA8, 0x98, 0x0A, 0x1A, 0x3A, 0x48, 0x68, 0xEA, 0x2A})});
        }
        break;
      case 2: {
        const int t = chance(20) ? later_site(i, 2 + 127) : -1;
        if (t >= 0) {
          Put(image, b, s, {pick({0xD0, 0xF0, 0x90, 0xB0, 0x10, 0x30, 0x50, 0x70, 0x80}), static_cast<uint8_t>(t - (s + 2))});
          kind[i] = 't';
          target[i] = t;
        } else {
          Put(image, b, s, {pick({0xA5, 0x65, 0x85, 0x45, 0xE6, 0xB5, 0xE5, 0xC5, 0x64, 0x06, 0xA9, 0xC9, 0x29, 0x24, 0x92}), dp});
        }
        break;
      }
      case 3: {
        const int t = chance(10) ? later_site(i, 255) : -1;
        if (t >= 0) {
          Put(image, b, s, {0x4C, static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8)});
          kind[i] = 't';
          target[i] = t;
        } else if (i > 0 && kind[i - 1] == 'n' && s - sites[i - 1] == 1 && chance(20)) {
          // TDC; MVN $7E,$7E: moves D + 1 bytes, one per execution.
          Put(image, b, sites[i - 1], {0x7B});
          Put(image, b, s, {0x54, 0x7E, 0x7E});
          kind[i] = 'x';
        } else if (chance(4)) {
          Put(image, b, s, {0xF4, pick({0xAE, lo}), 0xC2});  // PEA, sometimes $C2AE (clears Y)
        } else {
          Put(image, b, s, {pick({0xAD, 0x8D, 0x6D, 0xEE, 0xBD, 0x99, 0x9C, 0x2C, 0x0E}), lo, 0x02});
        }
        break;
      }
      case 4:
        Put(image, b, s, {pick({0xAF, 0x8F, 0x6F, 0xCF}), lo, 0x03, 0x7E});
        break;
      default:
        Put(image, b, s, {0x4C, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
        kind[i] = 't';
        target[i] = next;
        break;
    }
  }
  // Counted loops: a DEX followed by a plain two-byte site becomes DEX; BNE back to an earlier
  // site of the page. Loops do not overlap, hold no block move (which moves X), no other DEX and no
  // transfer to their own BNE, so each one ends after at most 256 passes.
  size_t free_from = 0;
  for (size_t i = 1; i + 1 < sites.size(); i++) {
    if (kind[i - 1] != 'd' || kind[i] != 'n' || sites[i + 1] - sites[i] != 2 || !chance(40)) continue;
    std::vector<size_t> c;
    for (size_t j = i - 1; j + 1 > free_from && sites[i] + 2 - sites[j] <= 24; j--) {
      if ((sites[j] & 0xFF00) != (sites[i] & 0xFF00) || kind[j] == 'x') break;
      if (j + 1 < i && kind[j] == 'd') break;  // one DEX per pass, or X could skip 0
      if (kind[j] == 't' && target[j] == sites[i]) break;
      c.push_back(j);
      if (j == 0) break;
    }
    if (c.empty()) continue;
    const size_t j = c[rng() % c.size()];
    Put(image, b, sites[i], {0xD0, static_cast<uint8_t>(sites[j] - (sites[i] + 2))});
    kind[i] = 't';
    target[i] = sites[j];
    free_from = i + 1;
  }
  return sites.front();
}

void RunSingleSteps(Interp816 *cpu, Hooks &hooks) {
  while (KvProgramBlockAvailable(cpu)) {
    if (!Hooks::Before(&hooks, cpu)) break;
    const uint32_t r = KvProgramStep(cpu);
    EXPECT_NE(r, 0u);
    if (!Hooks::After(&hooks, cpu, r)) break;
  }
}

}  // namespace kvblk
