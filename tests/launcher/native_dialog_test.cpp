// The native file dialog's wait, on a private X server with a stand-in for zenity (which SDL
// runs when there is no desktop portal): a quit request that arrives while the dialog is
// open is kept and is in the queue again when the dialog ends, with the path it gave.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_platform.h"
#include "model_test_util.h"
#include "support/deadline_child.h"
#include "ui_test_support.h"

namespace {

class NativeDialog : public launcher_test::XvfbTest {};

TEST_F(NativeDialog, AQuitRequestedDuringTheDialogIsKept) {
  if (!Ready()) return;
  // The stand-in answers after a while with a file of the folder.
  ASSERT_EQ(::mkdir(Path("bin").c_str(), 0755), 0);
  launcher_test::WriteText(Path("bin/zenity"), "#!/bin/sh\nsleep 0.5\necho " + Path("game.sfc") + "\n");
  ASSERT_EQ(::chmod(Path("bin/zenity").c_str(), 0755), 0);
  const std::string display = s_display, bin = Path("bin"), want = Path("game.sfc");
  const kvtest::ChildRun run = kvtest::RunInChildWithDeadline(
      [&] {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        if (!SDL_Init(SDL_INIT_VIDEO)) return 100;
        SDL_Event quit{};
        quit.type = SDL_EVENT_QUIT;
        if (!SDL_PushEvent(&quit)) return 101;
        static const char *const kPatterns[] = {"*.sfc"};
        char out[512] = "";
        const int picked = launcher_try_pick_file("Select ROM", kPatterns, 1, "ROM", out, sizeof out);
        int quits = 0;
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) quits += ev.type == SDL_EVENT_QUIT;
        SDL_Quit();
        return (picked == 1 ? 1 : 0) | (std::strcmp(out, want.c_str()) == 0 ? 2 : 0) | (quits == 1 ? 4 : 0);
      },
      20.0);
  ASSERT_FALSE(run.timed_out) << run.err;
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status & 3, 3) << "the dialog's path comes back: " << run.status << " " << run.err;
  EXPECT_EQ(run.status & 4, 4) << "the quit request is kept: " << run.status << " " << run.err;
}

}  // namespace
