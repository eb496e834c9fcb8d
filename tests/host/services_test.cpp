// The services the host calls in subsystems that are still growing: the pure pieces that
// are real already, and the least behaviour of the rest (decline, pass through, unavailable).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/files/platform.h"
#include "launcher/launcher_services.h"
#include "render/gpu_terrain.h"
#include "render/render_services.h"
#include "sim/kernels/kernel_services.h"
#include "sim/tools/construction.h"
#include "sim/city/journey.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/city/population.h"
#include "sim/city/power_refresh.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/world.h"

TEST(RefreshClock, FiresAtOnceThenByRateAndPeriodKeepingRemainder) {
  KvRefreshClock c;
  // The period is twice the interval given, so 200 becomes 400.
  KvRefreshClockReset(&c, 200);
  EXPECT_EQ(c.period, 400u);
  EXPECT_TRUE(KvRefreshClockDue(&c, 10, 4));   // first use
  EXPECT_FALSE(KvRefreshClockDue(&c, 59, 4));  // 49 x 8 = 392 < 400
  EXPECT_TRUE(KvRefreshClockDue(&c, 60, 4));   // 400: fires, remainder 0
  // Nothing was carried over from 60, so another 49 units give 392 again and fall short.
  EXPECT_FALSE(KvRefreshClockDue(&c, 109, 4));
  EXPECT_TRUE(KvRefreshClockDue(&c, 120, 3));  // new rate: at once
  // 380 units have passed since the last firing, yet rate 1 holds the clock still; the next call
  // at rate 2 then counts as a new rate and fires at once.
  EXPECT_FALSE(KvRefreshClockDue(&c, 500, 1)); // rate 1 never fires
  EXPECT_TRUE(KvRefreshClockDue(&c, 501, 2));  // and rearms
  EXPECT_TRUE(KvRefreshClockDue(&c, 400, 2));  // an earlier stamp restarts
  // An interval of 0 gives the same period as 1 would, so the clock never works with a period of
  // zero.
  KvRefreshClockReset(&c, 0);
  EXPECT_EQ(c.period, 2u);
}

TEST(RefreshClock, ObservePeriodIsSumOfLastTwoIntervals) {
  KvRefreshClock c;
  KvRefreshClockReset(&c, 200);
  // The first stamp has nothing to be measured from, so 400 stays. 150 - 100 = 50 then stands for
  // both intervals and gives 100, and 230 - 150 = 80 joins that 50 to give 130.
  KvRefreshClockObserve(&c, 100);
  EXPECT_EQ(c.period, 400u);
  KvRefreshClockObserve(&c, 150);
  EXPECT_EQ(c.period, 100u);
  KvRefreshClockObserve(&c, 230);
  EXPECT_EQ(c.period, 130u);
}

TEST(PowerRefresh, ResetAndObserveSpeedPeriods) {
  auto r = std::make_unique<KvPowerRefresh>();
  KvPowerRefreshReset(r.get());
  EXPECT_EQ(r->clock.period, 400u);
  EXPECT_EQ(r->cells, 12000u);
  EXPECT_EQ(r->last_game_speed, -1);
  // The last argument is the game speed: speed 0 selects a period of 1600 and speed 1 half of it.
  // The reset value -1 is neither, so the first observation is not taken for a repeat.
  KvPowerRefreshObserve(r.get(), 5, 0);
  EXPECT_EQ(r->clock.period, 1600u);
  KvPowerRefreshObserve(r.get(), 6, 1);
  EXPECT_EQ(r->clock.period, 800u);
  // With null pointers the step must decline instead of reading through them.
  EXPECT_FALSE(KvPowerRefreshStep(r.get(), nullptr, nullptr, nullptr, 0, 7, 4, 1));
}

