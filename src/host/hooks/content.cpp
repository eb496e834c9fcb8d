// Content paths: the hooks that replace or amend the game's data paths rather than its game
// flow. The map-tile classifier cache, the title-sign observer, the native fast path of the
// game's data unpacker, the native map generator in place of the game's land generator, the
// packet patch and the translation overlay laid over unpacked data, and the scenario trace.
//
// Sections:
//   1. Map-tile classifier cache ($02:8B36, $02:89B4)
//   2. Unpacker fast path ($00:90DD, $00:90EE, $00:9108)
//   3. Native map generator ($01:F1ED)
//   4. Packet patch and translation overlay ($00:90EB, $00:9106)
//   5. Scenario trace
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/files/content_patch.h"
#include "host/frame/program_hooks.h"
#include "host/widescreen/widescreen.h"
#include "host/files/host_state.h"
#include "host/hooks/hooks_internal.h"
#include "host/menus/previews.h"
#include "host/files/startup_switches.h"
#include "mapgen/decomp.h"
#include "mapgen/mapgen.h"
#include "mapgen/preview.h"
#include "render/render_services.h"
#include "sim/scenarios/scenarios.h"
#include "sim/scenarios/test_city.h"
#include "sim/world/world.h"
#include "sim/world/world_gen.h"

// Each hook here compares the guest's bank and pc with fixed addresses, takes its inputs from work
// RAM, and either does the guest's work natively and moves pc onward, or edits what the guest has
// just produced. Hooks that span two addresses keep notes in file-level records between them, so a
// later address acts on what an earlier one stored. Unpacked data, whether written by the guest or
// by the fast path, reaches $00:9106, where patch and translation find it through the source and
// destination noted at $00:90EB. A skipped routine must leave the registers and work-RAM words its
// caller reads.
KvContentHookCounters g_kv_content_counters;

