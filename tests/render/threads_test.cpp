// The frame shared by several threads: the zoomed rows above and below the core drawn in
// bands of rows, the zoomed core lines' rows (or their margins) resolved with the last rows,
// the deferred frame's resolve in pieces of rows. Each scene at each size and thread count
// gives the output buffer of one thread byte for byte, with odd splits of the rows and more
// threads than rows above and below the core; VRAM written between two zoomed rows shows
// from the row after the write. The rows above the core are resolved behind
// the first line: what follows that line (the rest of the frame with full stores, the next
// frame, a resize, pixel reads) finds them drawn; the helpers' pool is held to its own rules
// (pieces left behind, a long wait for them asleep, a slow thread's band taken by the others,
// every sleeping helper woken).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render/renderer_internal.h"
#include "scenes.h"

using rscene::Scene;

namespace {

struct Drawn {
  std::vector<uint32_t> raw;  // the output buffer as the frame left it (markers and all)
  std::vector<uint32_t> picture;
};

// The game's BG3 text over the city (the guest's text flag, BG3 with priority on the main
// screen): a band of bright characters over core lines 60-139, which the line writes over
// the zoomed city after the city's row.
void Bg3Text(rscene::Game &game) {
  Ppu *p = game.ppu;
  p->bgmode |= 8;
  p->tm |= 4;
  p->bg34nba = 0x02;
  for (int y = 0; y < 8; y++) p->vram[0x2000 + 8 + y] = uint16_t(y & 1 ? 0x3C3C : 0xC3FF);
  for (int r = 8; r < 18; r++)
    for (int c = 0; c < 32; c += 2) p->vram[uint32_t(p->bgsc[2]) << 8 | uint32_t(r * 32 + c)] = 0x2001;
  p->cgram[1] = 0x7FFF, p->cgram[2] = 0x001F, p->cgram[3] = 0x03E0;
  rscene::PutWord(game.wram, 0x387, 1);
  KvPpuVramChanged();
}

// The scene's frames with `threads` threads; deferred frames are resolved by the frame
// resolve at the end.
Drawn Draw(Scene scene, int w, int h, bool defer, int threads, bool bg3_text = false) {
  rscene::Game game(scene);
  if (bg3_text) Bg3Text(game);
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

// The first differing pixel and how many differ, or "".
std::string Differs(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w) {
  if (a.size() != b.size()) return "sizes differ";
  size_t first = a.size(), count = 0;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) first = std::min(first, i), count++;
  if (!count) return "";
  return "pixel " + std::to_string(first % size_t(w)) + "," + std::to_string(first / size_t(w)) + " (" +
         std::to_string(count) + " differ)";
}

TEST(RendererThreads, EveryThreadCountDrawsTheOneThreadPicture) {
  struct Size {
    int w, h;
  };
  // 257 x 227: one row above the core and two below, fewer than the threads; the others
  // split their rows unevenly. 256 x 481 has no margin columns, 643 x 224 no rows above or
  // below the core (every row left to the frame end is one of the core's); the two scenes
  // that write over the core after its zoomed rows (the tool strip's rows stopping part-way
  // down, the pointer drawn at the frame end) take them.
  const Size sizes[] = {{257, 227}, {643, 481}, {1283, 723}, {256, 481}, {643, 224}};
  const Scene scenes[] = {Scene::kZoomedIn,       Scene::kZoomedOut,       Scene::kFleet,
                          Scene::kPanBottom,      Scene::kZoomOneSprites,  Scene::kCity,
                          Scene::kMenu,           Scene::kZoomedToolStrip, Scene::kZoomedPointer};
  for (const bool defer : {false, true})
    for (const Size &z : sizes)
      for (const Scene scene : scenes) {
        const bool zoomed = scene != Scene::kCity && scene != Scene::kMenu;
        const bool over_core = scene == Scene::kZoomedToolStrip || scene == Scene::kZoomedPointer;
        if ((z.w > 1000 && scene != Scene::kZoomedIn) || (z.w > 300 && !zoomed)) continue;
        if ((z.w == 256 || z.h == 224) && !over_core) continue;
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

// VRAM written while a zoomed frame is drawn, under core line 120 (the characters of the
// city's tiles): the rows captured from that line on show the new characters, the rows
// before it the old ones, at every thread count, deferred or not.
TEST(RendererThreads, VramWrittenInAZoomedFrameShowsFromItsLine) {
  constexpr int kW = 643, kH = 481, kLine = 120;
  // The scene's frames, then one more with the characters changed before line `at` (-1:
  // never, 0: before the frame).
  auto draw = [](bool defer, int threads, int at) {
    rscene::Game game(Scene::kZoomedIn);
    rscene::Renderer r(game, kW, kH, defer);
    EXPECT_TRUE(r.ok);
    r.s->render_threads = threads;
    rscene::Play(Scene::kZoomedIn, game, r.s);
    auto write = [&game] {
      for (uint32_t a = rscene::kChrBg; a < rscene::kChrBg + 0x400; a++) game.ppu->vram[a] ^= 0x0FF0;
      KvPpuVramChanged();
    };
    for (int n = 1; n <= 224; n++) {
      if (n - 1 == at) write();
      game.Line(r.s, n);
    }
    if (defer) KvRendererDeferTerrain(r.s, false);
    return std::make_pair(rscene::Picture(r.s), r.s->core_y);
  };
  for (const bool defer : {false, true}) {
    const auto [before, core_y] = draw(defer, 1, -1);
    const auto after = draw(defer, 1, 0).first;
    const std::vector<uint32_t> top(before.begin(), before.begin() + ptrdiff_t(core_y + kLine) * kW);
    const std::vector<uint32_t> bottom(after.begin() + ptrdiff_t(core_y + kLine) * kW, after.end());
    ASSERT_NE(top, std::vector<uint32_t>(after.begin(), after.begin() + ptrdiff_t(top.size())));
    ASSERT_NE(bottom, std::vector<uint32_t>(before.begin() + ptrdiff_t(top.size()), before.end()));
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(defer ? "deferred, " : "") + std::to_string(threads) + " threads");
      const std::vector<uint32_t> mid = draw(defer, threads, kLine).first;
      int differ = 0;
      for (size_t i = 0; i < mid.size(); i++) differ += mid[i] != (i < top.size() ? top[i] : bottom[i - top.size()]);
      EXPECT_EQ(differ, 0) << "pixels differ";
    }
  }
}

// Lines with BG3 text leave only their margins to the frame end, the others their whole
// row: both kinds in one frame, each as one thread draws it, and the text on top.
TEST(RendererThreads, ZoomedLinesUnderTextKeepTheText) {
  const Drawn plain = Draw(Scene::kZoomedIn, 643, 481, false, 1);
  const Drawn one = Draw(Scene::kZoomedIn, 643, 481, false, 1, true);
  EXPECT_NE(Differs(plain.picture, one.picture, 643), "") << "the text shows nowhere";
  for (const int threads : {3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Drawn many = Draw(Scene::kZoomedIn, 643, 481, false, threads, true);
    EXPECT_EQ(Differs(one.raw, many.raw, 643), "");
  }
}

// A job that leaves its last pieces behind its caller: the caller returns once the first
// pieces are done, the others start only after those, and settling does each of them once.
// Every piece is slow enough that a missing wait shows.
TEST(RendererThreads, PiecesLeftBehindFollowTheFirstAndAreSettled) {
  constexpr int kPieces = 24, kAhead = 5;
  struct Job {
    std::atomic<int> first_done{0}, early{0};
    std::atomic<int> runs[kPieces];
  };
  for (const int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    KvRendererState s{};
    Job job;
    for (std::atomic<int> &r : job.runs) r = 0;
    KvRendererShareAhead(&s, threads, kPieces, kAhead, [](void *context, int piece) {
      Job &j = *static_cast<Job *>(context);
      std::this_thread::sleep_for(std::chrono::microseconds(piece < kAhead ? 2000 : 300));
      if (piece >= kAhead && j.first_done.load() < kAhead) j.early++;
      j.runs[piece]++;
      if (piece < kAhead) j.first_done++;
    }, &job);
    EXPECT_EQ(job.first_done.load(), kAhead) << "the caller went on before the first pieces were done";
    KvRendererSettle(&s);
    EXPECT_EQ(job.early.load(), 0);
    for (int p = 0; p < kPieces; p++) EXPECT_EQ(job.runs[p].load(), 1) << "piece " << p;
    KvRendererStopResolvers(&s);
  }
}

// Threads waiting for the first pieces of a job wait awake only a little: while a first piece
// takes long, the three threads waiting for it use a small part of the processor time they
// would spin away, and go on once it is done.
TEST(RendererThreads, ThreadsWaitingLongForTheFirstPiecesSleep) {
  constexpr int kThreads = 4, kPieces = 8;
  static constexpr auto kLong = std::chrono::milliseconds(300);
  std::atomic<int> after{0};
  KvRendererState s{};
  const std::clock_t used = std::clock();
  KvRendererShareAhead(&s, kThreads, kPieces, 1, [](void *context, int piece) {
    if (piece == 0) std::this_thread::sleep_for(kLong);
    else ++*static_cast<std::atomic<int> *>(context);
  }, &after);
  KvRendererSettle(&s);
  const double seconds = double(std::clock() - used) / CLOCKS_PER_SEC;
  EXPECT_EQ(after.load(), kPieces - 1);
  EXPECT_LT(seconds, 0.3 * (kThreads - 1) * std::chrono::duration<double>(kLong).count());
  KvRendererStopResolvers(&s);
}

// Each thread takes the pieces of its own band first, then what is left of the others': a
// piece that takes long (its thread held up) leaves the rest of its band to the other threads,
// whichever band it is in, before and behind the caller. The piece waits (for a while) for
// every other piece of its part of the job to be done.
TEST(RendererThreads, ASlowPieceLeavesTheRestOfItsBandToTheOthers) {
  constexpr int kThreads = 4, kPieces = 24;
  struct Job {
    int slow = 0, ahead = 0;
    std::atomic<int> done_ahead{0}, done_after{0}, met{0};
  };
  for (const int ahead : {0, 12})
    for (const int slow : {0, 6, 12, 18}) {
      SCOPED_TRACE("piece " + std::to_string(slow) + (ahead ? " of a job half left behind" : " of a whole job"));
      KvRendererState s{};
      Job job;
      job.slow = slow;
      job.ahead = ahead;
      auto piece = [](void *context, int p) {
        Job &j = *static_cast<Job *>(context);
        std::atomic<int> &done = p < j.ahead ? j.done_ahead : j.done_after;
        if (p == j.slow) {
          const int others = (p < j.ahead ? j.ahead : kPieces - j.ahead) - 1;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (done.load() < others && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          if (done.load() == others) j.met++;
        }
        done++;
      };
      if (ahead) {
        KvRendererShareAhead(&s, kThreads, kPieces, ahead, piece, &job);
        KvRendererSettle(&s);
      } else {
        KvRendererShare(&s, kThreads, kPieces, piece, &job);
      }
      EXPECT_EQ(job.met.load(), 1);
      EXPECT_EQ(job.done_ahead.load() + job.done_after.load(), kPieces);
      KvRendererStopResolvers(&s);
    }
}

// Every helper takes part in a job, also once they have slept since the last one, and once
// they have waited awake for an announced job in vain and gone back to sleep: each piece waits
// (for a while) until as many threads are inside the job as it was given.
TEST(RendererThreads, SleepingHelpersAllWakeForAJob) {
  constexpr int kThreads = 4;
  struct Job {
    std::atomic<int> inside{0}, met{0};
  };
  KvRendererState s{};
  for (int round = 0; round < 6; round++) {
    const bool announced = round >= 3;
    SCOPED_TRACE("job " + std::to_string(round) + (announced ? ", announced long before" : ""));
    if (announced) KvRendererShareSoon(&s, kThreads);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the helpers of the last one sleep
    Job job;
    KvRendererShare(&s, kThreads, kThreads, [](void *context, int) {
      Job &j = *static_cast<Job *>(context);
      j.inside++;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (j.inside.load() < kThreads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (j.inside.load() == kThreads) j.met++;
    }, &job);
    EXPECT_EQ(job.met.load(), kThreads);
  }
  KvRendererStopResolvers(&s);
}

// The rows above the core are resolved behind the first line while the core lines are drawn:
// whatever comes after the first line of a frame sees them as one thread draws them, and a
// core line whose capture outgrows the span store moves it only once they are done.
TEST(RendererThreads, RowsDrawnBehindTheFirstLineAreSettledByWhatFollows) {
  struct Next {
    const char *what;
    void (*after)(rscene::Game &, KvRendererState *);
    bool whole;  // the frame is finished: every row compared, else the rows above the core
  };
  const Next nexts[] = {
      {"the rest of the frame, its span store full",
       [](rscene::Game &g, KvRendererState *s) {
         s->cache.city_capacity = s->cache.city_used;  // the next capture that adds to it moves it
         for (int n = 2; n <= 224; n++) g.Line(s, n);
       },
       true},
      {"the rest of the frame, its VRAM changed and no room for its snapshot",
       [](rscene::Game &g, KvRendererState *s) {
         s->cache.resources_capacity = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS * s->cache.vram_snapshots;
         g.ppu->vram[0x7FFF] ^= 1;
         KvPpuVramChanged();
         for (int n = 2; n <= 224; n++) g.Line(s, n);
       },
       true},
      {"the next frame, not zoomed",
       [](rscene::Game &g, KvRendererState *s) {
         s->zoom = 1.0;
         g.Frame(s);
       },
       true},
      {"a larger output",
       [](rscene::Game &g, KvRendererState *s) {
         EXPECT_TRUE(KvRendererResize(s, KvViewport{1601, 903, (1601 - 256) / 2, (903 - 224) / 2, 1.0, 1.0}));
         g.Frame(s);
       },
       true},
      {"pixel reads, the last rows first", [](rscene::Game &, KvRendererState *) {}, false},
  };
  constexpr int kW = 1283, kH = 723;
  for (const Next &next : nexts) {
    Drawn drawn[2];
    int width = 0;
    for (const int threads : {1, 3}) {
      rscene::Game game(Scene::kZoomedIn);
      rscene::Renderer r(game, kW, kH, false);
      ASSERT_TRUE(r.ok);
      r.s->render_threads = threads;
      rscene::Play(Scene::kZoomedIn, game, r.s);
      game.Line(r.s, 1);
      next.after(game, r.s);
      Drawn &d = drawn[threads > 1];
      width = r.s->width;
      const size_t w = size_t(width);
      const int rows = next.whole ? r.s->height : r.s->core_y;
      d.picture.assign(w * size_t(rows), 0);
      for (int y = rows - 1; y >= 0; y--)
        for (int x = 0; x < r.s->width; x++) d.picture[size_t(y) * w + size_t(x)] = KvRendererPixel(r.s, x, y);
    }
    EXPECT_EQ(Differs(drawn[0].picture, drawn[1].picture, width), "") << next.what;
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
