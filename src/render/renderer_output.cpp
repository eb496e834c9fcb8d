// The output buffer and its single pixels: deferred terrain on and off, final colours with
// markers resolved, presentation sampling, map pixels from the map tiles, and the per-line
// decision whether the PPU may leave a line to the native capture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

uint32_t resolve(const KvRendererState *s, int x, int y, uint32_t v) {
  if (v == KV_DEFER_NATIVE) return KvNativePixel(&s->cache, x, y);
  if (v == KV_DEFER_TERRAIN) return KvTerrainPixel(&s->cache, x, y);
  if (KvIsRelocatedMarker(v)) return KvRelocatedNativePixel(&s->cache, v);
  return v;
}

// Rows y0, y0 + step, ... below y1 of the output with every marker replaced by its colour;
// runs of deferred terrain are resolved at once.
void resolve_rows(const KvRendererState *s, int y0, int y1, int step) {
  for (int y = y0; y < y1; y += step) {
    uint32_t *row = s->pixels + size_t(y) * size_t(s->width);
    for (int x = 0; x < s->width;) {
      if (row[x] != KV_DEFER_TERRAIN) {
        row[x] = resolve(s, x, y, row[x]);
        x++;
        continue;
      }
      int end = x + 1;
      while (end < s->width && row[end] == KV_DEFER_TERRAIN) end++;
      KvTerrainPixelSpan(&s->cache, y, x, end, row + x);
      x = end;
    }
  }
}

// Cores this process may run on.
int usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
  return int(std::thread::hardware_concurrency());
}

}  // namespace

// The renderer's helpers: persistent threads that wait for a job of one frame (the final
// resolve, a run of zoomed rows) and take its pieces one at a time with the calling thread,
// so that a frame pays neither for starting threads nor for a helper that wakes late: the
// caller closes the job once every piece is taken and waits only for the pieces being done.
// A caller that knows a job is coming (while it finds what the job's pieces share) wakes the
// helpers first: they wait for it awake, for a while, so that their waking overlaps its work.
// The caller wakes only one sleeping helper, which wakes the others, so that their waking
// costs the caller one wake-up. No thread ever sleeps on the lock, whose holders keep it for a
// few stores: the helpers sleep on a bell of their own, and whoever wants the lock takes it by
// trying again, since on a busy host being woken costs far more than the lock is held (helpers
// woken together and queued on it arrived one wake-up after the other). The caller waits for
// the helpers' last pieces awake as well, for the same reason: they are being drawn and end
// shortly.
// A job may also leave its last pieces behind (KvRendererShareAhead): its first pieces are
// done before the caller goes on, the rest only after them, while the caller draws what does
// not touch them, until KvRendererSettle takes what is left and waits for the helpers. Those
// waiting for the first pieces wait awake for a while, then asleep.
struct KvResolvePool {
  std::mutex lock;
  std::condition_variable done;
  std::atomic<uint32_t> bell{0};  // rung after a job is handed out or announced, or the pool closes
  std::vector<std::thread> workers;
  void (*job)(void *, int) = nullptr;  // the job being shared: job(context, piece)
  void *context = nullptr;
  // The pieces in bands, one a thread (the caller's first, then the helpers' in the order they
  // were started), the first `ahead` pieces and the others each split: a thread takes the
  // pieces of its own band, then what is left of the others'. A band is the same pieces in
  // every job of the same size, so that a thread draws the same rows frame after frame and
  // finds what they read and write in its own core's cache; and the rows it captures before
  // the others start are the rows it resolves after them.
  struct alignas(64) Band {
    std::atomic<int> next{0};  // the band's next piece to take
    int end = 0;               // its first piece past it
  };
  Band bands[2][KV_RENDER_THREADS_MAX];
  int lanes = 0;                            // threads the bands are for
  int ahead = 0;                            // pieces below this are done before the others start
  std::atomic<int> ahead_done{0};           // of those, the pieces done
  bool behind = false;                      // the caller went on: the job's last pieces are still out
  std::atomic<uint64_t> generation{0};      // counts the jobs handed out (changed under the lock)
  uint64_t warnings = 0;                    // counts the jobs announced
  bool open = false;                        // the current job still takes helpers
  std::atomic<int> active{0};               // helpers inside the current job (changed under the lock)
  bool quit = false;