namespace {

// Work RAM is one flat array here: banks $7E and $7F follow each other, so offset 0x10200, where
// the map cells begin, is $7F:0200.
constexpr uint32_t kWram = 0x20000;

// ---- 1. Map-tile classifier cache -----------------------------------------------------------

struct Classifier {
  // Built from five work-RAM bytes that reach no higher than bit 27, so 0xFFFFFFFF can never equal
  // a real key and the first call always starts a fresh cache.
  uint32_t key = 0xFFFFFFFF;
  uint8_t valid[1024]{};
  uint16_t cache[1024]{};
  // Kept from $8B36 so that the fill or check at $89B4 files the guest's answer under the tile it
  // was computed for.
  uint16_t tile = 0;
  int pending = 0;  // 0 none, 1 fill, 2 verify
} s_cls;

// World cells per cell of the 120-wide guest map, along each axis: 3840 / 120 = 32. Any width not
// listed counts as 2.
uint32_t WorldScale(const KvWorld *world) {
  switch (KvWorldWidth(world)) {
    case 3840: return 32;
    case 1920: return 16;
    case 960: return 8;
    case 480: return 4;
    default: return 2;
  }
}

// Works as a pair: $8B36 looks the tile up and sets `pending`, $89B4 takes the guest's result from
// A. An unknown tile is filled from that result. A known one is compared in mode 1, while in other
// nonzero modes the cached A is loaded and the guest's work is skipped.
void ClassifierHook(KvFrameHost *host, Interp816 *cpu) {
  const int mode = kv_hook_switches().classifier_mode;
  if (!mode || cpu->k != 0x02 || (cpu->pc != 0x8B36 && cpu->pc != 0x89B4)) return;
  const uint8_t *w = host->wram;
  const uint32_t key = w[0x0D49] | uint32_t(w[0x003E]) << 8 | uint32_t(w[0x003F]) << 12 | uint32_t(w[0x0040]) << 16 |
                       uint32_t(w[0x0041]) << 20;
  // Cached answers hold only for one set of these bytes. Clearing `valid` is enough, because
  // `cache` is not used for a lookup until its entry is filled again.
  if (key != s_cls.key) {
    std::memset(s_cls.valid, 0, sizeof s_cls.valid);
    s_cls.key = key;
  }
  if (cpu->pc == 0x8B36) {
    const uint32_t i = kv_hook_word(w, 0x0D63);
    uint16_t tile;
    if (host->world && host->world->active) {
      const uint32_t f = WorldScale(host->world);
      // The guest index is a byte offset with 240 bytes to a row. For i = 482, column (241 % 120)
      // = 1 and row 482 / 240 = 2; in a 960-wide world the scale is 8, so cell (8, 16) is read.
      tile = KvWorldCell(host->world, int32_t((i >> 1) % 120 * f), int32_t(i / 240 * f));
    } else {
      tile = uint16_t(w[0x10200 + i] | w[0x10201 + i] << 8);
    }
    s_cls.tile = tile & 0x3FF;
    s_cls.pending = 0;
    // Tiles 20 to 37 are always left to the guest. `pending` is already 0, so $89B4 neither stores
    // nor compares their result.
    if (s_cls.tile >= 20 && s_cls.tile <= 37) return;
    if (!s_cls.valid[s_cls.tile]) {
      s_cls.pending = 1;
    } else if (mode == 1) {
      s_cls.pending = 2;
    } else {
      cpu->a = s_cls.cache[s_cls.tile];
      cpu->pc = 0x8B96;
      g_kv_content_counters.classifier_hits++;
    }
    return;
  }
  if (s_cls.pending == 2) {
    if (cpu->a == s_cls.cache[s_cls.tile]) g_kv_content_counters.classifier_hits++;
    else g_kv_content_counters.classifier_mismatches++;
  } else if (s_cls.pending == 1) {
    s_cls.cache[s_cls.tile] = cpu->a;
    s_cls.valid[s_cls.tile] = 1;
    g_kv_content_counters.classifier_fills++;
  }
  s_cls.pending = 0;
}

// ---- 2. Unpacker fast path ------------------------------------------------------------------

struct Unpacker {
  // `armed` is set at $90DD and dropped on entry, so one pass through $90DD allows one native run.
  // `pending` is set only in mode 1 and asks $9108 for the comparison.
  uint8_t armed = 0, pending = 0;
  std::unique_ptr<uint8_t[]> scratch;  // a copy of work RAM the native unpacker works in
  KvDecompResult expected{};
  uint16_t start = 0;
} s_dec;

// Allocated on first use and then kept. Null means the allocation failed, and the next call tries
// again.
uint8_t *Scratch(void) {
  if (!s_dec.scratch) s_dec.scratch.reset(new (std::nothrow) uint8_t[kWram]);
  return s_dec.scratch.get();
}

// Mode 1 unpacks into the scratch copy only and lets the guest run as usual for a later
// comparison. Other modes copy the native result into work RAM and skip the guest's loop.
void UnpackerEnter(KvFrameHost *host, Interp816 *cpu) {
  const int mode = kv_hook_switches().decomp_mode;
  s_dec.armed = 0;
  uint8_t *w = host->wram;
  const uint8_t bank = w[0x000B];
  const uint16_t source = kv_hook_word(w, 0x0009), start = kv_hook_word(w, 0x000E);
  uint8_t *scratch = Scratch();
  if (!scratch) return;  // the guest routine does the work
  // The native run works on a full copy, so a declined or abandoned stream leaves the guest's
  // memory untouched and the guest can start from the same inputs.
  std::memcpy(scratch, w, kWram);
  if (mode == 1) {
    kv_decomp_run(scratch, kv_decomp_bus_read, nullptr, bank, source, start, &s_dec.expected);
    s_dec.start = start;
    s_dec.pending = 1;
    return;
  }
  // A stream that crosses a bank boundary is left to the guest: the native reader and the
  // guest's bank byte would part ways.
  const uint64_t wraps = g_kv_decomp_bank_wraps;
  KvDecompResult r{};
  const uint32_t declined = kv_decomp_run(scratch, kv_decomp_bus_read, nullptr, bank, source, start, &r);
  if (g_kv_host.switches.decomp_trace)
    std::fprintf(stderr, "[decomp] screen $%02x  src $%02x:%04x  -> wram $%04x  %5u bytes%s\n", w[0x0014], bank,
                 source, start, unsigned(r.total), declined ? "  (declined)" : "");
  // A changed wrap counter shows that the stream crossed a bank. The counter is put back, so the
  // abandoned attempt leaves no trace in it.
  if (declined || g_kv_decomp_bank_wraps != wraps) {
    g_kv_decomp_bank_wraps = wraps;
    g_kv_content_counters.unpacker_declined++;
    return;
  }
  // The 16-bit offset wraps on purpose: start FFFE and end 0002 copy four bytes, at 0x17FFE,
  // 0x17FFF, 0x8000 and 0x8001. Equal start and end copy nothing.
  for (uint16_t o = start; o != r.position; ++o) w[0x8000u + o] = scratch[0x8000u + o];
  kv_hook_put(w, 0x0009, r.address);
  kv_hook_put(w, 0x000C, r.last);
  w[0x0010] = uint8_t(r.inverted);
  w[0x0011] = 0;
  // X and the words above take the values of the finished run. Landing on $9106 rather than beyond
  // it keeps the address where the patch and translation act.
  cpu->x = r.position;
  cpu->pc = 0x9106;
  g_kv_content_counters.unpacker_fast++;
}

// Compares only the bytes the native run produced. A guest that wrote more or fewer shows up
// through X, its end position, or through the source pointer at $0009.
void UnpackerVerify(KvFrameHost *host, const Interp816 *cpu) {
  s_dec.pending = 0;
  const uint8_t *w = host->wram;
  const KvDecompResult &e = s_dec.expected;
  unsigned long differing = 0;
  for (uint16_t o = s_dec.start; o != e.position; ++o)
    if (w[0x8000u + o] != s_dec.scratch[0x8000u + o]) differing++;
  if (!differing && cpu->x == e.position && kv_hook_word(w, 0x0009) == e.address) {
    g_kv_content_counters.unpacker_ok++;
    return;
  }
  // Every mismatch is counted, but only the first eight are printed.
  if (g_kv_content_counters.unpacker_mismatches++ < 8)
    std::fprintf(stderr,
                 "[decomp] MISMATCH src=%02x:%04x dest=%04x  bytes %u cmds %d  x %04x/%04x  y %04x/%04x  %lu differing\n",
                 w[0x000B], kv_hook_word(w, 0x0009), s_dec.start, unsigned(e.total), int(e.commands), cpu->x,
                 e.position, cpu->y, e.last, differing);
}

void UnpackerHook(KvFrameHost *host, Interp816 *cpu) {
  if (cpu->k != 0x00) return;
  const int mode = kv_hook_switches().decomp_mode;
  if (cpu->pc == 0x90DD) s_dec.armed = 1;
  else if (cpu->pc == 0x90EE && s_dec.armed && mode) UnpackerEnter(host, cpu);
  else if (cpu->pc == 0x9108 && s_dec.pending) UnpackerVerify(host, cpu);
}

// ---- 3. Native map generator ----------------------------------------------------------------


void MapGenerator(KvFrameHost *host, Interp816 *cpu) {
  const KvHookSwitches &sw = kv_hook_switches();
  uint8_t *w = host->wram;
  KvWorld *world = host->world;
  const uint32_t n = kv_hooks_map_number(w);
  // The guest's own generator may be about to run, so the large world is reset before the test
  // below can return.
  if (!sw.mapgen_fast && g_kv_host.large_maps == 0 && world) {
    KvWorldReset(world);
    world->journey_mode = g_kv_hook_state.journey_arming;
  }
  // With none of these options set and an ordinary map number, the guest's generator does the
  // work.
  if (!(sw.mapgen_fast || g_kv_host.large_maps || g_kv_host.terrain_style || g_kv_host.land_type ||
        n == kKvTestCityMapNumber))
    return;
  KvMapgenMap *map = kv_hooks_generator_map();
  if (!map) return;
  KvMapgenPrng state{kv_hook_word(w, 0x0059), kv_hook_word(w, 0x005B), kv_hook_word(w, 0x005D)};
  // Numbers up to 999 leave the seed as the guest set it. Above that the thousands are mixed in:
  // 12345 uses the key of 12, so it draws differently from 345.
  if (n > 999) {
    const uint32_t key = kv_mapgen_number_key(n / 1000);
    state.a ^= uint16_t(key);
    state.b ^= uint16_t(key >> 16);
  }
  // A journey always gets the ordinary 120 by 100 map, even with large maps switched on.
  const bool large = g_kv_host.large_maps && !g_kv_hook_state.journey_arming && world;
  const uint64_t steps_before = g_kv_mapgen_prng_steps;  // this generation's draws, for the diagnostic
  if (large) {
    KvWorldGenerateLand(world, uint32_t(g_kv_host.large_maps), &state, uint32_t(g_kv_host.terrain_style),
                        uint32_t(g_kv_host.land_type));
    KvWorldApplyMapNumber(world, n);
    KvWorldMirror(world, w);
  } else {
    if (world) KvWorldReset(world);
    if (g_kv_host.terrain_style) kv_mapgen_generate_style(&state, map, 0, unsigned(g_kv_host.terrain_style));
    else kv_mapgen_generate(&state, map);
    kv_mapgen_land_features(&state, map, unsigned(g_kv_host.land_type));
    kv_mapgen_apply_number(map, n);
    if (world) world->journey_mode = g_kv_hook_state.journey_arming;
  }
  if (world) world->land_type = uint8_t(g_kv_host.land_type);
  const uint64_t draws = g_kv_mapgen_prng_steps - steps_before;
  uint32_t width = 120, height = 100;
  if (large && world->active) {
    width = KvWorldWidth(world), height = KvWorldHeight(world);
    // The preview and the diagnostic count below read `map->cells`, so that buffer must have room
    // for the largest world, not just the guest's 12,000 cells.
    std::memcpy(map->cells, world->tiles, size_t(width) * height * 2);
  } else {
    for (uint32_t i = 0; i < 12000; ++i) {
      w[0x10200 + 2 * i] = uint8_t(map->cells[i]);
      w[0x10201 + 2 * i] = uint8_t(map->cells[i] >> 8);
    }
  }
  if (KvRendererState *r = host->custom_renderer) {
    if (g_kv_hook_state.preview_type_refresh) kv_mapgen_preview_refresh(&r->map_preview, map->cells, width, height, state.a);
    else kv_mapgen_preview_build(&r->map_preview, map->cells, width, height, state.a);
    r->preview_colors[KV_RENDER_PREVIEW_LAND] = uint32_t(g_kv_host.land_type);
  }
  kv_map_preview_restart(g_kv_hook_state.preview_type_refresh != 0);
  // Cleared only here, since both the choice between refresh and build and the restart above read
  // it.
  g_kv_hook_state.preview_type_refresh = 0;
  g_kv_hook_state.map_number_dirty = 0;
  if (sw.map_preview_diag)
    std::fprintf(stderr, "[map preview] started frame %llu mode %u geometry %u,%u number %05u\n",
                 static_cast<unsigned long long>(*host->frames), unsigned(kv_hook_word(w, 0x0014)), unsigned(width),
                 unsigned(height), unsigned(n));
  // The advanced generator state goes back to the guest, so its later random draws continue from
  // where this generation stopped.
  kv_hook_put(w, 0x0059, state.a);
  kv_hook_put(w, 0x005B, state.b);
  kv_hook_put(w, 0x005D, state.prev);
  // Return as the routine's RTL would.
  const uint16_t lo = cpu->read(cpu->user, uint16_t(cpu->sp + 1)), hi = cpu->read(cpu->user, uint16_t(cpu->sp + 2));
  cpu->k = cpu->read(cpu->user, uint16_t(cpu->sp + 3));
  // The pushed address is that of the call's last byte, hence the + 1: stacked bytes 33 92 01
  // resume at $01:9234. This holds only at the routine's entry, before it has pushed anything
  // itself.
  cpu->pc = uint16_t((lo | hi << 8) + 1);
  cpu->sp = uint16_t(cpu->sp + 3);
  if (sw.mapgen_fast_diag) {
    // The whole map's non-empty cells and the random steps this generation took.
    unsigned cells = 0;
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) cells += map->cells[i] != 0;
    std::fprintf(stderr, "[mapgen_fast] %u cells, %lu draws, prng %04X/%04X, return %02X:%04X\n", cells,
                 static_cast<unsigned long>(draws), state.a, state.b, cpu->k, cpu->pc);
  }
}

