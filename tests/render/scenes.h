// Synthetic screens of the game for whole-frame renderer tests and benchmarks: the small
// city of city_fixture.h shown by a mode-1 PPU (BG2 the map, BG1 the roofs, two objects),
// the title screen with a row of lights, a menu on a wood backdrop, and the city zoomed or
// panned to each edge of the map, and zoomed with the guest's tool strip or the host's pointer
// (the frame's last rows over the core). A frame runs as the beam driver runs it: the deferral
// decision, the PPU line (pixels skipped and objects handed over on deferred lines), then
// the renderer's line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "city_fixture.h"
#include "render/render_services.h"
#include "render/renderer_state.h"
#include "snes/ppu.h"

namespace rscene {

enum class Scene { kCity, kTitle, kMenu, kZoomedIn, kZoomedOut, kPanLeft, kPanRight, kPanTop, kPanBottom, kZoomOneSprites, kFleet, kZoomedToolStrip,
                   kZoomedPointer };

inline const char *SceneName(Scene s) {
  switch (s) {
    case Scene::kCity: return "city";
    case Scene::kTitle: return "title";
    case Scene::kMenu: return "menu";
    case Scene::kZoomedIn: return "zoom2";
    case Scene::kZoomedOut: return "zoom05";
    case Scene::kPanLeft: return "pan_left";
    case Scene::kPanRight: return "pan_right";
    case Scene::kPanTop: return "pan_top";
    case Scene::kPanBottom: return "pan_bottom";
    case Scene::kZoomOneSprites: return "zoom1_sprites";
    case Scene::kFleet: return "fleet";
    case Scene::kZoomedToolStrip: return "zoom2_tool_strip";
    case Scene::kZoomedPointer: return "zoom2_pointer";
  }
  return "?";
}

inline constexpr Scene kAllScenes[] = {Scene::kCity,      Scene::kTitle,    Scene::kMenu,      Scene::kZoomedIn,
                                       Scene::kZoomedOut, Scene::kPanLeft,  Scene::kPanRight,  Scene::kPanTop,
                                       Scene::kPanBottom, Scene::kZoomOneSprites};

// The fleet scene (not among kAllScenes): trains, ships and aircraft of the host's fleet shown
// over the city and its margins, zoomed in.
inline constexpr Scene kFleetScene = Scene::kFleet;

// The tool-strip scene (zoomed in, not among kAllScenes): the guest's tool strip on, an
// object in it, and TM's BG1 bit cleared from this core line to the frame's end, so that the
// HUD rows stop part-way down a frame laid out for the strip.
inline constexpr int kToolStripBg1Off = 60;
// The pointer scene (zoomed in, not among kAllScenes): the host's pointer over the HUD at
// this core point, drawn at the frame end over the zoomed city.
inline constexpr int kPointerX = 100, kPointerY = 150;
// VRAM word addresses of the scene's tilemaps and characters.
inline constexpr uint32_t kMapBg1 = 0x5000, kMapBg2 = 0x5400, kChrObj = 0x6000, kChrBg = 0x1000;
// The guest camera (map cells) of the city scenes.
inline constexpr int kCameraX = 40, kCameraY = 30;

inline void PutWord(uint8_t *mem, uint32_t offset, uint16_t v) {
  mem[offset] = uint8_t(v);
  mem[offset + 1] = uint8_t(v >> 8);
}

struct Game {
  rendertest::City city{256, 224, 0, 0};  // ROM tables, graphics, the guest's map
  Ppu *ppu = city.ppu.get();
  uint8_t *wram = city.wram.data();
  std::vector<uint32_t> frame = std::vector<uint32_t>(256 * 225, 0);
  int bg1_off_from = -1;  // core line from which TM's BG1 bit is clear (set at each frame start); -1 never