TEST(SimServices, PureFormulas) {
  const struct {
    // A threshold belongs to the class it opens, so the rows come in pairs around it: 1999 is
    // still class 0 and 2000 is class 1.
    uint64_t pop;
    uint16_t cls;
  } classes[] = {{0, 0}, {1999, 0}, {2000, 1}, {9999, 1}, {10000, 2}, {50000, 3}, {100000, 4}, {499999, 4},
                 {500000, 5}, {kKvPopulationMax, 5}};
  for (auto &c : classes) EXPECT_EQ(KvPopulationClass(c.pop), c.cls) << c.pop;
  EXPECT_EQ(KvSavedCityMenuY(0), 132);
  // Rows are 32 apart: 132 + 3 x 32 = 228.
  EXPECT_EQ(KvSavedCityMenuY(3), 228);
  EXPECT_EQ(KvJourneyMenuY(1, 2), 148);
  EXPECT_EQ(KvJourneyMenuY(0, 2), 136);
  // Both menu switches are process-wide, so the order matters here. Turning the development menu
  // on clears the map-size menu, and turning it off again leaves the plain layout, with row 0 at
  // 88 and row 2 at 88 + 2 x 24 = 136, for the tests that follow.
  KvMapSizeMenuSet(true);
  EXPECT_EQ(KvJourneyMenuY(0, 0), 90);
  EXPECT_EQ(KvJourneyMenuY(0, 2), 131);
  KvDevelopmentMenuSet(true);
  EXPECT_FALSE(KvMapSizeMenuActive());
  KvDevelopmentMenuSet(false);
  EXPECT_EQ(KvJourneyMenuY(0, 0), 88);

  // Shared by the calls below: cycles that do not fill a group of 8 wait here for the next call,
  // since dropping them would lose time over many short steps.
  uint32_t rem = 0;
  EXPECT_EQ(KvWorldGuestScaledCycles(100, 1, &rem), 100u);
  EXPECT_EQ(KvWorldGuestScaledCycles(100, 4, &rem), 24u);  // (100 / 8) x 2, remainder 4
  EXPECT_EQ(rem, 4u);
  EXPECT_EQ(KvWorldGuestScaledCycles(4, 4, &rem), 2u);     // (4 + 4) / 8 = 1 -> 2
  EXPECT_EQ(rem, 0u);
}

TEST(SimServices, WorldGeometryAndDeclines) {
  auto w = std::make_unique<KvWorld>();
  std::memset(static_cast<void *>(w.get()), 0, sizeof(KvWorld));
  EXPECT_EQ(KvWorldWidth(w.get()), 240u);
  w->size_480 = w->size_960 = 1;
  EXPECT_EQ(KvWorldWidth(w.get()), 960u);
  EXPECT_EQ(KvWorldHeight(w.get()), 800u);
  // Field 0 has half the world's resolution, 960 / 2 = 480.
  EXPECT_EQ(KvWorldFieldWidth(w.get(), 0), 480u);
  EXPECT_EQ(KvWorldFieldWidth(w.get(), 17), 0xFFFFu);
  EXPECT_EQ(KvWorldFieldWidth(w.get(), 19), 0u);
  // Tiles are stored row by row with the current width as the stride, so (7, 5) is index 4807. x =
  // 960 is one past the row and must read 0, not the first cell of row 6.
  w->tiles[5 * 960 + 7] = 0x8123;
  EXPECT_EQ(KvWorldCell(w.get(), 7, 5), 0x8123);
  EXPECT_EQ(KvWorldCell(w.get(), 960, 5), 0);
  KvWorldReset(w.get());
  EXPECT_EQ(w->size_960, 0);

  Interp816 cpu{};
  uint8_t wram[16] = {};
  // A step that returns 0 has used no cycles, which is how these services decline and leave the
  // work to the caller. KvPopulationStep instead hands back the 0x1234 it was given.
  EXPECT_EQ(KvWaitStep(&cpu, wram, 1000), 0u);
  EXPECT_EQ(KvMathInstructionStep(&cpu, wram), 0u);
  EXPECT_EQ(KvWorldGuestInstructionStep(w.get(), &cpu, wram, nullptr, 0), 0u);
  EXPECT_EQ(KvDispatchKernelStep(KV_KERNEL_TILE_LOOKUP, w.get(), &cpu, wram, nullptr, 0, 100), 0u);
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_SWEEP, 0x03, 0x8297));
  EXPECT_EQ(KvPopulationStep(nullptr, wram, 0x1234, 0), 0x1234);
  EXPECT_TRUE(KvConstructionStep(nullptr, 10));
}