// ---- 4. Packet patch and translation overlay ------------------------------------------------

uint32_t s_packet_source, s_packet_out;

// Surfaces are not tested because they are handed out by kv_content_translation_surface, not laid
// over unpacked data.
bool TranslationLoaded(void) {
  return g_kv_content_patch.bp_count > 0 || g_kv_content_patch.brief_count > 0 || g_kv_content_patch.glyph_count > 0 ||
         g_kv_content_patch.scen_tiles || g_kv_content_patch.sg_count > 0;
}

// The first time a kind of substitution happens, one line says so.
struct Said {
  bool page, accents, tiles, glyphs, brief;
} s_said;
std::vector<std::pair<uint32_t, uint8_t>> s_brief_seen;

// The sum is taken in 64 bits so a large length cannot wrap. 4096 bytes at 0x1F000 end exactly at
// 0x20000 and fit; one more would not.
bool Fits(uint32_t out, uint64_t length) { return uint64_t(out) + length <= kWram; }

// Each glyph replaces the 16 bytes of its slot, so index 5 lands at out + 80. One that would pass
// the end of work RAM is skipped and the rest still go in.
void GlyphsInto(uint8_t *w, uint32_t out, int count, const uint16_t *index, const uint8_t (*pixels)[16]) {
  for (int g = 0; g < count; ++g)
    if (Fits(out + uint32_t(index[g]) * 16, 16)) std::memcpy(w + out + uint32_t(index[g]) * 16, pixels[g], 16);
}

