/*
 * Turns raw fuzz bytes into inputs for the emulator, the file readers and the text parsers, and
 * builds the seed inputs that go with them. The Run functions shape the bytes into a scratch file,
 * a ROM image, a memory reader or a text, and return a verdict; some also abort when a result
 * breaks a promise. RunTarget and SeedsFor pick by target name, and MaxLenFor sizes its limit so
 * that the seeds fit. The save-chain functions share one machine: its saved state, taken once, is
 * the base that edit scripts change. Function-local statics live on between inputs, so a run can
 * start from what an earlier one left in them.
 */
#include "harness.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "host/diag/qualify.h"
#include "host/files/msu_tracks.h"
#include "host/files/rom_identity.h"
#include "host/files/startup_switches.h"
#include "host/files/utils.h"
#include "host/files/settings.h"
#include "host/files/sram_file.h"
#include "host/files/video_settings.h"
#include "mapgen/decomp.h"
#include "sim/city/population.h"
#include "scratch_files.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace kvfuzz {

namespace {

// Writes v low byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00. The
// caller provides four writable bytes.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives an empty vector for a file that cannot be opened, the same result as for an empty file.
// The settings and video seeds use it to turn a file just saved into seed bytes.
std::vector<uint8_t> ReadBack(const std::string &path) {
  std::vector<uint8_t> out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Runs save against a memory writer and returns what it wrote. The bytes have to be copied into
// out before the writer is freed. BaseChainBlocks calls this for the size alone, to measure one
// component's block.
template <typename F>
std::vector<uint8_t> Saved(F save) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  save(&w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  return out;
}

// A LoROM image (mapped at $8000) with the internal header at $7FC0 and SEI at the reset
// vector: map mode, chipset, battery RAM size code and title are the board's.
std::vector<uint8_t> LoRomHeaderImage(size_t size, uint8_t map, uint8_t chipset, uint8_t ramCode) {
  // The highest byte written below is $7FC0 + $3D = $7FFD, so size has to reach past it; 0x8000 is
  // the smallest size used here.
  std::vector<uint8_t> rom(size, 0);
  uint8_t *h = rom.data() + 0x7FC0;
  std::memcpy(h, "KV FUZZ SEED         ", 21);
  h[0x15] = map;
  h[0x16] = chipset;
  h[0x17] = 0x09;
  h[0x18] = ramCode;
  h[0x19] = 0x01;
  // The complement field is $FFFF while the checksum after it stays 0, so the two add up to $FFFF
  // as a header's pair should.
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  // The reset vector is stored low byte first: 00 80 is $8000, which LoROM maps to file offset 0,
  // where the SEI goes.
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  rom[0] = 0x78;  // SEI at $8000
  return rom;
}

// The constructor hands snes_init a pointer into this object's own wram, so the object has to stay
// where it was built. Chain keeps the one instance in a static.
struct ChainMachine {
  std::array<uint8_t, 0x20000> wram{};
  Snes *snes = nullptr;
  ChainMachine() {
    snes = snes_init(wram.data());
    std::vector<uint8_t> rom = LoRomHeaderImage(0x8000, 0x20, 0x02, 0x03);  // 8 KiB battery RAM
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
    // The sparse pattern goes in after the reset, so nothing the reset does to work RAM can
    // disturb it. Byte 97 gets 97 >> 3 = 12 and byte 194 gets 24.
    for (size_t i = 0; i < wram.size(); i += 97) wram[i] = static_cast<uint8_t>(i >> 3);
  }
};

// Builds the machine on first use. RunSaveChain loads into this same machine, so an accepted input
// changes what the next one starts from.
ChainMachine &Chain() {
  static ChainMachine m;
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Targets

bool RunSettings(const uint8_t *data, size_t size) {
  const std::string path = WriteScratch("kv-settings.ini", data, size);
  KvSettings s;
  KvSettingsDefaults(&s);
  // The copy of the defaults is the yardstick: a file that loads but leaves the settings at their
  // defaults returns false, just as a failed load does.
  KvSettings d = s;
  bool ok = KvSettingsLoad(&s, path.c_str());
  return ok && std::memcmp(&s, &d, sizeof s) != 0;  // a seed changes something
}

// Uses the same bytes twice, as the settings file and as an aspect name. The aspect parser gets a
// C string, so it sees the bytes up to the first zero, and its outcome does not affect the
// verdict.
bool RunVideoSettings(const uint8_t *data, size_t size) {
  const std::string path = WriteScratch("kv-video.ini", data, size);
  KvVideoSettings v;
  KvVideoDefaults(&v);
  bool ok = KvVideoLoad(&v, path.c_str());
  const std::string text(reinterpret_cast<const char *>(data), size);
  int32_t aspect = 0;
  KvParseAspect(text.c_str(), &aspect);
  return ok;
}

bool RunSram(const uint8_t *data, size_t size) {
  if (size < 1) return false;
  // The remainder lets any first byte choose one of the six sizes: 9 % 6 = 3 gives 1024 << 3 =
  // 8192 bytes. That byte is not part of the save file.
  const uint32_t ramSize = 1024u << (data[0] % 6);  // 1 KiB to 32 KiB
  const std::string path = WriteScratch("save.srm", data + 1, size - 1);
  std::vector<uint8_t> ram(ramSize);
  bool ok = KvSram_Open(ram.data(), ramSize, path.c_str());
  // KvSram_Open was handed the address of ram, which dies at return, so the close runs first and
  // on both outcomes.
  KvSram_Close();
  return ok;
}

namespace {
// Builds a track file: the tag, the loop frame at byte 4, then 4 bytes a frame, left sample before
// right, each low byte first. With seed 1, frame 2 has left 2 * 37 + 1000 = 1074 and right -1074,
// stored as 32 04 CE FB. 16 frames make a file of 8 + 64 = 72 bytes.
std::vector<uint8_t> TrackBytes(uint32_t loop, uint32_t frames, int seed) {
  std::vector<uint8_t> f = {'M', 'S', 'U', '1', 0, 0, 0, 0};
  put32(f.data() + 4, loop);
  for (uint32_t i = 0; i < frames; i++) {
    int16_t l = static_cast<int16_t>((i * 37 + static_cast<uint32_t>(seed) * 1000) & 0x7FFF), r = static_cast<int16_t>(-l);
    for (int16_t s : {l, r}) {
      f.push_back(static_cast<uint8_t>(s));
      f.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return f;
}
}  // namespace

bool RunMusicTrack(const uint8_t *data, size_t size) {
  // Tracks 2 to 19 are written once per process, because the loader is given the whole folder.
  // After that an input costs one file write, that of track 1.
  static const bool others = [] {
    for (int n = 2; n <= 19; n++) {
      std::vector<uint8_t> t = TrackBytes(1, 8, n);
      WriteScratch(("civora-msu1-" + std::to_string(n) + ".pcm").c_str(), t.data(), t.size());
    }
    return true;
  }();
  (void)others;
  WriteScratch("civora-msu1-1.pcm", data, size);
  static KvPcmPlayer player{};
  bool ok = KvPcmLoad(&player, ScratchDir().c_str(), 48000);
  if (ok) {
    std::array<int16_t, 2 * 256> out{};
    KvPcmCommand(&player, 1);
    KvPcmMix(&player, out.data(), 256);
    const KvPcmTrack &t = player.tracks[0];
    // The position counts frames times player.rate, so this lands two frames before the end: frame
    // 62 of a 64-frame track. A track of two frames or fewer starts at 0, which keeps the unsigned
    // subtraction from wrapping.
    player.position = uint64_t(t.frameCount > 2 ? t.frameCount - 2 : 0) * player.rate;
    KvPcmMix(&player, out.data(), 256);  // across the end and back to the loop frame
  }
  // The player is static and used again for the next input, so it is torn down after a failed load
  // as well.
  KvPcmDestroy(&player);
  return ok;
}

// type_out may be null. Otherwise it gets the cartridge type of a loaded image, or -1 when the
// input is too short or the loader refuses it.
bool RunRomLoad(const uint8_t *data, size_t size, int *type_out) {
  static std::array<uint8_t, 0x20000> wram;
  static Snes *snes = snes_init(wram.data());
  if (type_out) *type_out = -1;
  if (size < 2) return false;
  const size_t copier = data[0] & 0x80 ? 512 : 0;
  // Bits 0-2 double the size from 32 KiB up to 4 MiB and bit 6 adds another 32 KiB. For example
  // 0x41 gives 64 + 32 = 96 KiB. The copier header's 512 bytes come on top and shift the places
  // below with them.
  const size_t romSize = (size_t{0x8000} << (data[0] % 8)) + (data[0] & 0x40 ? 0x8000 : 0);
  std::vector<uint8_t> rom(copier + romSize, 0);
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  // The body is copied to each place that lies inside the image and is clipped at the image's end.
  // Its byte $C0 then falls on the header at $7FC0 or $FFC0. Bit 3 leaves the $7F00 place empty,
  // so that a HiROM seed does not carry a LoROM header too.
  for (size_t place : {size_t{0x7F00}, size_t{0xFF00}, size_t{0x40FF00}}) {
    if (place == 0x7F00 && (data[0] & 0x08)) continue;
    for (size_t i = 0; i < n && copier + place + i < rom.size(); i++) rom[copier + place + i] = body[i];
  }
  if (!snes_loadRom(snes, rom.data(), rom.size())) return false;
  snes_reset(snes, 0);
  // Steps that are not powers of two vary both the bank and the low address bits: 18 banks ($00,
  // $0F, up to $FF) times 17 addresses ($0000, $0FFF, up to $FFF0) make 306 reads.
  for (uint32_t bank = 0; bank < 0x100; bank += 0x0F)
    for (uint32_t adr = 0; adr < 0x10000; adr += 0x0FFF) snes_read(snes, bank << 16 | adr);
  if (type_out) *type_out = snes->cart->type;
  return true;
}

bool RunPpuSave(const uint8_t *data, size_t size) {
  static Ppu *ppu = ppu_init();
  static std::vector<uint32_t> pixels(800 * 225);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, data, size);
  // The block comes first and the latch bytes after it, the order in which PpuSeeds writes them. A
  // refused block leaves the latches unread, and a reader that ran out of bytes turns the verdict
  // to false.
  bool ok = ppu_saveload(ppu, &r.iface) != 0;
  if (ok) ppu_saveloadLatches(ppu, &r.iface);
  ok = ok && !r.failed;
  // Drawing does not depend on ok: a PPU whose load was refused part of the way is drawn too.
  // Seven lines are run: 1, 38, 75 and so on to 223.
  if (PpuBeginDrawing(ppu, pixels.data(), 800 * 4, 225, 0)) {
    for (int line = 1; line < 225; line += 37) ppu_runLine(ppu, line);
  }
  return ok;
}

// The shared machine's state, saved on the first call and kept. Later loads into the machine do
// not change it, so scripts within one process edit the same base.
const std::vector<uint8_t> &BaseChain() {
  static const std::vector<uint8_t> chain = Saved([](SaveLoadInterface *s) { snes_saveload(Chain().snes, s); });
  return chain;
}

// Gives the offset at which each block of the base chain starts, with the chain's length as a last
// entry, so block b runs from at[b] to at[b + 1]. Sizes 10, 0 and 5 would give 0, 10, 10, 15; the
// two equal offsets mark an empty block.
const std::vector<size_t> &BaseChainBlocks() {
  static const std::vector<size_t> blocks = [] {
    Snes *m = Chain().snes;
    // The order has to follow the order in which snes_saveload writes its blocks. Parts that
    // depend on the save version count as 0 when absent, so later blocks keep their numbers.
    // ChainSeeds names the blocks in this same order.
    std::vector<size_t> sizes = {
        Saved([m](SaveLoadInterface *s) { cpu_saveload(m->cpu, s); }).size(),
        Saved([m](SaveLoadInterface *s) { apu_saveload(m->apu, s); }).size(),
        Saved([m](SaveLoadInterface *s) { dma_saveload(m->dma, s); }).size(),
        Saved([m](SaveLoadInterface *s) { ppu_saveload(m->ppu, s); }).size(),
        Saved([m](SaveLoadInterface *s) { cart_saveload(m->cart, s); }).size(),
        snes_saveload_version() > 5 ? size_t{SNES_TIMING_SIZE} : 0,
        size_t{SNES_WRAM_SIZE},
        4,
        snes_saveload_version() >= 7 ? size_t{7} : 0,
    };
    std::vector<size_t> at = {0};
    for (size_t s : sizes) at.push_back(at.back() + s);
    // The sum is checked against the real chain. If a block was added or resized and this list was
    // not, the whole chain becomes one block, and scripts still work but no longer aim at a
    // component.
    if (at.back() != BaseChain().size()) return std::vector<size_t>{0, BaseChain().size()};  // one block
    return at;
  }();
  return blocks;
}

namespace {

using UndoLog = std::vector<std::pair<size_t, uint8_t>>;

// Where record `rec` acts in the base chain: its byte offset, or SIZE_MAX for an empty block.
size_t RecordOffset(const uint8_t *rec) {
  const std::vector<size_t> &at = BaseChainBlocks();
  // The high half of byte 0 picks the block, wrapped to the number there is: with nine blocks, 10
  // means block 1.
  const size_t b = (rec[0] >> 4) % (at.size() - 1);
  // An empty block would mean a remainder by zero below. SIZE_MAX lies beyond any chain, so the
  // callers' length checks drop the record.
  if (at[b + 1] == at[b]) return SIZE_MAX;
  // Bytes 1 and 2 are the position, high byte first, wrapped to the block's size: 00 10 is byte
  // 16, or byte 0 of a 4-byte block. Being 16 bits wide, it reaches no further than the first 64
  // KiB of a block.
  return at[b] + (size_t(rec[1] << 8 | rec[2]) % (at[b + 1] - at[b]));
}

// Applies an in-place record (any op but truncate, cut and grow) to c[0..len).
void EditInPlace(std::vector<uint8_t> &c, size_t len, const uint8_t *rec, UndoLog *undo) {
  const size_t off = RecordOffset(rec);
  if (off >= len) return;
  const uint8_t v = rec[3];
  // The one path by which an edit writes. It drops bytes past len, so a four-byte edit at the end
  // is clipped, and logs the old value before overwriting it, which the undo in RunSaveChain
  // depends on.
  auto set = [&](size_t i, uint8_t value) {
    if (i >= len) return;
    if (undo) undo->push_back({i, c[i]});
    c[i] = value;
  };
  switch (rec[0] & 15) {
    // One bit is flipped, chosen by the low three bits of v: v = 1 turns 0x10 into 0x12.
    case 0: set(off, static_cast<uint8_t>(c[off] ^ (1u << (v & 7)))); break;
    case 1: set(off, v); break;
    case 2: set(off, 0); break;
    case 3: set(off, 0xFF); break;
    case 4: set(off, static_cast<uint8_t>(c[off] + v)); break;
    case 5:
      for (size_t i = 0; i < 4; i++) set(off + i, v);
      break;
    case 6:
      for (size_t i = 0; i < 4; i++) set(off + i, 0xFF);
      break;
    // A v of 0 would leave the byte as it was, so 0x80 takes its place and the record still
    // changes something.
    default: set(off, static_cast<uint8_t>(c[off] ^ (v ? v : 0x80))); break;
  }
}

}  // namespace

// Applies 4-byte records in order to a copy of the base chain; one to three bytes left over at the
// end are ignored. Offsets come from the base chain's layout, so after a cut or a grow a later
// record can land in a neighbouring block.
std::vector<uint8_t> ApplyChainScript(const uint8_t *script, size_t size) {
  std::vector<uint8_t> c = BaseChain();
  for (size_t k = 0; k + 4 <= size; k += 4) {
    const uint8_t *rec = script + k;
    const size_t off = RecordOffset(rec);
    if (off >= c.size()) continue;
    const uint8_t v = rec[3];
    switch (rec[0] & 15) {
      case 7: c.resize(off); break;                                                              // truncate
      // Cut and grow both work on v + 1 bytes, so v = 0 still moves what follows. The cut stops at
      // the chain's end.
      case 8: c.erase(c.begin() + long(off), c.begin() + long(std::min(c.size(), off + v + 1u))); break;  // cut
      case 9: c.insert(c.begin() + long(off), size_t(v) + 1, 0); break;                              // grow
      default: EditInPlace(c, c.size(), rec, nullptr); break;
    }
  }
  return c;
}

// Takes an input longer than kChainScriptMax as a whole chain and a shorter one as a script.
// Scripts that change the layout go through ApplyChainScript; the others edit a kept copy and put
// it back, with the same effect on the chain that is loaded.
bool RunSaveChain(const uint8_t *data, size_t size) {
  Snes *m = Chain().snes;
  SaveLoadMemReader r;
  if (size > kChainScriptMax) {
    saveload_mem_reader_init(&r, data, size);
    return snes_saveload_checked(m, &r.iface, snes_mem_reader_ok);
  }
  bool reshapes = false;
  // Cut and grow move the bytes after them, which the undo log cannot restore, so the script is
  // scanned for them before anything is edited. Truncation needs no copy, since a shorter len does
  // the same.
  for (size_t k = 0; k + 4 <= size; k += 4) reshapes = reshapes || ((data[k] & 15) == 8 || (data[k] & 15) == 9);
  if (reshapes) {
    std::vector<uint8_t> chain = ApplyChainScript(data, size);
    saveload_mem_reader_init(&r, chain.data(), chain.size());
    return snes_saveload_checked(m, &r.iface, snes_mem_reader_ok);
  }
  // Edits in place on a kept copy of the chain, undone afterwards: no 300 KB copy a run.
  static std::vector<uint8_t> work = BaseChain();
  static UndoLog undo;
  undo.clear();
  size_t len = work.size();
  for (size_t k = 0; k + 4 <= size; k += 4) {
    const uint8_t *rec = data + k;
    if ((rec[0] & 15) == 7) {
      // The length can only shrink. The SIZE_MAX of an empty block loses to len here, so such a
      // record does nothing, and the bytes beyond len stay in the buffer for the next input.
      len = std::min(len, RecordOffset(rec));
    } else {
      EditInPlace(work, len, rec, &undo);
    }
  }
  saveload_mem_reader_init(&r, work.data(), len);
  bool ok = snes_saveload_checked(m, &r.iface, snes_mem_reader_ok);
  // Undone last edit first. If byte 5 went from 0x10 to 0x22 to 0x33, the log holds 0x10 then
  // 0x22; going backwards ends on 0x10, while going forwards would leave 0x22 in the kept copy.
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) work[it->first] = it->second;
  return ok;
}

namespace {
// The context passed through the unpacker to read_stream. It borrows the input bytes, which have
// to outlive the run.
struct Stream {
  const uint8_t *data;
  size_t size;
};

uint8_t read_stream(void *user, uint32_t address) {
  const auto *s = static_cast<const Stream *>(user);
  // Bank $01 from $FF00 on, then bank $02 from $8000: a LoROM bank crossing.
  const uint32_t bank = address >> 16 & 0xFF, off = address & 0xFFFF;
  size_t i;
  // $01FF00 is input byte 0, $01FFFF is byte 255 and $028000 is byte 256, so a stream longer than
  // 256 bytes crosses the bank.
  if (bank == 0x01 && off >= 0xFF00) i = off - 0xFF00;
  else if (bank == 0x02 && off >= 0x8000) i = 0x100 + (off - 0x8000);
  else return 0xFF;
  // Reads past the input give 0xFF, the byte with which the unpacker seeds close their streams, so
  // a cut-off input tends to end rather than run on.
  return i < s->size ? s->data[i] : 0xFF;
}
}  // namespace

bool RunUnpacker(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> work(0x20000);
  Stream s{data, size};
  KvDecompResult result{};
  // The first two bytes are read here as the output offset, low byte first (00 12 is 0x1200), and
  // are still the start of the stream, so they also act as its first command.
  const uint16_t offset = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  kv_decomp_run(work.data(), read_stream, &s, 0x01, 0xFF00, offset, &result);
  // True when the unpacker reports that it hit no limit. The output buffer is kept between inputs
  // and is not cleared.
  return result.limited == 0;
}

// ---------------------------------------------------------------------------------------
// Seeds

bool RunAddressTraceText(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  KvAddressTraceList list{};
  const char *why = nullptr;
  if (!KvParseAddressTrace(text.c_str(), &list, &why)) {
    if (!why || list.count != 0) std::abort();  // a refusal names its reason and leaves no list
    return false;
  }
  // An accepted list holds 1 to 64 addresses, each within the 24-bit bus. The count is checked
  // first because the loop indexes by it.
  if (list.count < 1 || list.count > 64) std::abort();
  for (uint32_t i = 0; i < list.count; i++)
    if (list.address[i] > 0xFFFFFF) std::abort();
  return true;
}

bool RunBuildTestText(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  KvBuildTest b{};
  const bool ok = KvParseBuildTest(text.c_str(), &b);
  // Both outcomes are checked: an accepted text has a tool from 0 to 15, and a refused one must
  // leave the frame, the tool and the four coordinates at zero.
  if (ok ? b.tool > 15 : (b.frame || b.tool || b.x0 || b.y0 || b.x1 || b.y1)) std::abort();  // a refusal leaves nothing
  return ok;
}

bool RunBps(const uint8_t *data, size_t size) {
  if (size < 2) return false;
  // The low 15 bits of the first two bytes are the source length and the top bit asks for the
  // checksum fix: 10 80 means 16 source bytes with the fix on. A length beyond the input is cut to
  // what is there, which leaves the patch empty.
  size_t source_length = size_t(data[0] | (data[1] & 0x7F) << 8);
  if (source_length > size - 2) source_length = size - 2;
  const uint8_t *source = data + 2, *patch = data + 2 + source_length;
  const size_t patch_length = size - 2 - source_length;
  // With the length's top bit set the source and patch checksums are made right, so mutated
  // patches reach the actions rather than stopping at the checksums.
  std::vector<uint8_t> fixed;
  if ((data[1] & 0x80) && patch_length >= 12) {
    // The input may not be written to, so the patch is copied first. The copy is declared outside
    // this block because patch points into it until ApplyBps returns.
    fixed.assign(patch, patch + patch_length);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; i++) fixed[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The footer is three 4-byte checksums: source, target, patch. The source one is written first
    // because the patch checksum covers the bytes before itself, the source checksum included. The
    // target checksum stays as the input has it.
    put32(patch_length - 12, crc32_compute(source, source_length));
    put32(patch_length - 4, crc32_compute(fixed.data(), patch_length - 4));
    patch = fixed.data();
  }
  // Starts at a value other than 0, so a refusal that forgets to set the length is caught by the
  // check below.
  size_t length = 99;
  uint8_t *target = ApplyBps(source, source_length, patch, patch_length, &length);
  if (!target && length != 0) std::abort();  // a refusal reports no target
  // The volatile sink keeps the compiler from dropping the reads, so a length larger than the
  // buffer shows up under a memory checker.
  volatile uint8_t sink = 0;
  for (size_t i = 0; target && i < length; i++) sink = sink ^ target[i];  // the whole target is there
  (void)sink;
  std::free(target);
  return target != nullptr;
}

bool RunMemblk(const uint8_t *data, size_t size) {
  if (size < 4) return false;
  // One 32-bit number supplies the look-ups: its low 12 bits and its top 12 bits are indexes, its
  // low 24 bits the address. Bytes 05 00 10 00 make 0x100005, which gives indexes 5, 0, 1 and 1
  // and address $100005.
  const uint32_t pick = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const uint8_t *block = data + 4;
  const size_t n = size - 4;
  bool found = false;
  for (size_t index : {size_t(pick & 0xFFF), size_t(0), size_t(1), size_t(pick >> 20)}) {
    const MemBlk m = FindIndexInMemblk(block, n, index);
    // An entry has to lie wholly inside the block. Its size is compared with n first, so that n -
    // m.size cannot wrap below zero. An entry that was not found has to have size 0 as well.
    if (m.ptr && (m.ptr < block || m.size > n || size_t(m.ptr - block) > n - m.size)) std::abort();
    if (!m.ptr && m.size) std::abort();
    found |= m.ptr != nullptr;
  }
  if (const uint8_t *p = FindAddrInMemblk(block, n, pick & 0xFFFFFF)) {
    // The address must point at a byte of the block; one past the end is refused too, unlike an
    // empty entry above, which may sit there.
    if (p < block || p >= block + n) std::abort();
    found = true;
  }
  return found;
}

// The names that SeedsFor and MaxLenFor take. Fourteen of them can also be run through RunTarget.
const std::vector<std::string> &Targets() {
  static const std::vector<std::string> t = {
      "fuzz_launcher_config",   "fuzz_launcher_emoji_text", "fuzz_launcher_flag_sheet",
      "fuzz_launcher_keybinds", "fuzz_launcher_moderation", "fuzz_launcher_netplay_settings",
      "fuzz_launcher_pad_binds", "fuzz_launcher_patch",     "fuzz_launcher_psx_n64_binds",
      "fuzz_launcher_small_binds", "fuzz_music_track",      "fuzz_packet_patch",
      "fuzz_population_cities", "fuzz_population_image",    "fuzz_ppu_save",
      "fuzz_rom_load",          "fuzz_save_chain",          "fuzz_settings",
      "fuzz_sram",              "fuzz_translation",         "fuzz_unpacker",
      "fuzz_video_settings",    "fuzz_world_cities",        "fuzz_world_image",
      "fuzz_rom_intake",        "fuzz_city_side_files",     "fuzz_dsp1_firmware",
      "fuzz_launcher_password", "fuzz_launcher_images",     "fuzz_launcher_patch_cache",
      "fuzz_test_city_record",  "fuzz_duzu_files",          "fuzz_address_trace",
      "fuzz_build_test",        "fuzz_bps",                 "fuzz_memblk"};
  return t;
}

// Has to list the same names that RunTarget handles. RunTarget returns false for a name it does
// not know, exactly as for a refused input, so this is what tells the two cases apart.
bool HarnessRuns(const std::string &target) {
  static const std::vector<std::string> runs = {"fuzz_music_track", "fuzz_ppu_save", "fuzz_rom_load",
                                                "fuzz_save_chain",  "fuzz_settings", "fuzz_sram",
                                                "fuzz_unpacker",    "fuzz_video_settings",
                                                "fuzz_test_city_record", "fuzz_duzu_files",
                                                "fuzz_address_trace", "fuzz_build_test",
                                                "fuzz_bps",         "fuzz_memblk"};
  return std::find(runs.begin(), runs.end(), target) != runs.end();
}

bool RunTarget(const std::string &target, const uint8_t *data, size_t size) {
  if (target == "fuzz_music_track") return RunMusicTrack(data, size);
  if (target == "fuzz_ppu_save") return RunPpuSave(data, size);
  if (target == "fuzz_rom_load") return RunRomLoad(data, size);
  if (target == "fuzz_save_chain") return RunSaveChain(data, size);
  if (target == "fuzz_settings") return RunSettings(data, size);
  if (target == "fuzz_sram") return RunSram(data, size);
  if (target == "fuzz_unpacker") return RunUnpacker(data, size);
  if (target == "fuzz_video_settings") return RunVideoSettings(data, size);
  if (target == "fuzz_test_city_record") return RunTestCityRecord(data, size);
  if (target == "fuzz_duzu_files") return RunDuzuFiles(data, size);
  if (target == "fuzz_address_trace") return RunAddressTraceText(data, size);
  if (target == "fuzz_build_test") return RunBuildTestText(data, size);
  if (target == "fuzz_bps") return RunBps(data, size);
  if (target == "fuzz_memblk") return RunMemblk(data, size);
  return false;
}

// Starts from 4096 bytes, replaces that for targets whose format needs another size, then raises
// the result to the longest seed so that none is cut. The seeds are built again on each call.
size_t MaxLenFor(const std::string &target) {
  size_t n = 4096;
  if (target == "fuzz_save_chain") n = BaseChain().size() + 4096;
  if (target == "fuzz_ppu_save") n = 8 + PPU_SAVE_BODY + PPU_LATCH_BYTES + 64;
  // The size byte, the largest battery RAM (1024 << 5 = 32768), the trailer and up to 4096 bytes
  // of payload.
  if (target == "fuzz_sram") n = 1 + 32768 + kKvSramTrailerSize + 4096;
  if (target == "fuzz_music_track") n = 8 + 4 * (kKvPcmWindowFrames + 64);
  if (target == "fuzz_population_cities") n = KV_POPULATION_CITIES_SIZE + 1;  // the image and the hash switch
  if (target == "fuzz_population_image") n = KV_POPULATION_RECORD_SIZE;
  if (target == "fuzz_test_city_record") n = 32 + 96 + KV_POPULATION_RECORD_SIZE;
  if (target == "fuzz_duzu_files") n = 2 + 16384 + 1;  // the largest map and one byte more
  for (const Seed &s : SeedsFor(target)) n = std::max(n, s.bytes.size());
  return n;
}

namespace {

// Expects acceptance unless told otherwise. The seed lists below pass 0 for inputs made to be
// refused, some with a piece of the reason they should be refused for.
Seed Make(std::string name, std::vector<uint8_t> bytes, int expect = 1, std::string refusal = {}) {
  return Seed{std::move(name), std::move(bytes), expect, std::move(refusal)};
}

std::vector<Seed> SettingsSeeds() {
  std::vector<Seed> out;
  KvSettings s;
  // RunSettings returns true only when a load ends up different from the defaults, so each seed
  // has to set something away from them.
  KvSettingsDefaults(&s);
  s.window_scale = 3;
  s.enable_audio = 0;
  std::snprintf(s.rom, sizeof s.rom, "%s", "civora (usa).sfc");
  KvSettings t = s;
  t.skip_launcher = 1;
  t.fullscreen = 2;
  t.linear_filter = 1;
  t.widescreen = 1;
  t.language = 2;
  t.duzu = 1;
  t.large_maps = 5;
  t.terrain_style = 8;
  t.land_type = 4;
  const std::string path = ScratchDir() + "/seed-settings.ini";
  // The seeds are written by the real saver and read back, so they follow its format. Both use one
  // path, which works because each file is read before the next save. A failed save gives no seed,
  // and the number is taken by the next one.
  for (const KvSettings *k : {&s, &t}) {
    if (KvSettingsSave(k, path.c_str())) out.push_back(Make("saved-" + std::to_string(out.size()), ReadBack(path)));
  }
  return out;
}

std::vector<Seed> VideoSeeds() {
  std::vector<Seed> out;
  KvVideoSettings v;
  KvVideoDefaults(&v);
  v.enabled = 1;
  v.aspect = KV_ASPECT_16_9;
  KvVideoSettings w = v;
  // The second file takes the fit mode with fractional values (3.5, 1.1428 and 2.0), so decimal
  // numbers are seeded as well as a named ratio.
  w.aspect = KV_ASPECT_FIT;
  w.centered = 0;
  w.fit_scale = 3.5;
  w.fit_pixel_aspect = 1.1428;
  w.map_zoom = 2.0;
  const std::string path = ScratchDir() + "/seed-video.ini";
  for (const KvVideoSettings *k : {&v, &w}) {
    if (KvVideoSave(k, path.c_str())) out.push_back(Make("saved-" + std::to_string(out.size()), ReadBack(path)));
  }
  return out;
}

std::vector<Seed> SramSeeds() {
  std::vector<Seed> out;
  for (uint8_t k = 0; k < 6; k++) {
    // The first byte is k itself, which RunSram turns back into the same 1024 << k, so the plain
    // file fills its battery RAM exactly.
    std::vector<uint8_t> f = {k};
    for (uint32_t i = 0; i < (1024u << k); i++) f.push_back(static_cast<uint8_t>(i * 7 + k));
    out.push_back(Make("plain-" + std::to_string(1 << k) + "k", f));
    // Two of the sizes, 1 and 8 KiB, also get a file with a trailer. The plain seed took its own
    // copy of f, so f can be extended here.
    if (k == 0 || k == 3) {
      std::vector<uint8_t> payload(300);
      for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i ^ 0x5A);
      // Tag and version in bytes 0-7, payload length at 8 (300 is 2C 01 00 00), zeros at 12-15 and
      // the payload's FNV-1a hash at 16-23, both low byte first. The payload follows the trailer,
      // and the hash has to be taken over exactly those bytes.
      uint8_t trailer[kKvSramTrailerSize] = {'K', 'V', 'E', 'X', 'T', 'R', 'A', 1};
      put32(trailer + 8, static_cast<uint32_t>(payload.size()));
      uint64_t h = KvFnv1a64(payload.data(), payload.size());
      for (int i = 0; i < 8; i++) trailer[16 + i] = static_cast<uint8_t>(h >> (8 * i));
      f.insert(f.end(), trailer, trailer + sizeof trailer);
      f.insert(f.end(), payload.begin(), payload.end());
      out.push_back(Make("trailer-" + std::to_string(1 << k) + "k", f));
    }
  }
  return out;
}

std::vector<Seed> MusicSeeds() {
  // The first track loops to its start and the second to frame 63, the last of its 64. The third
  // is 40 frames longer than kKvPcmWindowFrames, so it does not fit in one window.
  return {Make("short", TrackBytes(0, 16, 1)), Make("loop-at-end", TrackBytes(63, 64, 2)),
          Make("past-window", TrackBytes(100, kKvPcmWindowFrames + 40, 3))};
}

std::vector<Seed> RomSeeds() {
  struct Board {
    const char *name;
    uint8_t select, map, chipset, ram;
    const char *title;
    uint8_t subType;
  };
  // select: size 32 KiB << (bits 0-2), bit 3 keeps the $7Fxx place empty, bit 7 a copier header.
  const Board boards[] = {
      {"lorom-battery", 0x01, 0x20, 0x02, 0x03, nullptr, 0},
      {"lorom-plain", 0x00, 0x20, 0x00, 0x00, nullptr, 0},
      {"lorom-copier-header", 0x81, 0x20, 0x02, 0x03, nullptr, 0},
      {"hirom-battery", 0x09, 0x21, 0x02, 0x03, nullptr, 0},
      {"superfx", 0x02, 0x20, 0x15, 0x05, nullptr, 0},
      {"sa1", 0x03, 0x23, 0x35, 0x03, nullptr, 0},
      {"cx4", 0x02, 0x20, 0xF3, 0x00, nullptr, 0x10},
      {"dsp1-lorom", 0x01, 0x20, 0x03, 0x00, nullptr, 0},
      {"dsp1-hirom", 0x09, 0x31, 0x05, 0x00, "ZORVO RALLY DASH     ", 0},
  };
  std::vector<Seed> out;
  for (const Board &b : boards) {
    // The body is laid at $xF00: the header sits at body + $C0, the reset vector points at
    // body + $10 (in both places' banks), where SEI waits.
    std::vector<uint8_t> f(1 + 0x100, 0);
    f[0] = b.select;
    uint8_t *body = f.data() + 1;
    uint8_t *h = body + 0xC0;
    // The copy takes 21 bytes, so a board's title has to be padded with spaces to that length.
    std::memcpy(h, b.title ? b.title : "KV FUZZ SEED         ", 21);
    h[0x15] = b.map;
    h[0x16] = b.chipset;
    h[0x17] = 0x09;
    h[0x18] = b.ram;
    h[0x19] = 0x01;
    h[0x1C] = 0xFF;
    h[0x1D] = 0xFF;
    // The vector 10 FF is $FF10. File offsets $7F10 in a LoROM image and $FF10 in a HiROM one both
    // appear there, so one body serves both boards.
    h[0x3C] = 0x10;
    h[0x3D] = 0xFF;
    if (b.subType) {
      h[20] = 0;  // the sub-type byte counts when the title's last byte is 0
      // This is body byte $BF, the one just before the header, still inside the 256-byte body.
      h[-1] = b.subType;
    }
    body[0x10] = 0x78;
    out.push_back(Make(b.name, f));
  }
  return out;
}

std::vector<Seed> PpuSeeds() {
  Ppu *ppu = ppu_init();
  ppu_reset(ppu);
  for (int i = 0; i < 32768; i++) ppu->vram[i] = static_cast<uint16_t>(i * 0x9E37);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(i * 129 & 0x7FFF);
  for (int i = 0; i < 544; i++) ppu->oam[i] = static_cast<uint8_t>(i * 5);
  // Register numbers are the low byte of $21xx. $0F in $2100 ends forced blanking at full
  // brightness, 1 in $2105 picks mode 1, and $17 in $212C shows BG1 to BG3 and the sprites.
  ppu_write(ppu, 0x00, 0x0F);
  ppu_write(ppu, 0x05, 0x01);
  ppu_write(ppu, 0x2C, 0x17);
  // The latches follow the block in one writer because RunPpuSave reads them from one reader in
  // that order.
  std::vector<uint8_t> block = Saved([ppu](SaveLoadInterface *s) {
    ppu_saveload(ppu, s);
    ppu_saveloadLatches(ppu, s);
  });
  ppu_write(ppu, 0x05, 0x07);  // mode 7
  ppu_write(ppu, 0x1A, 0xC0);
  std::vector<uint8_t> mode7 = Saved([ppu](SaveLoadInterface *s) {
    ppu_saveload(ppu, s);
    ppu_saveloadLatches(ppu, s);
  });
  ppu_free(ppu);
  return {Make("mode1", block), Make("mode7", mode7)};
}

std::vector<Seed> ChainSeeds() {
  std::vector<Seed> out;
  // The full chain goes in as it is; the empty script after it loads the same bytes through the
  // script path.
  out.push_back(Make("chain", BaseChain()));
  out.push_back(Make("script-none", {}));
  // One edit a block: a byte of each block changed, a starting point inside every block.
  static const char *kBlocks[] = {"cpu", "apu", "dma", "ppu", "cart", "timing", "wram", "wram-port", "joypad"};
  // The offset list has one entry more than there are blocks. The loop also stops at 9, the number
  // of names in kBlocks.
  const size_t blocks = BaseChainBlocks().size() - 1;
  for (size_t b = 0; b < blocks && b < 9; b++) {
    // Block b with operation 3 sets the block's first byte to 0xFF: b = 2 gives record 23 00 00
    // 00. The flip seed uses operation 0 at position 16 with v = 1, which toggles bit 1.
    out.push_back(Make(std::string("script-") + kBlocks[b] + "-ff", {uint8_t(b << 4 | 3), 0, 0, 0}, -1));
    out.push_back(Make(std::string("script-") + kBlocks[b] + "-flip", {uint8_t(b << 4 | 0), 0, 16, 1}, -1));
  }
  // Edits that each validator refuses.
  out.push_back(Make("script-dma-mode", {0x21, 0x00, 16, 0x08}, 0, "DMA channel mode out of range"));
  out.push_back(Make("script-dma-flag", {0x21, 0x00, 14, 0x02}, 0, "DMA channel flag byte is not 0 or 1"));
  out.push_back(Make("script-ppu-tag", {0x31, 0x00, 0, 'Q'}, 0, "PPU"));
  out.push_back(Make("script-ppu-length", {0x31, 0x00, 4, 0x00}, 0, "PPU"));
  out.push_back(Make("script-timing", {0x56, 0x00, 0, 0x00}, 0, "beam position"));
  // Block 6 with operation 7 ends the chain at byte 0x1000 of work RAM, so the reader runs out
  // there.
  out.push_back(Make("script-truncate", {0x67, 0x10, 0x00, 0}, 0, "fell short"));
  // Two records: 28 cuts 4 bytes from the DMA block and 69 puts 4 zeros in near work RAM. The
  // total length stays the same, but the PPU block in between begins 4 bytes early, so its tag is
  // not where the loader looks.
  out.push_back(Make("script-shift", {0x28, 0x00, 0xD7, 0x03, 0x69, 0x00, 0x00, 0x03}, 0, "PPU block tag"));
  // Operation 6 fills the 4-byte port address with 0xFF, far above the highest 17-bit value,
  // 0x1FFFF.
  out.push_back(Make("script-port", {0x76, 0x00, 0x00, 0}, 0, "WRAM port address beyond 17 bits"));
  out.push_back(Make("script-joy-strobe", {0x81, 0x00, 0x00, 0x02}, 0, "joypad strobe is not 0 or 1"));
  out.push_back(Make("script-joy-index", {0x81, 0x00, 0x01, 0x40}, 0, "joypad serial index out of range"));
  return out;
}

std::vector<Seed> UnpackerSeeds() {
  // Offset prefix bytes double as the first commands (literal of 1 byte, then its byte).
  std::vector<uint8_t> all = {0x00, 0x12,               // literal 1: 0x12 (offset 0x1200)
                              0x03, 1, 2, 3, 4,         // literal 4
                              0x27, 0xAA,               // byte fill 8
                              0x47, 0x11, 0x22,         // word fill 8
                              0x67, 0x40,               // increasing fill 8
                              0x83, 0x00, 0x00,         // copy 4 from the start
                              0xA3, 0x04, 0x00,         // inverted copy 4 from the start
                              0xC7, 0x08,               // copy 8 from 8 back
                              0xE0, 0x10,               // extended: literal of 17
                              1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                              0xF8, 0x20, 0x10,         // extended copy back 33
                              0xFC, 0x08, 0x04,         // extended inverted copy back 9
                              0xFF};
  // After the 2-byte start come 5-byte literals until the stream has 292 bytes. The one at byte
  // 252 has its last data byte at 256, which read_stream serves from $028000, so the bank changes
  // in the middle of a command.
  std::vector<uint8_t> crossing = {0x00, 0x00};
  while (crossing.size() < 0x120) crossing.insert(crossing.end(), {0x03, 9, 8, 7, 6});
  crossing.push_back(0x25);
  crossing.push_back(0x77);
  crossing.push_back(0xFF);
  std::vector<uint8_t> long_fill = {0x00, 0xFF, 0xE7, 0xFF, 0x00, 0xFF};  // 1,024-byte fill from $FF01: wraps
  return {Make("every-command", all), Make("bank-crossing", crossing), Make("long-fill", long_fill)};
}

// Whole ROM files: LoROM images with and without a copier header, and a HiROM one.
std::vector<Seed> RomIntakeSeeds() {
  std::vector<uint8_t> lorom = LoRomHeaderImage(0x8000, 0x20, 0x02, 0x03);
  std::vector<uint8_t> copier(512, 0);
  copier.insert(copier.end(), lorom.begin(), lorom.end());
  std::vector<uint8_t> hirom(0x10000, 0);
  // The 0x40 bytes carry the header and the vectors up to $FFFF. The line after it changes the map
  // mode, at $FFC0 + $15, from $20 to $21.
  std::memcpy(hirom.data() + 0xFFC0, lorom.data() + 0x7FC0, 0x40);
  hirom[0xFFD5] = 0x21;
  return {Make("lorom", lorom, -1), Make("copier-header", copier, -1), Make("hirom", hirom, -1)};
}

// Mode byte (slot word, saving, world file, slot in use) and the side file.
std::vector<Seed> SideFileSeeds() {
  std::vector<Seed> out;
  for (const Seed &f : FileSeedsFor("fuzz_population_cities")) {
    // Cut to the size of the image itself, which drops the extra last byte that MaxLenFor allows
    // that target for its hash switch.
    std::vector<uint8_t> file(f.bytes.begin(), f.bytes.begin() + long(std::min(f.bytes.size(), size_t{KV_POPULATION_CITIES_SIZE})));
    for (uint8_t mode : {0x00, 0x09, 0x0A}) {
      std::vector<uint8_t> b = {mode};
      b.insert(b.end(), file.begin(), file.end());
      out.push_back(Make("population-" + std::to_string(mode), b, -1));
    }
  }
  for (const Seed &f : FileSeedsFor("fuzz_world_cities")) {
    std::vector<uint8_t> b = {0x0C};
    b.insert(b.end(), f.bytes.begin(), f.bytes.end());
    out.push_back(Make("world-" + f.name, b, -1));
  }
  return out;
}

// 8,192-byte program images in both byte orders (a first word of $97C000 names the order),
// and one byte too many.
std::vector<Seed> Dsp1FirmwareSeeds() {
  std::vector<uint8_t> little(8192), big(8192);
  // i * 7 alone repeats every 256 bytes; adding i >> 9 makes each 512-byte part differ from the
  // one before. Byte 3 is 21 and byte 515 is 22.
  for (size_t i = 0; i < 8192; i++) little[i] = big[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  const uint8_t lo[] = {0x00, 0xC0, 0x97}, hi[] = {0x97, 0xC0, 0x00};
  std::memcpy(little.data(), lo, 3);
  std::memcpy(big.data(), hi, 3);
  std::vector<uint8_t> longer = little;
  longer.push_back(0);
  return {Make("little-endian", little, -1), Make("big-endian", big, -1), Make("8193-bytes", longer, -1)};
}

// Mode byte (text file, record offset 64, fix the check byte) and the file.
std::vector<Seed> AddressTraceSeeds() {
  // The terminating zero is left out of the seed; RunAddressTraceText puts the bytes in a string,
  // which supplies it.
  auto text = [](const char *t) { return std::vector<uint8_t>(t, t + std::strlen(t)); };
  return {Make("one", text("00:8000")), Make("list-at-frame", text("7e:1234,03:C8CE,80:90eb@120")),
          Make("not-hex", text("00:80zz"), 0), Make("empty", text(""), 0)};
}

std::vector<Seed> BuildTestSeeds() {
  auto text = [](const char *t) { return std::vector<uint8_t>(t, t + std::strlen(t)); };
  // 0x12c is 300 again, in hex. The refused pair are a tool one above the limit of 15 and a text
  // with five fields instead of six.
  return {Make("road", text("300:2:5:6:9:7")), Make("hex-frame", text("0x12c:11:-1:0:40:99")),
          Make("tool-16", text("3:16:5:6:9:7"), 0), Make("field-missing", text("3:2:5:6:9"), 0)};
}

std::vector<Seed> PasswordSeeds() {
  std::vector<uint8_t> record = {'Q', 'D', 'T', 'P', 'A', 'S', 'S', 0, 1};
  // Twelve digits from 1 to 8: 1, 6, 3, 8, 5, 2, 7, 4, then 1, 6, 3, 8. With the 9 bytes before
  // them and the check byte after, the record is 22 bytes.
  for (int i = 0; i < 12; i++) record.push_back(static_cast<uint8_t>(1 + (i * 5) % 8));
  record.push_back(0);
  // The check byte above is left 0 because bit 2, set in both modes, makes the fuzz target compute
  // it. 0x06 adds bit 1, which expects the record after 64 bytes of filler.
  std::vector<uint8_t> at0 = {0x04}, at64 = {0x06};
  at0.insert(at0.end(), record.begin(), record.end());
  at64.insert(at64.end(), 64, 0x20);
  at64.insert(at64.end(), record.begin(), record.end());
  const std::string text = "1234-5678-8765\n";
  std::vector<uint8_t> line = {0x01};
  line.insert(line.end(), text.begin(), text.end());
  return {Make("record", at0, -1), Make("record-at-64", at64, -1), Make("text", line, -1)};
}

// One small picture of each kind the loader reads (the JPEG only as far as its frame header).
std::vector<Seed> ImageSeeds() {
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8};
  for (int i = 0; i < 4; i++) tga.insert(tga.end(), {uint8_t(40 * i), 0x80, 0xFF, 0xFF});
  std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0};
  // A row of two 3-byte pixels is 6 bytes, padded to 8 because BMP rows are multiples of four. Two
  // rows make 16, which with the 54 header bytes gives the file size of 70 stated in the header.
  for (int row = 0; row < 2; row++) bmp.insert(bmp.end(), {0xFF, 0, 0, 0, 0xFF, 0, 0, 0});
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                    ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                     0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 2, 1, 1, 0x11, 0, 0xFF, 0xD9};
  std::vector<Seed> out = {Make("tga", tga, -1), Make("bmp", bmp, -1), Make("gif", gif, -1), Make("jpeg-header", jpeg, -1)};
  for (const Seed &png : FileSeedsFor("fuzz_launcher_flag_sheet")) out.push_back(Make("png-" + png.name, png.bytes, -1));
  for (Seed &fault : PictureFaultSeeds(false)) out.push_back(std::move(fault));
  return out;
}

// Mode byte (slot, whole file) and the start of a slot's world image, or a whole file.
std::vector<Seed> WorldCitiesSeeds() {
  std::vector<Seed> out;
  for (const Seed &image : FileSeedsFor("fuzz_world_image"))
    for (uint8_t slot : {0, 1}) {
      // The slot number is the whole mode byte, so bit 1 is clear and the target takes the rest as
      // a world image. The files further down use 2, which sets that bit.
      std::vector<uint8_t> b = {slot};
      b.insert(b.end(), image.bytes.begin(), image.bytes.end());
      out.push_back(Make("slot" + std::to_string(slot) + "-" + image.name, b, -1));
    }
  // Asks FileSeedsFor and not SeedsFor, which for this name would call this function again without
  // end.
  for (const Seed &file : FileSeedsFor("fuzz_world_cities")) {
    std::vector<uint8_t> b = {2};
    b.insert(b.end(), file.bytes.begin(), file.bytes.end());
    out.push_back(Make("file-" + file.name, b, -1));
  }
  return out;
}

}  // namespace