TEST(RenderServices, UnbuiltPathsDeclineAndFontsInstall) {
  auto st = std::make_unique<KvRendererState>();
  std::memset(static_cast<void *>(st.get()), 0, sizeof(KvRendererState));
  KvRendererInit(st.get(), nullptr, 0, true);
  KvViewport v{400, 224, 72, 0, 1.0, 0.0};
  ASSERT_TRUE(KvRendererResize(st.get(), v));
  EXPECT_FALSE(KvRendererDeferNativeLine(st.get(), nullptr, nullptr, 10));
  EXPECT_EQ(KvGpuTerrainRenderer(nullptr), nullptr);  // no window, no renderer
  EXPECT_EQ(KvGpuFieldsCreate(nullptr), nullptr);  // no renderer, no GPU device

  std::vector<uint8_t> font(2048, 0x5A);
  // 2047 is one byte short of the 2048 the font needs, so the call must leave it not ready.
  KvRendererClipboardFont(st.get(), font.data(), 2047);
  EXPECT_FALSE(st->clip_font.ready);
  KvRendererClipboardFont(st.get(), font.data(), font.size());
  EXPECT_TRUE(st->clip_font.ready);

  // The same x and y go through all three calls. Scaling needs both a zoom and zoom_view, so they
  // stay at 100 and 50 until the last call doubles them.
  double x = 100, y = 50;
  KvRendererProjectCity(st.get(), &x, &y);
  EXPECT_EQ(x, 100);
  st->zoom = 2.0;
  KvRendererProjectCity(st.get(), &x, &y);
  EXPECT_EQ(x, 100) << "not while the zoomed view is off";
  st->zoom_view = 1;
  KvRendererProjectCity(st.get(), &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  KvRendererDestroy(st.get());
}

TEST(LauncherSeam, ReportsNoWindowWithoutAVideoDriverAndKeepsBindings) {
  // The suite runs with SDL's dummy video driver: the launcher cannot open its window.
  VantorLauncherCSettings s{};
  // Kept to show that a launcher that cannot open returns 2 and leaves the caller's settings as
  // they were.
  const VantorLauncherCSettings before = s;
  VantorLauncherCAppInfo app{};
  app.title = "t";
  app.console_name = "SNES";
  char out[64] = "";
  EXPECT_EQ(vantor_launcher_run_window("t", &s, &app, ".", nullptr, out, sizeof out), 2);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(virerura_keybinds_button_count(), 16u);
  // 15 is the last of the 16 buttons; asking for index 16 must read 0 and not run past the row.
  virerura_keybinds_set_button(2, 15, 42);
  EXPECT_EQ(virerura_keybinds_get_button(2, 15), 42u);
  EXPECT_EQ(virerura_keybinds_get_button(2, 16), 0u);
}

// A start whose SDL_Init fails (here: a video driver that does not exist; elsewhere: no
// display at all) quits SDL as well, whoever starts: the listener of
// sdl_left_running_check.cpp fails a test that leaves SDL holding its copy of the environment.
TEST(LauncherSeam, AFailedSdlStartLeavesSdlAsItWas) {
  const char *was = std::getenv("SDL_VIDEO_DRIVER");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards was serves just
  // to tell whether the variable existed.
  const std::string before = was ? was : "";
  setenv("SDL_VIDEO_DRIVER", "kv-no-such-driver", 1);
  VantorLauncherCSettings s{};
  VantorLauncherCAppInfo app{};
  app.title = "t";
  app.console_name = "SNES";
  char out[64] = "";
  testing::internal::CaptureStderr();
  EXPECT_EQ(vantor_launcher_run_window("t", &s, &app, ".", nullptr, out, sizeof out), 2);
  // Starts as true, so the false expected below shows that the failed start wrote it.
  bool audio = true;
  EXPECT_FALSE(KvSdlInitVideoAndAudio(false, &audio));
  EXPECT_FALSE(audio);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SDL_Init failed"), std::string::npos) << err;
  // Puts back the driver that the rest of the suite runs with, and keeps an unset variable
  // distinct from an empty one.
  if (was)
    setenv("SDL_VIDEO_DRIVER", before.c_str(), 1);
  else
    unsetenv("SDL_VIDEO_DRIVER");
}