// Substitutions are chosen by packet source and written in a fixed order. A raw briefing block
// comes last, so it overwrites a composed page for the same source.
void TranslateBlock(KvFrameHost *host) {
  uint8_t *w = host->wram;
  const uint32_t src = s_packet_source, out = s_packet_out;
  // Each pair of source and screen is listed once, and listing stops after 64 pairs.
  if (kv_hook_switches().brief_diag && s_brief_seen.size() < 64) {
    const std::pair<uint32_t, uint8_t> seen{src, w[0x0014]};
    bool known = false;
    for (const auto &p : s_brief_seen) known = known || p == seen;
    if (!known) {
      s_brief_seen.push_back(seen);
      std::fprintf(stderr, "[brief] src=%06X out=$%05X screen=$%02x%s\n", src, out, w[0x0014],
                   w[0x0014] == 11 ? "  <-- SCENARIO SELECTOR" : "");
    }
  }
  // While this flag is set, the block from this source keeps its unpacked contents. The trace
  // above still lists it.
  if (g_kv_hook_state.duzu_map_armed && src == 0x0BFBE7) return;
  for (int p = 0; p < g_kv_content_patch.bp_count; ++p) {
    if (g_kv_content_patch.bp_src[p] != src || !Fits(out, 4096)) continue;
    uint16_t page[2048];
    // Cells that no string covers keep this entry, so nothing of the original page shows through.
    for (uint16_t &t : page) t = 0x03FF;
    if (g_kv_content_patch.bp_title[p][0]) brief_put(page, 2, 5, g_kv_content_patch.bp_title[p], 0, 48);
    for (int l = 0; l < g_kv_content_patch.bp_nlines[p]; ++l)
      brief_put(page, g_kv_content_patch.bp_row[p] + l, g_kv_content_patch.bp_col[p], g_kv_content_patch.bp_line[p][l],
                1680, 1728);
    for (int i = 0; i < 2048; ++i) w[out + 2 * i] = uint8_t(page[i]), w[out + 2 * i + 1] = uint8_t(page[i] >> 8);
    if (!std::exchange(s_said.page, true)) std::fprintf(stderr, "translation: briefing %06X composed from strings\n", src);
    break;
  }
  if (src == 0x09C0FB && g_kv_content_patch.glyph_count > 0) {
    GlyphsInto(w, out, g_kv_content_patch.glyph_count, g_kv_content_patch.glyph_idx, g_kv_content_patch.glyph_px);
    if (!std::exchange(s_said.accents, true))
      std::fprintf(stderr, "translation: %d accent glyphs written into the font\n", g_kv_content_patch.glyph_count);
  }
  if (src == 0x09875C) {
    // The whole tileset goes in before the glyphs; the other way round it would wipe them out.
    if (g_kv_content_patch.scen_tiles && Fits(out, g_kv_content_patch.scen_tiles_len)) {
      std::memcpy(w + out, g_kv_content_patch.scen_tiles, g_kv_content_patch.scen_tiles_len);
      if (!std::exchange(s_said.tiles, true)) std::fprintf(stderr, "translation: scenario tiles substituted\n");
    }
    if (g_kv_content_patch.sg_count > 0) {
      GlyphsInto(w, out, g_kv_content_patch.sg_count, g_kv_content_patch.sg_idx, g_kv_content_patch.sg_px);
      if (!std::exchange(s_said.glyphs, true))
        std::fprintf(stderr, "translation: %d briefing glyphs into the scenario tileset\n",
                     g_kv_content_patch.sg_count);
    }
  }
  for (int b = 0; b < g_kv_content_patch.brief_count; ++b) {
    if (g_kv_content_patch.brief_src[b] != src || !g_kv_content_patch.brief_data[b] ||
        !Fits(out, g_kv_content_patch.brief_len[b]))
      continue;
    std::memcpy(w + out, g_kv_content_patch.brief_data[b], g_kv_content_patch.brief_len[b]);
    if (!std::exchange(s_said.brief, true)) std::fprintf(stderr, "translation: briefing %06X substituted\n", src);
    break;
  }
}

}  // namespace

