// The renderer's whole-frame rig for the benchmarks: a scene of tests/render/scenes.h, its PPU
// picture drawn once, and one frame of the renderer's 224 lines (render_bench.cpp, and the
// whole class-5 frame of sim_frame_bench.cpp).
#pragma once

#include <vector>

#include "../tests/render/render_fixture.h"
#include "../tests/render/scenes.h"
#include "render/render_services.h"

namespace kvbench {

struct FrameRig {
  rscene::Game game;
  rscene::Renderer renderer;
  std::vector<uint32_t> picture;  // the PPU's picture of the scene, drawn once
  bool defer;
  FrameRig(rscene::Scene scene, int w, int h, bool deferred)
      : game(scene), renderer(game, w, h, deferred), defer(deferred) {
    rscene::Play(scene, game, renderer.s);
    PpuBeginDrawing(game.ppu, game.frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
    for (int n = 1; n <= 224; n++) ppu_runLine(game.ppu, n);
    picture = game.frame;
  }
};

// One frame: the renderer's 224 lines, then (deferred) the CPU resolve of every marker.
inline __attribute__((noinline)) void RenderOneFrame(FrameRig &rig) {
  KvRendererState *s = rig.renderer.s;
  Ppu *ppu = rig.game.ppu;
  for (int n = 1; n <= 224; n++) {
    if (KvRendererDeferNativeLine(s, ppu, rig.game.wram, n - 1)) {
      KvPpuSkipPixels(1);
      KvPpuDeferObjects(1);
      ppu_runLine(ppu, n);
      KvPpuDeferObjects(0);
      KvPpuSkipPixels(0);
    }
    KvRendererLine(s, ppu, rig.game.wram, n - 1, rig.picture.data() + size_t(n - 1) * 256);
  }
  if (rig.defer) {
    KvRendererDeferTerrain(s, false);
    KvRendererDeferTerrain(s, true);
  }
}

}  // namespace kvbench