  static constexpr auto kAwake = std::chrono::microseconds(500);  // how long a job or its pieces are awaited awake

  // One turn of a thread waiting awake: it keeps its core, since on a busy host a core given
  // away is given for a whole time slice of the process taking it, and gives it up only now and
  // then, so that a thread waiting for one that shares its core lets that one run.
  static void Relax(uint32_t &turns) {
    if (++turns % 64 == 0) {
      std::this_thread::yield();
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Waits until the first `first` pieces are done: awake while they are drawn, then, should
  // they take longer (their thread held up), asleep until the last of them is done.
  void AwaitAhead(int first) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    uint32_t turns = 0;
    for (int done = ahead_done.load(std::memory_order_acquire); done < first; done = ahead_done.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() < until) Relax(turns);
      else ahead_done.wait(done, std::memory_order_acquire);
    }
  }

  // Does piece p: one of the first `first` pieces, counted as done, or one after them, once
  // they all are.
  void Piece(void (*fn)(void *, int), void *ctx, int p, int first) {
    if (p >= first) {
      AwaitAhead(first);
      fn(ctx, p);
      return;
    }
    fn(ctx, p);
    if (ahead_done.fetch_add(1, std::memory_order_release) + 1 == first) ahead_done.notify_all();
  }

  // Splits pieces [from, to) into the bands of `phase`, `lanes` of them.
  void Split(int phase, int from, int to) {
    for (int k = 0; k < lanes; k++) {
      bands[phase][k].next.store(from + int(int64_t(to - from) * k / lanes), std::memory_order_relaxed);
      bands[phase][k].end = from + int(int64_t(to - from) * (k + 1) / lanes);
    }
  }

  // Takes the pieces of `phase` left, its own band's first (thread `lane`), until none is left.
  void TakePhase(void (*fn)(void *, int), void *ctx, int phase, int lane, int first) {
    for (int i = 0; i < lanes; i++) {
      Band &b = bands[phase][(lane + i) % lanes];
      if (b.next.load(std::memory_order_relaxed) >= b.end) continue;
      for (int p = b.next.fetch_add(1, std::memory_order_relaxed); p < b.end; p = b.next.fetch_add(1, std::memory_order_relaxed))
        Piece(fn, ctx, p, first);
    }
  }

  // Takes pieces of the job until none is left.
  void Take(void (*fn)(void *, int), void *ctx, int lane, int first) {
    if (first > 0) TakePhase(fn, ctx, 0, lane, first);
    TakePhase(fn, ctx, 1, lane, first);
  }

  // Takes pieces below `first` until none of them is left, then waits for them all to be done.
  void TakeAhead(void (*fn)(void *, int), void *ctx, int first) {
    TakePhase(fn, ctx, 0, 0, first);
    AwaitAhead(first);
  }

  // Wakes one sleeping helper (the lock not held), which wakes the others; `all` wakes every one.
  void Ring(bool all = false) {
    bell.fetch_add(1, std::memory_order_release);
    if (all) bell.notify_all();
    else bell.notify_one();
  }

  // Takes the lock without sleeping on it.
  static void Acquire(std::unique_lock<std::mutex> &hold) {
    for (uint32_t turns = 0; !hold.try_lock();) Relax(turns);
  }

  // Closes the current job (the lock held) and waits for the helpers inside it to leave it:
  // awake while they draw its last pieces, then, should they take longer, asleep.
  void Close(std::unique_lock<std::mutex> &hold) {
    open = false;
    hold.unlock();
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (uint32_t turns = 0; active.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until;)
      Relax(turns);
    Acquire(hold);
    done.wait(hold, [this] { return active.load() == 0; });
  }