// One buffer shared by all callers, zeroed when created and keeping the last map afterwards.
// Callers must handle null, which means the allocation failed.
KvMapgenMap *kv_hooks_generator_map(void) {
  static std::unique_ptr<KvMapgenMap> map;
  if (!map) map.reset(new (std::nothrow) KvMapgenMap());
  return map.get();
}

namespace {
// Every address the content hooks act at: the classifier (bank $02), the title sign, the
// unpacker, the map generator, the packet patch and the translation, the scenario trace.
constexpr KvHookSite kContentSites[] = {
    {0x028B36}, {0x0289B4}, {0x0080C0}, {0x0090DD}, {0x0090EE}, {0x009108}, {0x01F1ED}, {0x0090EB},
    {0x009106}, {0x03C518}, {0x03C548}, {0x03C5A2}, {0x03CE2E}, {0x03CE5E}, {0x03CF31}, {0x03E30A},
};
}  // namespace
// Entries hold the bank above the 16-bit pc, so 0x028B36 is $02:8B36. The list has to agree with
// the addresses tested in the hooks.
const KvHookSites kKvContentHookSites = KvHookSitesOf(kContentSites);

// The addresses belong to the US ROM, so any other ROM is left alone. The map generator runs last
// because it moves the CPU to its caller, and no other hook here should test that new address in
// the same call.
int kv_content_hooks_early(KvFrameHost *host, Interp816 *cpu) {
  if (!host->rom_is_us) return 0;
  ClassifierHook(host, cpu);
  if (cpu->k == 0x00 && cpu->pc == 0x80C0) KvTitleSign_Snapshot(host->wram, kv_bus_rom_read, nullptr);
  UnpackerHook(host, cpu);
  if (cpu->k == 0x01 && cpu->pc == 0xF1ED) MapGenerator(host, cpu);
  return 0;
}