  explicit Game(Scene scene) {
    Ppu &p = *ppu;
    p.bg12nba = 0x11;  // BG1 (roofs) and BG2 (map) share the map's characters
    p.bgsc[0] = uint8_t(kMapBg1 >> 8);
    p.bgsc[1] = uint8_t(kMapBg2 >> 8);
    p.bgsc[2] = 0x58;
    p.tm = 0x13;
    p.ts = 0;
    Objects();
    for (int i = 0; i < 128; i++) p.oam[i * 4 + 1] = 240;
    if (scene == Scene::kFleet) FleetGraphics();
    switch (scene) {
      case Scene::kTitle: Title(); break;
      case Scene::kMenu: Menu(); break;
      default: City(); break;
    }
    if (scene == Scene::kZoomedToolStrip) {
      PutWord(wram, 0x1D7, 1);
      PutObj(64, 20, 100, 0x3000, true);  // among those the strip shows
      bg1_off_from = kToolStripBg1Off;
    }
    if (scene == Scene::kZoomedPointer) PointerGraphics();
    KvPpuVramChanged();
    PpuBeginDrawing(ppu, frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
  }
  Game(const Game &) = delete;
  Game &operator=(const Game &) = delete;

  // OAM entry i: x (9 bits), y, tile number and attribute byte (tile | attributes << 8).
  void PutObj(int i, int x, int y, uint16_t attr, bool large) {
    ppu->oam[i * 4] = uint8_t(x);
    ppu->oam[i * 4 + 1] = uint8_t(y);
    ppu->oam[i * 4 + 2] = uint8_t(attr);
    ppu->oam[i * 4 + 3] = uint8_t(attr >> 8);
    uint8_t &hi = ppu->oam[512 + i / 4];
    const int sh = (i & 3) * 2;
    hi = uint8_t((hi & ~(3 << sh)) | ((x >> 8) & 1) << sh | (large ? 1 : 0) << (sh + 1));
  }
  // A 16 x 16 object (characters 0, 1, 16, 17): a ring with a bright centre; palette 0 of
  // the objects (CGRAM 128..143) and palette 4 (192..207, with colour math).
  void Objects() {
    ppu->obsel = 0x03;
    uint8_t c[8][8];
    for (int q = 0; q < 4; q++) {
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          const int X = x + 8 * (q & 1) - 8, Y = y + 8 * (q >> 1) - 8;
          const int d = X * X + Y * Y;
          c[y][x] = uint8_t(d < 9 ? 3 : d < 36 ? 1 : d < 60 ? 2 : 0);
        }
      city.Char4(kChrObj, uint32_t((q & 1) + 16 * (q >> 1)), c);
    }
    auto bgr = [](int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); };
    ppu->cgram[129] = bgr(31, 16, 0), ppu->cgram[130] = bgr(20, 4, 0), ppu->cgram[131] = bgr(31, 31, 20);
    ppu->cgram[193] = bgr(4, 20, 31), ppu->cgram[194] = bgr(0, 8, 20), ppu->cgram[195] = bgr(31, 31, 31);
  }

  // The host pointer's characters (0xEC of the objects' second table): the objects' ring.
  void PointerGraphics() {
    for (uint32_t q = 0; q < 4; q++)
      for (uint32_t y = 0; y < 8; y++)
        for (uint32_t w = 0; w < 2; w++) {
          const uint32_t from = kChrObj + 16 * ((q & 1) + 16 * (q >> 1)) + y + 8 * w;
          ppu->vram[from + 16 * 0x1EC] = ppu->vram[from];
        }
  }

  // The fleet's graphics: the ROM's sprite characters (0x30000-0x37FFF) a pattern in which
  // every character has pixels of several values, and the object palettes a distinct colour
  // for every entry (set after Objects(), over its rings' colours).
  void FleetGraphics() {
    for (uint32_t i = 0; i < 0x8000; i++) {
      const uint32_t row = (i >> 1) & 7, plane = (i & 1) | ((i >> 3) & 2);
      city.rom[0x30000 + i] = uint8_t(((0x3C66C3u >> (row * 3)) ^ (plane * 0x55u) ^ (i >> 5)) & 0xFF);
    }
    for (int i = 129; i < 256; i++) ppu->cgram[i] = uint16_t(((i * 7) & 31) | ((i * 13) & 31) << 5 | ((i * 3 + 9) & 31) << 10);
  }