  void Work(int lane, uint64_t seen, uint64_t warned) {
    std::unique_lock<std::mutex> hold(lock, std::defer_lock);
    for (;;) {
      // Asleep until a job is handed out or announced: whatever changes that rings the bell
      // after it has let go of the lock, so that a ring is never missed between the test and
      // the sleep.
      for (;;) {
        if (hold.owns_lock()) hold.unlock();
        const uint32_t rung = bell.load(std::memory_order_acquire);
        Acquire(hold);
        if (quit || generation.load() != seen || warnings != warned) break;
        hold.unlock();
        bell.wait(rung, std::memory_order_acquire);
      }
      if (quit) return;
      bell.notify_all();  // the caller wakes one helper; the first awake wakes the others
      if (generation.load() == seen) {
        // Announced: wait for the job awake, then asleep again if it has not come.
        warned = warnings;
        hold.unlock();
        const auto until = std::chrono::steady_clock::now() + kAwake;
        for (uint32_t turns = 0;
             generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until;)
          Relax(turns);
        Acquire(hold);
        if (quit) return;
        if (generation.load() == seen) continue;
      }
      seen = generation.load();
      warned = warnings;
      if (!open) continue;
      active++;
      void (*const fn)(void *, int) = job;
      void *const ctx = context;
      const int first = ahead, own = lanes > 0 ? lane % lanes : 0;
      hold.unlock();
      Take(fn, ctx, own, first);
      Acquire(hold);
      if (--active == 0) done.notify_one();
    }
  }
};

int KvRendererThreads(const KvRendererState *s) {
  static const bool one = KvSwitchOn(KvSw("KV_RENDER_ONE_THREAD"));
  if (s && s->render_threads > 0) return std::min(int(s->render_threads), int(KV_RENDER_THREADS_MAX));
  if (one) return 1;
  return std::clamp(usable_cores(), 1, int(KV_RENDER_THREADS_MAX));
}

namespace {

// Hands out a job of `pieces` pieces whose first `ahead` are done before the others start; the
// calling thread takes pieces with the helpers, all of them (ahead 0) or only the first
// `ahead`, and returns once those are done (the others are then settled later).
void share(KvRendererState *s, int threads, int pieces, int ahead, void (*job)(void *, int), void *context) {
  KvRendererSettle(s);
  if (pieces <= 0) return;
  threads = std::min(threads, pieces);
  if (threads > 1 && !s->resolve_pool) s->resolve_pool = new (std::nothrow) KvResolvePool;
  KvResolvePool *pool = threads > 1 ? s->resolve_pool : nullptr;
  if (!pool) {
    for (int p = 0; p < pieces; p++) job(context, p);
    return;
  }
  std::unique_lock<std::mutex> hold(pool->lock, std::defer_lock);
  KvResolvePool::Acquire(hold);
  while (int(pool->workers.size()) < threads - 1) {
    try {
      const uint64_t seen = pool->generation.load(), warned = pool->warnings;
      const int lane = int(pool->workers.size()) + 1;
      pool->workers.emplace_back([pool, lane, seen, warned] { pool->Work(lane, seen, warned); });
    } catch (...) {
      break;
    }
  }
  pool->job = job;
  pool->context = context;
  pool->lanes = std::min(threads, int(pool->workers.size()) + 1);
  pool->Split(0, 0, ahead);
  pool->Split(1, ahead, pieces);
  pool->ahead = ahead;
  pool->ahead_done.store(0, std::memory_order_relaxed);
  pool->open = true;
  pool->generation.fetch_add(1, std::memory_order_release);
  hold.unlock();
  pool->Ring();
  if (ahead > 0) {
    pool->TakeAhead(job, context, ahead);
    pool->behind = true;
    return;
  }
  pool->Take(job, context, 0, 0);
  KvResolvePool::Acquire(hold);
  pool->Close(hold);
}

}  // namespace

void KvRendererShare(KvRendererState *s, int threads, int pieces, void (*job)(void *, int), void *context) {
  share(s, threads, pieces, 0, job, context);
}