void kv_content_hooks_packet_patch(KvFrameHost *host, Interp816 *cpu) {
  if (!host->rom_is_us || cpu->k != 0x00) return;
  uint8_t *w = host->wram;
  // Noted before unpacking, which moves the pointer at $0009. With data bank 09 and pointer C0FB
  // the source is 0x09C0FB, and a destination word of 2000 becomes offset 0xA000.
  if (cpu->pc == 0x90EB) {
    s_packet_source = uint32_t(cpu->db) << 16 | kv_hook_word(w, 0x0009);
    s_packet_out = uint32_t(kv_hook_word(w, 0x000E)) + 0x8000;
  } else if (cpu->pc == 0x9106) {
    // A negative count means the packet patches have not been loaded yet, so loading waits for the
    // first unpacked block.
    if (g_kv_content_patch.kvpk_count < 0) kvpk_load();
    kvpk_apply_unpacked(s_packet_source, s_packet_out, w[0x0014], w, kWram);
  }
}

void kv_content_hooks_translation(KvFrameHost *host, Interp816 *cpu) {
  if (!host->rom_is_us || cpu->k != 0x00 || cpu->pc != 0x9106) return;
  // The diagnostic alone is reason enough to go in, so blocks can be listed with no translation
  // loaded.
  if (TranslationLoaded() || kv_hook_switches().brief_diag) TranslateBlock(host);
}

