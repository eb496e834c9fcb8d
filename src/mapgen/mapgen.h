// Map generator: the game's own 120 x 100 land generator reproduced step for step, its
// enlargement to five larger sizes, the terrain styles, the land-type passes and map numbers.
//
// Everything works on caller-owned records. A map record always has room for the largest
// map (3840 x 3200 cells) whatever size is generated into it; callers allocate it on the
// heap (it is about 24.6 MB). Random numbers come from the game's three-word generator,
// whose every step is counted in g_kv_mapgen_prng_steps.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  KV_MAPGEN_CAPACITY = 3840u * 3200u,  // cells of the largest map
  KV_MAPGEN_NATIVE_W = 120,
  KV_MAPGEN_NATIVE_H = 100,
  KV_MAPGEN_MAX_LEVEL = 5,
};

// Land types (values out of range count as NATIVE).
enum KvMapgenLandType : unsigned {
  KV_MAPGEN_LAND_NATIVE = 0,
  KV_MAPGEN_LAND_BASALT = 1,
  KV_MAPGEN_LAND_AMAZON = 2,
  KV_MAPGEN_LAND_DESERT = 3,
  KV_MAPGEN_LAND_MARS = 4,
  KV_MAPGEN_LAND_VENUS = 5,
  KV_MAPGEN_LAND_ARCTIC = 6,
  KV_MAPGEN_LAND_SWAMP = 7,
  KV_MAPGEN_LAND_MOON = 8,
};

// Terrain styles (values above 8 count as NATIVE).
enum KvMapgenStyle : unsigned {
  KV_MAPGEN_STYLE_NATIVE = 0,
  KV_MAPGEN_STYLE_PROCEDURAL = 1,
  KV_MAPGEN_STYLE_ISLANDS = 2,
  KV_MAPGEN_STYLE_LAKES = 3,
  KV_MAPGEN_STYLE_RIVERS = 4,
  KV_MAPGEN_STYLE_FRACTAL = 5,
  KV_MAPGEN_STYLE_CONTINENT = 6,
  KV_MAPGEN_STYLE_DELTA = 7,
  KV_MAPGEN_STYLE_ATOLLS = 8,
};

// The map record: thirteen 16-bit header words, then the row-major cells (index x + y * width).
// A cell's low 10 bits are its tile: 0 clear land, 1 open water, 2 water at the centre of a
// large stamp, 3 shore marker (only between stamping and the shoreline pass), 4..19
// shoreline, 20..37 forest (24 is the raw forest that walks plant).
struct KvMapgenMap {
  uint16_t origin_x, origin_y;  // river origin (feature centre)
  int16_t cursor_x, cursor_y;   // stamp corner or walk position
  uint16_t walk_count;          // forest walks of the running scatter (low 16 bits)
  uint16_t walk_x, walk_y;      // start of the next forest walk
  uint16_t base_dir, dir;       // river walk directions
  uint16_t cluster_x, cluster_y;
  uint16_t width, height;
  uint16_t cells[KV_MAPGEN_CAPACITY];
};
static_assert(offsetof(KvMapgenMap, cells) == 26, "the header is thirteen 16-bit words");
static_assert(sizeof(KvMapgenMap) == 26 + 2 * size_t(KV_MAPGEN_CAPACITY), "no padding: 24,576,026 bytes");

// The game's random state: one step is prev = a; a += b (carry out); b = a + prev + carry.
struct KvMapgenPrng {
  uint16_t a, b, prev;
};

// ---- Diagnostics (process-wide) --------------------------------------------------------
extern uint64_t g_kv_mapgen_prng_steps;      // every generator step ever taken
extern uint64_t g_kv_mapgen_snap_at;         // step number at which to snapshot (0 = off)
extern int g_kv_mapgen_snapped;              // set once the snapshot was taken
extern KvMapgenMap *g_kv_mapgen_cur;         // map being generated (read only for the snapshot)
extern uint16_t g_kv_mapgen_snap[12000];     // first 12,000 cells of the map at that step
extern uint64_t g_kv_mapgen_phase_steps[5];  // statistics of the last inland 120 x 100 map
extern uint64_t g_kv_mapgen_phase_cells[5];
extern uint64_t g_kv_mapgen_phase_changed[5];
extern uint64_t g_kv_mapgen_phase_cleared[5];

// ---- Tables -----------------------------------------------------------------------------
extern const uint8_t kv_mapgen_brush[81];       // 9 x 9, index dy * 9 + dx
extern const uint8_t kv_mapgen_brush_small[36];  // 6 x 6, index dy * 6 + dx
extern const int8_t kMapGenDx[8];                // 0 north, then clockwise
extern const int8_t kMapGenDy[8];

// ---- Random numbers -----------------------------------------------------------------------
uint16_t kv_mapgen_prng_step(KvMapgenPrng *prng);
uint16_t kv_mapgen_rand_below(KvMapgenPrng *prng, uint16_t n);  // 0..n from the step's low byte
uint16_t kv_mapgen_rand_min2(KvMapgenPrng *prng, uint16_t n);   // smaller of two such draws
// 0..n: the 16-bit form on enlarged maps, the game's 8-bit form on 120 x 100.
uint16_t native_coordinate(KvMapgenPrng *prng, const KvMapgenMap *map, uint16_t n);
void kv_mapgen_prng_seed_from_spin(KvMapgenPrng *prng, uint16_t s);
// Rebuilds the game's state from its seed bytes and takes the game's 1..32 pre-steps
// (KV_MAPGEN_PRESTEP overrides their number).
void kv_mapgen_seed(KvMapgenPrng *prng, uint16_t value, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                    uint16_t prev_word, unsigned carry);