void KvRendererShareAhead(KvRendererState *s, int threads, int pieces, int ahead, void (*job)(void *, int),
                          void *context) {
  share(s, threads, pieces, std::clamp(ahead, 0, std::max(pieces, 0)), job, context);
}

namespace {

// Takes what is left of the job behind the caller and waits for the helpers in it.
__attribute__((noinline)) void settle(KvResolvePool *pool) {
  pool->Take(pool->job, pool->context, 0, pool->ahead);
  std::unique_lock<std::mutex> hold(pool->lock, std::defer_lock);
  KvResolvePool::Acquire(hold);
  pool->Close(hold);
  pool->behind = false;
}

}  // namespace

void KvRendererSettle(const KvRendererState *s) {
  KvResolvePool *pool = s ? s->resolve_pool : nullptr;
  if (pool && pool->behind) settle(pool);
}

void KvRendererShareSoon(KvRendererState *s, int threads) {
  KvResolvePool *pool = s && threads > 1 ? s->resolve_pool : nullptr;
  if (!pool) return;
  {
    std::unique_lock<std::mutex> hold(pool->lock, std::defer_lock);
    KvResolvePool::Acquire(hold);
    pool->warnings++;
  }
  pool->Ring();
}

namespace {

// Every marker of the frame resolved. The resolvers only read the cache and each row is
// written by one thread, so a large frame is shared by the renderer's threads in pieces of
// rows, all done before this returns; a helper that cannot be started leaves its pieces to
// the others.
void resolve_frame(KvRendererState *s) {
  constexpr uint32_t kSharedFrom = 1u << 16;  // deferred pixels worth a second thread
  constexpr int kRows = 8;                    // rows of a piece
  const int threads = s->cache.deferred_count >= kSharedFrom ? KvRendererThreads(s) : 1;
  KvRendererShare(s, threads, (s->height + kRows - 1) / kRows, [](void *ctx, int piece) {
    const KvRendererState *f = static_cast<const KvRendererState *>(ctx);
    resolve_rows(f, piece * kRows, std::min(f->height, (piece + 1) * kRows), 1);
  }, s);
}

bool adviser_layout(const Ppu *p) { return (p->tm & 0x1F) == 0x14 && (p->ts & 0x1F) == 3 && (p->cgadsub & 0x14) == 0; }

}  // namespace

// ---- map pixels ------------------------------------------------------------------------

int cell_pixel(const KvRendererState *s, const Ppu *ppu, const uint8_t *wram, int x, int y, int layer) {
  if (!s || !ppu || x < 0 || y < 0 || !s->rom) return 0;
  const KvCityMap g = KvCityShownMap(s, wram);
  if (!g.Contains(x / 8, y / 8)) return 0;
  const uint32_t t = g.At(x / 8, y / 8) & 0x3FF;
  uint16_t e = 0;
  if (!(layer ? KvCityRoofEntry(s, t, &e) : KvCityBaseEntry(s, t, &e))) return 0;
  if (layer == 1 && (e & 0x3FF) == 0x300) return 0;
  return tile_pixel(ppu, e, (uint32_t(ppu->bg12nba) << 8) & 0xF000, x, y, 4, 0);
}

// ---- output buffer ---------------------------------------------------------------------

void KvRendererMarkOutputRow(KvRendererState *s, const uint32_t *out) {
  if (!s || !s->pixels || !out || s->width <= 0 || out < s->pixels) return;
  const size_t at = size_t(out - s->pixels), row = at / size_t(s->width);
  if (row < size_t(s->height)) KvTerrainMarkRow(&s->cache, int(row), KV_CHANGED_IMAGE);
}

bool KvRendererDeferTerrain(KvRendererState *s, bool on) {
  if (!s) return false;
  KvRendererSettle(s);
  if (on) {
    if (!KvTerrainResize(&s->cache, s->width, s->height)) return false;
  } else if (s->defer_terrain && s->pixels) {
    resolve_frame(s);
    s->cache.deferred_count = 0;
    KvTerrainMarkAll(&s->cache);
  }
  s->defer_terrain = on ? 1 : 0;
  return true;
}