uint32_t kv_content_packet_source(void) { return s_packet_source; }

// ---- 5. Scenario trace ------------------------------------------------------------------------

void kv_content_hooks_scenario_trace(KvFrameHost *host, Interp816 *cpu) {
  if (!kv_hook_switches().scen_diag || cpu->k != 0x03) return;
  switch (cpu->pc) {
    case 0xC518: case 0xC548: case 0xC5A2: case 0xCE2E: case 0xCE5E: case 0xCF31: case 0xE30A: break;
    default: return;
  }
  const uint8_t *w = host->wram;
  char name[9];
  for (int i = 0; i < 8; ++i) {
    const uint8_t b = w[0x0B5C + i];
    // Codes 10 to 35 are the letters A to Z (10 + 55 = 65, 'A'); all others print as a dot.
    name[i] = b >= 10 && b <= 35 ? char(b + 55) : '.';
  }
  name[8] = '\0';
  std::fprintf(stderr, "[scen] pc=%04x $3e=%u $40=%u year=%u $0ccb=%u $0deb=%u $0d87=%u A=%04x name=%s/%u\n", cpu->pc,
               w[0x003E], kv_hook_word(w, 0x0040), kv_hook_word(w, 0x0B53), kv_hook_word(w, 0x0CCB),
               kv_hook_word(w, 0x0DEB), kv_hook_word(w, 0x0D87), cpu->a, name, w[0x0B5B]);
}

// False means the index is out of range and `*record` is left unwritten. True can still give a
// null record, when that surface is absent or fails its check, so callers must test both.
bool kv_content_translation_surface(void *, int index, const uint8_t **record) {
  if (index < 0 || index >= g_kv_content_patch.surf_count || index >= int(KV_TR_SURFACES)) return false;
  const uint8_t *r = g_kv_content_patch.surf[index];
  *record = r && KvSurfaceValid(r, g_kv_content_patch.surf_len[index]) ? r : nullptr;
  return true;
}

void kv_content_place_translated_cards(void *) { place_translated_cards(); }

// Drops what ties the hooks to one run, including half-finished pairs, so no fill or comparison
// carries over. The scratch buffer stays allocated, and the once-only messages are not repeated.
void kv_content_hooks_reset(void) {
  s_cls.key = 0xFFFFFFFF;
  s_cls.pending = 0;
  std::memset(s_cls.valid, 0, sizeof s_cls.valid);
  s_dec.armed = s_dec.pending = 0;
  s_packet_source = s_packet_out = 0;
}