// ---- Generators ---------------------------------------------------------------------------
void kv_mapgen_generate(KvMapgenPrng *prng, KvMapgenMap *map);  // the game's 120 x 100 map
void kv_mapgen_framed_map(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_extra_forests(KvMapgenPrng *prng, KvMapgenMap *map);
// Levels 1..5 (240 x 200 .. 3840 x 3200); level 0 is kv_mapgen_generate, above 5 counts as 5.
void kv_mapgen_generate_geographic(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level);
void kv_mapgen_generate_large(KvMapgenPrng *prng, KvMapgenMap *map);     // 240 x 200
void kv_mapgen_generate_huge(KvMapgenPrng *prng, KvMapgenMap *map);      // 480 x 400
void kv_mapgen_generate_giant(KvMapgenPrng *prng, KvMapgenMap *map);     // 960 x 800
void kv_mapgen_generate_colossal(KvMapgenPrng *prng, KvMapgenMap *map);  // 1920 x 1600
void kv_mapgen_generate_mega(KvMapgenPrng *prng, KvMapgenMap *map);      // 3840 x 3200
// Terrain style 0..8 at size level 0..5 (levels above 5 count as 5).
void kv_mapgen_generate_style(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, unsigned style);
// The PROCEDURAL style: two random steps, everything else hashed from them.
void kv_mapgen_generate_alternate(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level);

// ---- Features (each on the map's effective size) ----------------------------------------
void kv_mapgen_feature_centre(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_feature_path(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_path_walk(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_path_walk_narrow(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_feature_clusters(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_feature_scatter(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_walk(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_fit_pass(KvMapgenPrng *prng, KvMapgenMap *map);
void kv_mapgen_shoreline(KvMapgenPrng *prng, KvMapgenMap *map);
void native_coast(KvMapgenPrng *prng, KvMapgenMap *map);

// ---- Primitives ---------------------------------------------------------------------------
int map_bounds(const KvMapgenMap *map, int32_t x, int32_t y);
int kv_mapgen_probe_in_bounds(const KvMapgenMap *map, int32_t x, int32_t y, int32_t dx, int32_t dy);
void kv_mapgen_draw_cell(KvMapgenMap *map, unsigned v, int32_t dx, int32_t dy);
void kv_mapgen_stamp_blob(KvMapgenMap *map);
void kv_mapgen_stamp_blob_small(KvMapgenMap *map);
void kv_mapgen_move(KvMapgenMap *map, unsigned d);
// Tile of a cell / store a whole cell value; off the map the read gives 0 and the write
// does nothing.
uint16_t kv_mapgen_read_cell(const KvMapgenMap *map, int32_t x, int32_t y);
void kv_mapgen_write_cell(KvMapgenMap *map, int32_t x, int32_t y, uint16_t value);
int kv_mapgen_in_bounds(uint32_t x, uint32_t y);  // fixed 120 x 100
uint32_t kv_mapgen_cell_index(uint32_t x, uint32_t y);

// ---- Terrain-style helpers, hash and value noise -------------------------------------------
uint32_t style_seed(KvMapgenPrng *prng);
void style_prune_water(KvMapgenMap *map);
void style_water_edges(KvMapgenMap *map);
// Sets mask bytes to 1 along a thick random curve from (x0, y0) to (x1, y1), clipped to the
// width x height mask.
void geo_reach(uint8_t *mask, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint32_t seed, int32_t radius);
uint32_t kv_mapgen_hash32(uint32_t x);    // lowbias32
uint32_t kv_mapgen_lattice16(uint32_t x);  // lowbias32 without its last xor-shift, >> 16
uint32_t kv_mapgen_smooth16(uint32_t f);   // 3f^2 - 2f^3 in 16-bit fixed point
int32_t kv_mapgen_lerp16(int32_t a, int32_t b, uint32_t s);
uint32_t kv_mapgen_noise1d(uint32_t c, uint32_t offset, uint32_t spacing, uint32_t key);
uint32_t kv_mapgen_noise2d(uint32_t x, uint32_t y, uint32_t offset, uint32_t spacing, uint32_t key);

// ---- Land types, map numbers, style names -------------------------------------------------
enum : uint32_t { KV_MAPGEN_ALL_LAND_NUMBER = 52846 };
uint32_t kv_mapgen_number_key(uint32_t n);
uint32_t kv_mapgen_number_digit(uint32_t number, unsigned place, int direction);
unsigned kv_mapgen_number_nav(unsigned slot, unsigned flags);
void kv_mapgen_generate_numbered(KvMapgenMap *map, unsigned level, uint32_t number);
void kv_mapgen_apply_number(KvMapgenMap *map, uint32_t number);
void kv_mapgen_land_features(KvMapgenPrng *prng, KvMapgenMap *map, unsigned type);
void kv_mapgen_remove_forests(KvMapgenMap *map);
const char *kv_mapgen_style_name(unsigned index);