uint32_t KvRendererPixel(const KvRendererState *s, int x, int y) {
  if (!s || !s->pixels || x < 0 || y < 0 || x >= s->width || y >= s->height) return 0;
  KvRendererSettle(s);
  return resolve(s, x, y, s->pixels[size_t(y) * size_t(s->width) + size_t(x)]);
}

uint32_t KvRendererPresentationPixel(const KvRendererState *s, int px, int py, int pw, int ph) {
  if (!s || !s->pixels || pw <= 0 || ph <= 0 || px < 0 || py < 0 || px >= pw || py >= ph) return 0;
  KvRendererSettle(s);
  const int64_t nx = (2 * int64_t(px) + 1) * s->width - 1, ny = (2 * int64_t(py) + 1) * s->height - 1;
  const int sx = int(nx / (2 * int64_t(pw))), sy = int(ny / (2 * int64_t(ph)));
  const uint32_t v = s->pixels[size_t(sy) * size_t(s->width) + size_t(sx)];
  if (v != KV_DEFER_TERRAIN) return resolve(s, sx, sy, v);
  const uint32_t fx = pw == s->width ? 0 : uint32_t((nx % (2 * int64_t(pw))) * 65536 / (2 * int64_t(pw)));
  const uint32_t fy = ph == s->height ? 0 : uint32_t((ny % (2 * int64_t(ph))) * 65536 / (2 * int64_t(ph)));
  return KvTerrainZoomPixel(&s->cache, sx, sy, fx, fy, s->hud_layout ? s->core_y + 46 : s->core_y);
}

uint32_t KvRendererMapPixel(const KvRendererState *s, const Ppu *ppu, const uint8_t *wram, int x, int y) {
  if (!s || !ppu) return 0;
  int index = 0;
  const KvCityMap g = KvCityLiveMap(s, wram);
  if (s->is_us && x >= 0 && y >= 0 && s->rom && g.Contains(x / 8, y / 8)) {
    index = cell_pixel(s, ppu, wram, x + 8, y + 8, 1);
    if (!index) index = cell_pixel(s, ppu, wram, x, y, 0);
  }
  return KvRendererBgrToArgb(ppu, ppu->cgram[index & 0xFF]);
}

// ---- native lines ----------------------------------------------------------------------

bool KvRendererDeferNativeLine(KvRendererState *s, Ppu *ppu, const uint8_t *wram, int line) {
  static const bool reference = KvSwitchOn(KvSw("KV_NATIVE_PPU_REFERENCE"));
  if (!s) return false;
  s->line_native = 0;
  if (reference || !s->defer_terrain || line < 0 || line > 223 || !wram || !ppu || !s->cache.native_rows ||
      !KvNativePpuSupportedRule(ppu))
    return false;
  if (line == 0) find_wood(s, ppu, wram);
  if (!s->is_us || wram[0x14] != 0 || kv_wram_word(wram, 0x3E) == 0 || (ppu->bgmode & 7) != 1 ||
      !((ppu->tm | ppu->ts) & 2) || (ppu->tm & 3) == 1 || s->wood_layer >= 0 || s->hold)
    return false;
  static const bool adviser_reference = KvSwitchOn(KvSw("KV_ADVISOR_PANEL_REFERENCE"));
  if (adviser_layout(ppu)) {
    if (adviser_reference) return false;
  } else if (kv_wram_word(wram, 0xD7) || kv_wram_word(wram, 0x379) || wram[0x391] || wram[0xE3]) {
    return false;
  }
  s->line_native = 1;
  return true;
}

void KvRendererStopResolvers(KvRendererState *s) {
  KvResolvePool *pool = s ? s->resolve_pool : nullptr;
  if (!pool) return;
  KvRendererSettle(s);
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->quit = true;
  }
  pool->Ring(true);
  for (std::thread &t : pool->workers) t.join();
  delete pool;
  s->resolve_pool = nullptr;
}
