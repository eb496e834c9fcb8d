// ROM data unpacker: the worked stream, the edge cases, round trips through a small encoder
// for every command kind, a stream across a bank end, and a randomised comparison with a
// plain byte-by-byte decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mapgen/decomp.h"
#include "support/lorom.h"

namespace {

constexpr size_t kWork = 131072;
constexpr size_t kWin = KV_DECOMP_WINDOW_OFFSET;

// Guest memory for the reader: a flat 16 MiB address space, unwritten bytes read 0xFF.
struct Bus {
  std::map<uint32_t, uint8_t> bytes;
  std::vector<uint32_t> reads;
  void Put(uint32_t addr, const std::vector<uint8_t> &data) {
    for (size_t i = 0; i < data.size(); i++) bytes[addr + uint32_t(i)] = data[i];
  }
  static uint8_t Read(void *user, uint32_t addr) {
    Bus *bus = static_cast<Bus *>(user);
    bus->reads.push_back(addr);
    auto it = bus->bytes.find(addr);
    return it == bus->bytes.end() ? 0xFF : it->second;
  }
};

// A flat source: address = bank << 16 | offset, read from a byte vector starting at 0.
struct Flat {
  const std::vector<uint8_t> *data;
  uint32_t base;
  static uint8_t Read(void *user, uint32_t addr) {
    const Flat *f = static_cast<const Flat *>(user);
    const uint32_t i = addr - f->base;
    return i < f->data->size() ? (*f->data)[i] : 0xFF;
  }
};

TEST(Decomp, WorkedStream) {
  Bus bus;
  bus.Put(0x098000, {0x02, 0x41, 0x42, 0x43, 0x22, 0x00, 0x44, 0x11, 0x22, 0x63, 0xF0, 0x81,
                     0x00, 0x00, 0xA1, 0x01, 0x00, 0xC2, 0x03, 0xE4, 0x01, 0x77, 0xFF});
  std::vector<uint8_t> work(kWork, 0);
  KvDecompResult r{};
  EXPECT_EQ(kv_decomp_run(work.data(), Bus::Read, &bus, 0x09, 0x8000, 0x0100, &r), 0u);
  const std::vector<uint8_t> want = {0x41, 0x42, 0x43, 0x00, 0x00, 0x00, 0x11, 0x22, 0x11, 0x22, 0x11, 0xF0,
                                     0xF1, 0xF2, 0xF3, 0x41, 0x42, 0xBD, 0xBC, 0x42, 0xBD, 0xBC, 0x77, 0x77};
  EXPECT_EQ(std::vector<uint8_t>(work.begin() + kWin + 0x100, work.begin() + kWin + 0x118), want);
  EXPECT_EQ(r.address, 0x8017);
  EXPECT_EQ(r.bank, 0x09);
  EXPECT_EQ(r.position, 0x0118);
  EXPECT_EQ(r.last, 0x0113);
  EXPECT_EQ(r.inverted, 0);
  EXPECT_EQ(r.total, 24u);
  EXPECT_EQ(r.commands, 8u);
  EXPECT_EQ(r.limited, 0u);
  // Nothing outside the written range, and nothing outside the window, was touched.
  for (size_t i = 0; i < kWork; i++) {
    const bool written = i >= kWin + 0x100 && i < kWin + 0x118;
    ASSERT_TRUE(written || work[i] == 0) << i;
  }
}

// Unpacks a stream read in order from $02:9000 on into a zeroed work area from offset `offset`.
struct Unpack {
  std::vector<uint8_t> work = std::vector<uint8_t>(kWork, 0);
  KvDecompResult r{};
  uint32_t limited = 0;
  Unpack(const std::vector<uint8_t> &stream, uint16_t offset = 0, const std::vector<uint8_t> &preset = {}) {
    std::copy(preset.begin(), preset.end(), work.begin() + kWin + offset);
    struct InOrder {
      const std::vector<uint8_t> *data;
      size_t k;
      static uint8_t Read(void *user, uint32_t) {
        InOrder *s = static_cast<InOrder *>(user);
        return s->k < s->data->size() ? (*s->data)[s->k++] : 0xFF;
      }
    } in{&stream, 0};
    limited = kv_decomp_run(work.data(), InOrder::Read, &in, 0x02, 0x9000, offset, &r);
  }
  uint8_t at(uint16_t i) const { return work[kWin + i]; }
};

TEST(Decomp, EdgeCases) {
  {
    Unpack run({0xFF});
    EXPECT_EQ(run.r.total, 0u);
    EXPECT_EQ(run.r.commands, 0u);
    EXPECT_EQ(run.r.limited, 0u);
    EXPECT_EQ(run.r.address, 0x9001);
    EXPECT_EQ(run.r.last, 0);
  }
  {
    Unpack run({0x00, 0x5A, 0xFF});
    EXPECT_EQ(run.at(0), 0x5A);
    EXPECT_EQ(run.r.total, 1u);
  }
  {
    std::vector<uint8_t> s = {0x1F};
    for (int i = 0; i < 32; i++) s.push_back(uint8_t(i * 3));
    s.push_back(0xFF);
    Unpack run(s);
    for (int i = 0; i < 32; i++) EXPECT_EQ(run.at(uint16_t(i)), uint8_t(i * 3));
    EXPECT_EQ(run.r.total, 32u);
  }
  {
    Unpack run({0xE4, 0x00, 0x55, 0xFF});  // extended byte fill, count 1
    EXPECT_EQ(run.at(0), 0x55);
    EXPECT_EQ(run.at(1), 0x00);
    EXPECT_EQ(run.r.total, 1u);
  }
  {
    Unpack run({0x00, 0x33, 0xC0, 0x01, 0xC3, 0x01, 0xFF});  // distance 1 repeats the last byte
    for (int i = 0; i < 6; i++) EXPECT_EQ(run.at(uint16_t(i)), 0x33);
    EXPECT_EQ(run.r.total, 6u);
    EXPECT_EQ(run.r.last, 5);  // the last copy read positions 1..4
  }
  {
    Unpack run({0x01, 0x12, 0x34, 0xA1, 0x00, 0x00, 0xFF}, 0x0400);  // inverted copy of the call's first bytes
    EXPECT_EQ(run.at(0x402), 0xED);
    EXPECT_EQ(run.at(0x403), 0xCB);
    EXPECT_EQ(run.r.inverted, 0x20);
    EXPECT_EQ(run.r.last, 0x0402);
  }
  {
    Unpack run({0x44, 0xAB, 0xCD, 0xFF});  // word fill with an odd count ends with the first byte
    EXPECT_EQ(std::vector<uint8_t>(run.work.begin() + kWin, run.work.begin() + kWin + 6),
              (std::vector<uint8_t>{0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0x00}));
    EXPECT_EQ(run.r.last, 0xCDAB);
  }
  {
    Unpack run({0x63, 0xFE, 0xFF});  // increasing fill wraps in 8 bits
    EXPECT_EQ(run.at(0), 0xFE);
    EXPECT_EQ(run.at(1), 0xFF);
    EXPECT_EQ(run.at(2), 0x00);
    EXPECT_EQ(run.at(3), 0x01);
  }
  {
    Unpack run({0x2F, 0x77, 0xFF}, 0xFFF8);  // output wraps to the start of the window
    EXPECT_EQ(run.at(0xFFFF), 0x77);
    EXPECT_EQ(run.at(0x0007), 0x77);
    EXPECT_EQ(run.at(0x0008), 0x00);
    EXPECT_EQ(run.r.position, 0x0008);
    EXPECT_EQ(run.work[kWin - 1], 0);
    EXPECT_EQ(run.work[kWin + 0x10000], 0);
  }
}

TEST(Decomp, CommandCountersAndOverlappingAbsoluteCopy) {
  uint64_t hits[8];
  std::memcpy(hits, g_kv_decomp_cmd_hits, sizeof hits);
  // Absolute copy whose source lies just ahead... and behind: 0x82 copies 3 bytes from start+1.
  Unpack run({0x03, 1, 2, 3, 4, 0x82, 0x01, 0x00, 0xFC, 0x02, 0x02, 0xFF});
  EXPECT_EQ(run.at(4), 2);
  EXPECT_EQ(run.at(5), 3);
  EXPECT_EQ(run.at(6), 4);
  // Extended command 7 (0xFC): 3 bytes from 2 back, inverted, overlapping its own output.
  EXPECT_EQ(run.at(7), uint8_t(~3));
  EXPECT_EQ(run.at(8), uint8_t(~4));
  EXPECT_EQ(run.at(9), uint8_t(~uint8_t(~3)));
  EXPECT_EQ(run.r.inverted, 0x20);
  EXPECT_EQ(g_kv_decomp_cmd_hits[0] - hits[0], 1u);
  EXPECT_EQ(g_kv_decomp_cmd_hits[4] - hits[4], 1u);
  EXPECT_EQ(g_kv_decomp_cmd_hits[7] - hits[7], 1u);
}

TEST(Decomp, StreamAcrossABankEnd) {
  // A LoROM image with a literal run that starts 3 bytes before $03:FFFF's end and goes on
  // at $04:8000.
  kvtest::LoRomBuilder rom;
  rom.Put(0x03, 0xFFFD, {0x04, 0xA0, 0xA1});
  rom.Put(0x04, 0x8000, {0xA2, 0xA3, 0xA4, 0xFF});
  const std::vector<uint8_t> image = rom.Build();
  struct Rom {
    const std::vector<uint8_t> *image;
    static uint8_t Read(void *user, uint32_t a) {
      const Rom *r = static_cast<const Rom *>(user);
      const size_t off = (a & 0x7FFF) | ((a >> 1) & 0x3F8000);
      return off < r->image->size() ? (*r->image)[off] : 0xFF;
    }
  } reader{&image};
  const uint64_t wraps = g_kv_decomp_bank_wraps;
  std::vector<uint8_t> work(kWork, 0);
  KvDecompResult r{};
  EXPECT_EQ(kv_decomp_run(work.data(), Rom::Read, &reader, 0x03, 0xFFFD, 0, &r), 0u);
  EXPECT_EQ(std::vector<uint8_t>(work.begin() + kWin, work.begin() + kWin + 5),
            (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(r.bank, 0x04);
  EXPECT_EQ(r.address, 0x8004);
  EXPECT_EQ(g_kv_decomp_bank_wraps - wraps, 1u);
}

TEST(Decomp, RunawayStreamsStopAtTheLimits) {
  {
    // Extended byte fills of 1,024 bytes that never end: stop after more than 128 KiB.
    std::vector<uint8_t> s;
    for (int i = 0; i < 200; i++) s.insert(s.end(), {0xE7, 0xFF, uint8_t(i)});
    Unpack run(s);
    EXPECT_EQ(run.limited, 1u);
    EXPECT_EQ(run.r.limited, 1u);
    EXPECT_EQ(run.r.total, 129u * 1024);  // the first total past 131,072
    EXPECT_EQ(run.r.commands, 129u);
  }
  {
    // One-byte fills: 131,073 commands write 131,073 bytes, so the command limit and the byte
    // limit stop the stream together (every command writes a byte, so the command limit can
    // never stop a stream alone).
    std::vector<uint8_t> s;
    s.reserve(3 * 131100);
    for (int i = 0; i < 131100; i++) s.insert(s.end(), {0x20, uint8_t(i)});
    Unpack run(s);
    EXPECT_EQ(run.r.limited, 1u);
    EXPECT_EQ(run.r.commands, 131072u + 1);
    EXPECT_EQ(run.r.total, 131073u);
  }
  // No work area or no reader: nothing is unpacked and the result is refused.
  KvDecompResult r{};
  std::vector<uint8_t> stream = {0x00, 0x11, 0xFF};
  Flat f{&stream, 0x029000};
  EXPECT_EQ(kv_decomp_run(nullptr, Flat::Read, &f, 0x02, 0x9000, 0, &r), 1u);
  EXPECT_EQ(r.total, 0u);
  std::vector<uint8_t> work(kWork, 0);
  EXPECT_EQ(kv_decomp_run(work.data(), nullptr, &f, 0x02, 0x9000, 0, nullptr), 1u);
}

// ---- A small encoder for round trips ------------------------------------------------------

struct Encoder {
  std::vector<uint8_t> out;
  void Header(unsigned cmd, uint32_t count) {
    const uint32_t len = count - 1;
    if (len < 32 && cmd != 7) {
      out.push_back(uint8_t(cmd << 5 | len));
    } else {
      out.push_back(uint8_t(0xE0 | cmd << 2 | len >> 8));
      out.push_back(uint8_t(len));
    }
  }
  void Literal(const uint8_t *p, uint32_t n) {
    Header(0, n);
    out.insert(out.end(), p, p + n);
  }
  void Fill(uint8_t b, uint32_t n) { Header(1, n), out.push_back(b); }
  void Word(uint8_t b0, uint8_t b1, uint32_t n) { Header(2, n), out.push_back(b0), out.push_back(b1); }
  void Ramp(uint8_t b, uint32_t n) { Header(3, n), out.push_back(b); }
  void Abs(bool inv, uint16_t from_start, uint32_t n) {
    Header(inv ? 5 : 4, n), out.push_back(uint8_t(from_start)), out.push_back(uint8_t(from_start >> 8));
  }
  void Rel(bool inv, uint8_t back, uint32_t n) { Header(inv ? 7 : 6, n), out.push_back(back); }
  void End() { out.push_back(0xFF); }
};

// Encodes `data` greedily with every command kind it can use, so that each kind is exercised.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &data) {
  Encoder e;
  size_t i = 0;
  auto max_run = [&](size_t limit) { return std::min<size_t>(limit, data.size() - i); };
  while (i < data.size()) {
    const size_t cap = max_run(1024);
    // Fills.
    size_t fill = 1;
    while (fill < cap && data[i + fill] == data[i]) fill++;
    size_t word = 1;
    while (word < cap && data[i + word] == data[i + (word & 1)]) word++;
    size_t ramp = 1;
    while (ramp < cap && data[i + ramp] == uint8_t(data[i] + ramp)) ramp++;
    // Back-references within 255 bytes (plain or inverted) and absolute ones from the start.
    size_t best = 0, best_back = 0;
    bool best_inv = false, best_abs = false;
    for (size_t back = 1; back <= std::min<size_t>(i, 255); back++)
      for (int inv = 0; inv < 2; inv++) {
        size_t n = 0;
        const uint8_t x = inv ? 0xFF : 0;
        while (n < max_run(inv ? 768 : 1024) && data[i + n] == uint8_t(data[i - back + n] ^ x)) n++;
        if (n > best) best = n, best_back = back, best_inv = inv, best_abs = false;
      }
    for (size_t from = 0; best < 16 && from + 1 < i && from < 1024; from++)
      for (int inv = 0; inv < 2; inv++) {
        size_t n = 0;
        const uint8_t x = inv ? 0xFF : 0;
        while (n < cap && data[i + n] == uint8_t(data[from + n] ^ x)) n++;
        if (n > best) best = n, best_back = from, best_inv = inv, best_abs = true;
      }
    const size_t top = std::max({fill, word, ramp, best});
    if (top < 3) {
      size_t n = 1;
      while (n < max_run(1024) && n < 40) n++;  // a literal run of up to 40 bytes
      e.Literal(&data[i], uint32_t(n));
      i += n;
    } else if (top == fill) {
      e.Fill(data[i], uint32_t(fill)), i += fill;
    } else if (top == word) {
      e.Word(data[i], data[i + 1], uint32_t(word)), i += word;
    } else if (top == ramp) {
      e.Ramp(data[i], uint32_t(ramp)), i += ramp;
    } else if (best_abs) {
      e.Abs(best_inv, uint16_t(best_back), uint32_t(best)), i += best;
    } else {
      e.Rel(best_inv, uint8_t(best_back), uint32_t(best)), i += best;
    }
  }
  e.End();
  return e.out;
}

// Data with runs of every kind the format has.
std::vector<uint8_t> SampleData(std::mt19937 &rng, size_t n) {
  std::vector<uint8_t> d;
  std::uniform_int_distribution<int> kind(0, 7), len(1, 80), byte(0, 255);
  while (d.size() < n) {
    const int k = kind(rng), l = len(rng);
    const uint8_t b = uint8_t(byte(rng)), b2 = uint8_t(byte(rng));
    for (int j = 0; j < l && d.size() < n; j++) {
      switch (k) {
        case 0: d.push_back(uint8_t(byte(rng))); break;
        case 1: d.push_back(b); break;
        case 2: d.push_back(j & 1 ? b2 : b); break;
        case 3: d.push_back(uint8_t(b + j)); break;
        case 4: d.push_back(d.size() > 20 ? d[d.size() - 20] : b); break;               // relative
        case 5: d.push_back(d.size() > 9 ? uint8_t(~d[d.size() - 9]) : b); break;       // relative, inverted
        case 6: d.push_back(d.size() > 600 ? d[d.size() % 500] : b); break;             // far back
        default: d.push_back(d.size() > 300 ? uint8_t(~d[d.size() % 300]) : b); break;  // far back, inverted
      }
    }
  }
  return d;
}

TEST(Decomp, EncoderRoundTrips) {
  std::mt19937 rng(1234);
  uint64_t hits[8];
  std::memcpy(hits, g_kv_decomp_cmd_hits, sizeof hits);
  for (int t = 0; t < 12; t++) {
    const std::vector<uint8_t> data = SampleData(rng, 500 + 700 * size_t(t));
    const std::vector<uint8_t> stream = Encode(data);
    Unpack run(stream, uint16_t(t * 0x1111));
    ASSERT_EQ(run.r.limited, 0u);
    ASSERT_EQ(run.r.total, data.size());
    for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(run.at(uint16_t(t * 0x1111 + i)), data[i]) << t << " " << i;
    EXPECT_EQ(run.r.address, 0x9000 + stream.size());
  }
  for (int c = 0; c < 8; c++) EXPECT_GT(g_kv_decomp_cmd_hits[c], hits[c]) << "command " << c << " never used";
}

// ---- Randomised comparison with a byte-by-byte decoder --------------------------------------

// The unpacking rules one byte at a time, with no block moves.
uint32_t ReferenceDecode(uint8_t *work, const std::vector<uint8_t> &src, uint8_t bank, uint16_t addr,
                         uint16_t offset, KvDecompResult *r) {
  uint8_t *win = work + kWin;
  size_t k = 0;
  auto next = [&] {
    const uint8_t b = k < src.size() ? src[k] : 0xFF;
    k++;
    addr = uint16_t(addr + 1);
    if (addr == 0) bank = uint8_t(bank + 1), addr = 0x8000;
    return b;
  };
  uint16_t p = offset, last = 0, inv = 0;
  uint32_t total = 0, commands = 0, limited = 0;
  for (;;) {
    const uint8_t h = next();
    if (h == 0xFF) break;
    unsigned cmd;
    uint32_t len;
    if ((h & 0xE0) == 0xE0) cmd = (h >> 2) & 7, len = ((h & 3u) << 8) | next();
    else cmd = h >> 5, len = h & 0x1F;
    const uint32_t count = len + 1;
    uint8_t a = 0, b = 0;
    if (cmd == 1 || cmd == 3 || cmd == 6 || cmd == 7) a = next();
    if (cmd == 2 || cmd == 4 || cmd == 5) a = next(), b = next();
    uint16_t s = cmd == 4 || cmd == 5 ? uint16_t(offset + a + 256 * b) : uint16_t(p - a);
    for (uint32_t i = 0; i < count; i++) {
      uint8_t v = 0;
      switch (cmd) {
        case 0: v = next(); break;
        case 1: v = a; break;
        case 2: v = i & 1 ? b : a; break;
        case 3: v = uint8_t(a + i); break;
        default: v = win[s]; s = uint16_t(s + 1); if (cmd == 5 || cmd == 7) v ^= 0xFF; break;
      }
      win[p] = v;
      p = uint16_t(p + 1);
    }
    if (cmd == 2) last = uint16_t(a | b << 8);
    if (cmd >= 4) last = s, inv = (cmd == 5 || cmd == 7) ? 0x20 : 0;
    total += count;
    const uint32_t before = commands++;
    if (total > 0x20000 || before >= 131072) {
      limited = 1;
      break;
    }
  }
  *r = KvDecompResult{addr, bank, p, last, inv, total, commands, limited};
  return limited;
}

TEST(Decomp, RandomStreamsMatchTheByteByByteRules) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int t = 0; t < 300; t++) {
    // Random streams, biased toward short commands so that many run before a terminator, and
    // started near a bank end and near the window's end now and then.
    std::vector<uint8_t> s(size_t(200 + byte(rng) * 8));
    for (uint8_t &b : s) {
      b = uint8_t(byte(rng));
      if (b == 0xFF && byte(rng) < 200) b = 0x3E;
    }
    if (t % 3 == 0) s.push_back(0xFF);
    const uint16_t addr = t % 5 == 0 ? uint16_t(0x10000 - 50) : 0x8000;
    const uint16_t offset = t % 4 == 0 ? uint16_t(0xFFF0) : uint16_t(byte(rng) * 97);
    std::vector<uint8_t> work(kWork), ref(kWork);
    for (size_t i = 0; i < kWork; i++) work[i] = ref[i] = uint8_t(i * 31 + t);
    // The source as the production reader sees it: bank:address in order across the wrap.
    std::vector<uint32_t> order;
    struct Src {
      const std::vector<uint8_t> *s;
      uint32_t first;
      std::vector<uint32_t> *order;
      static uint8_t Read(void *user, uint32_t a) {
        Src *x = static_cast<Src *>(user);
        x->order->push_back(a);
        const size_t k = x->order->size() - 1;
        return k < x->s->size() ? (*x->s)[k] : 0xFF;
      }
    } src{&s, 0, &order};
    KvDecompResult got{}, want{};
    const uint32_t lg = kv_decomp_run(work.data(), Src::Read, &src, 0x05, addr, offset, &got);
    const uint32_t lw = ReferenceDecode(ref.data(), s, 0x05, addr, offset, &want);
    ASSERT_EQ(lg, lw) << t;
    ASSERT_EQ(got.address, want.address) << t;
    ASSERT_EQ(got.bank, want.bank) << t;
    ASSERT_EQ(got.position, want.position) << t;
    ASSERT_EQ(got.last, want.last) << t;
    ASSERT_EQ(got.inverted, want.inverted) << t;
    ASSERT_EQ(got.total, want.total) << t;
    ASSERT_EQ(got.commands, want.commands) << t;
    ASSERT_EQ(got.limited, want.limited) << t;
    ASSERT_TRUE(work == ref) << t;
    // The reader saw consecutive addresses, moving from $05:FFFF to $06:8000.
    for (size_t i = 1; i < order.size(); i++) {
      const uint32_t prev = order[i - 1], cur = order[i];
      const uint32_t next = (prev & 0xFFFF) == 0xFFFF ? (((prev & 0xFF0000) + 0x10000) | 0x8000) : prev + 1;
      ASSERT_EQ(cur, next);
    }
  }
}

}  // namespace