// A name with no builder of its own falls through to FileSeedsFor. The flag sheet takes both: its
// file seeds and then the faulty pictures.
std::vector<Seed> SeedsFor(const std::string &target) {
  if (target == "fuzz_music_track") return MusicSeeds();
  if (target == "fuzz_ppu_save") return PpuSeeds();
  if (target == "fuzz_rom_load") return RomSeeds();
  if (target == "fuzz_save_chain") return ChainSeeds();
  if (target == "fuzz_settings") return SettingsSeeds();
  if (target == "fuzz_sram") return SramSeeds();
  if (target == "fuzz_unpacker") return UnpackerSeeds();
  if (target == "fuzz_video_settings") return VideoSeeds();
  if (target == "fuzz_rom_intake") return RomIntakeSeeds();
  if (target == "fuzz_city_side_files") return SideFileSeeds();
  if (target == "fuzz_dsp1_firmware") return Dsp1FirmwareSeeds();
  if (target == "fuzz_launcher_password") return PasswordSeeds();
  if (target == "fuzz_launcher_images") return ImageSeeds();
  if (target == "fuzz_launcher_flag_sheet") {
    std::vector<Seed> out = FileSeedsFor(target);
    for (Seed &fault : PictureFaultSeeds(true)) out.push_back(std::move(fault));
    return out;
  }
  if (target == "fuzz_launcher_patch_cache") return FileSeedsFor("fuzz_launcher_patch");  // the same input layout
  if (target == "fuzz_world_cities") return WorldCitiesSeeds();
  if (target == "fuzz_test_city_record") return TestCityRecordSeeds();
  if (target == "fuzz_duzu_files") return DuzuSeeds();
  if (target == "fuzz_address_trace") return AddressTraceSeeds();
  if (target == "fuzz_build_test") return BuildTestSeeds();
  return FileSeedsFor(target);
}

}  // namespace kvfuzz