  // The city at the scene camera: BG2 shows the map's base entries, BG1 the roof of the
  // cell below right of each cell, as the game draws them.
  void City() {
    wram[0x14] = 0;
    PutWord(wram, 0x3E, 1);
    Camera(kCameraX, kCameraY);
    PutObj(0, 120, 100, 0x3000, true);         // in the middle of the core
    PutObj(1, 248, 60, 0x3800, true);  // across the core's right edge
  }
  void Camera(int cx, int cy) {
    PutWord(wram, 0x1BD, uint16_t(cx));
    PutWord(wram, 0x1BF, uint16_t(cy));
    for (int l = 0; l < 2; l++) {
      ppu->hofs[l] = uint16_t(cx * 8);
      ppu->vofs[l] = uint16_t(cy * 8);
    }
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) {
        const int mx = cx + c, my = cy + r;
        const uint32_t at = uint32_t(((my & 31) * 32) + (mx & 31));
        ppu->vram[kMapBg2 + at] = Entry(rendertest::kBaseTable, mx, my);
        ppu->vram[kMapBg1 + at] = Entry(rendertest::kRoofTable, mx + 1, my + 1);
      }
    KvPpuVramChanged();
  }
  uint16_t Entry(uint32_t table, int mx, int my) const {
    if (mx < 0 || my < 0 || mx >= 120 || my >= 100) return table == rendertest::kRoofTable ? 0x0300 : 0;
    const uint32_t t = city.MapTile(mx, my) & 0x3FF;
    return uint16_t(city.rom[table + 2 * t] | city.rom[table + 2 * t + 1] << 8);
  }

  // The title: BG1 a sky, a sign and a field; five lights 32 pixels apart at y 180.
  void Title() {
    wram[0x14] = 1;
    ppu->tm = 0x11;
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) {
        uint16_t e = r < 9 ? uint16_t(2 | 2 << 10) : r < 22 ? uint16_t(1 | 1 << 10) : uint16_t(3 | 3 << 10);
        if (r >= 3 && r < 7 && c >= 8 && c < 24) e = uint16_t(6 | 5 << 10);
        ppu->vram[kMapBg1 + uint32_t(r * 32 + c)] = e;
      }
    for (int i = 0; i < 5; i++) PutObj(i, 64 + 32 * i, 180, 0x3000, true);
  }

  // A menu: BG1 a wood backdrop of 16-tile groups whose rows repeat every 4, BG2 a panel.
  void Menu() {
    wram[0x14] = 3;
    ppu->tm = 0x03;
    uint8_t c[8][8];
    for (int k = 0; k < 16; k++) {
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) c[y][x] = uint8_t(((x + 8 * k) * 3 + y * 5 + (x * y) % 7) % 11 < 4 ? 2 : (y + k) % 8 == 0 ? 3 : 1);
      city.Char4(kChrBg, uint32_t(0x40 + k), c);
    }
    auto bgr = [](int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); };
    ppu->cgram[7 * 16 + 1] = bgr(20, 12, 5), ppu->cgram[7 * 16 + 2] = bgr(15, 8, 3), ppu->cgram[7 * 16 + 3] = bgr(9, 4, 1);
    for (int r = 0; r < 32; r++)
      for (int col = 0; col < 32; col++) {
        ppu->vram[kMapBg1 + uint32_t(r * 32 + col)] = uint16_t((0x40 + ((col + r % 4) & 15)) | 7 << 10);
        const bool panel = r >= 6 && r < 22 && col >= 6 && col < 26;
        ppu->vram[kMapBg2 + uint32_t(r * 32 + col)] = panel ? uint16_t(6 | 6 << 10 | 1 << 13) : 0;
      }
  }

  // One guest frame as the beam driver runs it, and its PPU line n (renderer line n - 1).
  void Frame(KvRendererState *s) {
    if (bg1_off_from >= 0) ppu->tm |= 1;
    for (int n = 1; n <= 224; n++) Line(s, n);
  }
  void Line(KvRendererState *s, int n) {
    if (n - 1 == bg1_off_from) ppu->tm &= uint8_t(~1);
    const bool deferred = KvRendererDeferNativeLine(s, ppu, wram, n - 1);
    KvPpuSkipPixels(deferred ? 1 : 0);
    KvPpuDeferObjects(deferred ? 1 : 0);
    ppu_runLine(ppu, n);
    KvPpuDeferObjects(0);
    KvPpuSkipPixels(0);
    KvRendererLine(s, ppu, wram, n - 1, frame.data() + size_t(n - 1) * 256);
  }
};

// Both windows (40-160 and 100-220) on BG1, BG2, the objects and the colour window, combined
// by one logic (0 OR, 1 AND, 2 XOR, 3 XNOR); BG1 and the colour window take window 2
// inverted, and the main screen is black where the colour window holds.
inline void BothWindows(Ppu *p, int logic) {
  p->w12sel = 0xAE;
  p->wobjsel = 0xEA;
  p->wh[0] = 40, p->wh[1] = 160, p->wh[2] = 100, p->wh[3] = 220;
  p->wbglog = uint8_t(logic | logic << 2);
  p->wobjlog = uint8_t(logic | logic << 2);
  p->tmw = 0x13;
  p->cgwsel = 0x80;
}

