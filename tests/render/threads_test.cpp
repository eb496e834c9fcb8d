// The frame shared by several threads: the zoomed rows above and below the core drawn in
// bands of rows, the zoomed core lines' margins resolved with the last rows, the deferred
// frame's resolve in pieces of rows. Each scene at each size and thread count gives the
// output buffer of one thread byte for byte, with odd splits of the rows and more threads
// than rows above and below the core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/renderer_internal.h"
#include "scenes.h"

using rscene::Scene;

namespace {

struct Drawn {
  std::vector<uint32_t> raw;  // the output buffer as the frame left it (markers and all)
  std::vector<uint32_t> picture;
};

// The scene's frames with `threads` threads; deferred frames are resolved by the frame
// resolve at the end.
Drawn Draw(Scene scene, int w, int h, bool defer, int threads) {
  rscene::Game game(scene);
  rscene::Renderer r(game, w, h, defer);
  EXPECT_TRUE(r.ok);
  r.s->render_threads = threads;
  rscene::Play(scene, game, r.s);
  Drawn d;
  d.raw.assign(r.s->pixels, r.s->pixels + size_t(w) * size_t(h));
  if (defer) KvRendererDeferTerrain(r.s, false);
  d.picture = rscene::Picture(r.s);
  return d;
}

// The first differing pixel, or "".
std::string Differs(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return "pixel " + std::to_string(i % size_t(w)) + "," + std::to_string(i / size_t(w));
  return "";
}

TEST(RendererThreads, EveryThreadCountDrawsTheOneThreadPicture) {
  struct Size {
    int w, h;
  };
  // 257 x 227: one row above the core and two below, fewer than the threads; the others
  // split their rows unevenly.
  const Size sizes[] = {{257, 227}, {643, 481}, {1283, 723}};
  const Scene scenes[] = {Scene::kZoomedIn, Scene::kZoomedOut, Scene::kFleet, Scene::kPanBottom,
                          Scene::kZoomOneSprites, Scene::kCity, Scene::kMenu};
  for (const bool defer : {false, true})
    for (const Size &z : sizes)
      for (const Scene scene : scenes) {
        const bool zoomed = scene != Scene::kCity && scene != Scene::kMenu;
        if ((z.w > 1000 && scene != Scene::kZoomedIn) || (z.w > 300 && !zoomed)) continue;
        const Drawn one = Draw(scene, z.w, z.h, defer, 1);
        for (const int threads : {3, 8}) {
          SCOPED_TRACE(std::string(rscene::SceneName(scene)) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) +
                       (defer ? " deferred, " : ", ") + std::to_string(threads) + " threads");
          const Drawn many = Draw(scene, z.w, z.h, defer, threads);
          EXPECT_EQ(Differs(one.raw, many.raw, z.w), "");
          EXPECT_EQ(Differs(one.picture, many.picture, z.w), "");
        }
      }
}

// The thread count follows the record's setting, then the cores this process may use, and
// never exceeds the most the frame takes.
TEST(RendererThreads, TheCountComesFromTheRecordOrTheCores) {
  KvRendererState s{};
  s.render_threads = 3;
  EXPECT_EQ(KvRendererThreads(&s), 3);
  s.render_threads = 1000;
  EXPECT_EQ(KvRendererThreads(&s), int(KV_RENDER_THREADS_MAX));
  s.render_threads = 0;
  const int cores = KvRendererThreads(&s);
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, int(KV_RENDER_THREADS_MAX));
}

}  // namespace