// A renderer record as the host makes it.
struct Renderer {
  KvRendererState *s = static_cast<KvRendererState *>(std::calloc(1, sizeof(KvRendererState)));
  Renderer(const Game &g, int w, int h, bool defer) {
    KvRendererInit(s, g.city.rom.data(), g.city.rom.size(), true);
    s->vram_revision = KvPpuVramRevision;
    ok = KvRendererResize(s, KvViewport{w, h, (w - 256) / 2, (h - 224) / 2, 1.0, 1.0}) &&
         KvRendererDeferTerrain(s, defer);
  }
  ~Renderer() {
    KvRendererDestroy(s);
    std::free(s);
  }
  Renderer(const Renderer &) = delete;
  Renderer &operator=(const Renderer &) = delete;
  bool ok = false;
};

// The host's fleet list: self-contained records in core-picture coordinates, in the margins,
// across the core's edges and over the city. Trains (ROM characters, two a row), ships (ROM
// characters, four a row) and aircraft (VRAM characters named by the tile word), with flips
// and palettes; the last record is self-contained, which asks for the zoomed rows.
inline void Fleet(KvRendererState *s) {
  struct Unit {
    int x, y;
    bool large;
    uint16_t tile;
    uint32_t attributes;
  } units[] = {
      {-120, 40, true, 0x3000, 0x80000000u | 0x0400},   {-100, 150, true, 0x7200, 0x80000000u | 0x0800},
      {-20, -30, false, 0x3400, 0xC0000000u | 0x1000},  {250, 100, true, 0xB600, 0xC0000000u | 0x1800},
      {300, 10, true, 0x3000, 0},                       {330, 200, true, 0x7800, 0},
      {120, 240, true, 0xF000, 0},                      {60, 100, false, 0x3801, 0},
      {-60, 226, true, 0x3200, 0x80000000u | 0x2000},   {200, -40, true, 0x3A00, 0xC0000000u | 0x0200},
      {480, 120, true, 0x3000, 0},                      {-400, 60, true, 0x3C00, 0x80000000u | 0x3000},
  };
  s->shown_count = 0;
  for (const Unit &u : units)
    s->shown[s->shown_count++] = KvShownSprite{-1, u.x, u.y, uint8_t(u.large), 1, u.tile, u.attributes};
}

// Plays the scene's frames: a first frame, the scene's camera work, then the frame shown.
// The city scenes change a block of map cells the game has not redrawn yet, so the second
// frame repairs it.
inline void Play(Scene scene, Game &g, KvRendererState *s) {
  switch (scene) {
    case Scene::kZoomedIn:
    case Scene::kZoomedToolStrip: s->zoom = 2.0; break;
    case Scene::kZoomedPointer:
      s->zoom = 2.0;
      s->pointer_shown = s->pointer_in_hud = 1;
      s->pointer_x = kPointerX, s->pointer_y = kPointerY;
      break;
    case Scene::kZoomedOut: s->zoom = 0.5; break;
    case Scene::kZoomOneSprites:
      s->zoom = 1.0;
      s->shown_count = 1;
      s->shown[0] = KvShownSprite{-1, -4000, -4000, 0, 1, 0, 0};  // off every row
      break;
    case Scene::kFleet:
      s->zoom = 2.0;
      Fleet(s);
      break;
    default: s->zoom = 1.0; break;
  }
  g.Frame(s);
  switch (scene) {
    case Scene::kPanLeft: KvRendererPan(s, -1e6, 0); break;
    case Scene::kPanRight: KvRendererPan(s, 1e6, 0); break;
    case Scene::kPanTop: KvRendererPan(s, 0, -1e6); break;
    case Scene::kPanBottom: KvRendererPan(s, 0, 1e6); break;
    default: break;
  }
  if (scene != Scene::kTitle && scene != Scene::kMenu)
    for (int r = kCameraY + 8; r < kCameraY + 12; r++)
      for (int c = kCameraX + 10; c < kCameraX + 16; c++) g.city.SetTile(c, r, rendertest::kHouse);
  g.Frame(s);
}

// The final picture of the renderer's output, markers resolved, opaque.
inline std::vector<uint32_t> Picture(const KvRendererState *s) {
  std::vector<uint32_t> out(size_t(s->width) * size_t(s->height));
  for (int y = 0; y < s->height; y++)
    for (int x = 0; x < s->width; x++) out[size_t(y) * size_t(s->width) + size_t(x)] = KvRendererPixel(s, x, y) | 0xFF000000u;
  return out;
}

}  // namespace rscene
