// The BIOS, build and transfer pak dialogs in a headless ImGui frame: a model from a
// disc-console app info, the dialog group drawn each frame, clicks fed as mouse events at
// the dialog's button row.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/ui/launcher_ui_setup.h"
#include "headless_imgui.h"
#include "model_test_util.h"

namespace {

// Drives the dialogs through a model with stub callbacks and real mouse events, then checks the
// model's flags and the order of the recorded calls. SetUp makes the files and the ImGui context,
// Init builds a model over them, and Frame draws the group and samples which popups are open.
// Opening checks and clicks are built on Frame, so each of them advances the interface. The
// callbacks are plain functions that can't reach the fixture, hence this global log; it outlives a
// test and has to be emptied before it is read.
std::vector<std::string> g_calls;

int BiosVerify(const char *path, VantorLauncherCBiosVerify *out) {
  out->ok = 1;
  // The whole path is searched, folders included. Both BIOS files verify as ok, so the rebuild
  // flag and its status text are what tells them apart.
  out->needs_rebuild = std::strstr(path, "retail") != nullptr;
  std::snprintf(out->status, sizeof out->status, "%s", out->needs_rebuild ? "needs a rebuild" : "fine");
  return 1;
}

int DiscInfo(const char *, LauncherDiscInfo *out) {
  out->verify_state = 1;
  out->tracks_ok = 1;
  return 1;
}

int Prepare(const char *input, char *output, size_t output_size, char *, size_t, VantorLauncherCProgressFn, void *) {
  g_calls.push_back(std::string("prepare ") + input);
  // The input path is handed back as the output, so the disc stays the same after the job and a
  // test can look for the chosen path.
  std::snprintf(output, output_size, "%s", input);
  return 1;
}

void Media(void *, const char *rom, const char *bios, const char *) {
  // With an empty BIOS path the entry still ends in the space after the disc.
  g_calls.push_back(std::string("media ") + rom + " " + bios);
}

class SetupDialogs : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    // This setting belongs to no object, so TearDown resets it to null to keep one test's scratch
    // folder from reaching the next.
    lm_set_executable_dir_for_sidecars(dir_.c_str());
    g_calls.clear();
    launcher_test::WriteText(Path("game.cue"), "CUE");
    launcher_test::WriteText(Path("good.bin"), "BIOS");
    launcher_test::WriteText(Path("retail.bin"), "BIOS");
    ctx_ = launcher_test::NewHeadlessContext();
    launcher_theme_build("default", &theme_);
  }
  void TearDown() override {
    ImGui::DestroyContext(ctx_);
    lm_set_executable_dir_for_sidecars(nullptr);
    TempCwd::TearDown();
  }
  // Without `jobs` the model has no prepare callback, so Generate has nothing to run. Init may be
  // called repeatedly in a test: it resets app_ and replaces the model, and the BIOS starts as
  // good.bin again.
  void Init(bool jobs) {
    app_ = VantorLauncherCAppInfo{};
    app_.title = "Test Game";
    app_.console_name = "PLAYSTATION";
    app_.media_noun = "disc";
    app_.bios_required = 1;
    app_.bios_verify = BiosVerify;
    app_.disc_info_callback = DiscInfo;
    app_.setup_media_callback = Media;
    if (jobs) {
      app_.setup_jobs_offered = 1;
      app_.prepare_progress_callback = Prepare;
      app_.setup_build_required = 1;
    }
    VantorLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", Path("good.bin").c_str());
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), &s, &app_, Path("game.cue").c_str());
    m_->setup_wizard_open = 0;
    // Calls made while the model was being set up are dropped; what the log holds later comes from
    // the test's own actions.
    g_calls.clear();
  }
  // One frame of the dialog group inside a full-window host, as the launcher draws it.
  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBringToFrontOnFocus);
    lui::draw_setup_dialogs(m_.get(), &theme_);
    // ImGui derives a popup's ID from the current window, so the question has to be asked before
    // End, in the window that drew the dialogs.
    for (auto &[name, open] : open_) open = ImGui::IsPopupOpen(name.c_str());
    ImGui::End();
    ImGui::Render();
  }
  bool Open(const std::string &name) {
    // Frame samples the names found in this map, so the name has to be entered before the frame is
    // drawn. The answer is the state after that frame.
    open_[name] = false;
    Frame();
    return open_[name];
  }
  // Clicks button `index` (0-based, left to right) of the last row of the dialog `name`,
  // whose buttons have the given widths.
  void ClickRow(const char *name, const std::vector<float> &widths, int index) {
    Frame();  // an appearing dialog takes its size over its first frames
    Frame();
    ImGuiWindow *w = ImGui::FindWindowByName(name);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_NE(w, nullptr) << name;
    const ImGuiStyle &st = ImGui::GetStyle();
    float x = w->Pos.x + st.WindowPadding.x;
    // For index 1 of {200, 130, 100} this adds 200 and one spacing, and the next line adds 65 to
    // reach the middle of the second button.
    for (int i = 0; i < index; ++i) x += widths[i] + st.ItemSpacing.x;
    x += widths[index] / 2;
    // Measured up from the bottom edge, so the amount of text above the buttons doesn't matter.
    const float y = w->Pos.y + w->Size.y - st.WindowPadding.y - 16;
    ImGuiIO &io = ImGui::GetIO();
    // An ImGui button fires when the mouse is released over the item it was pressed on. Move,
    // press and release each get a frame so that the hover is known before the press.
    io.AddMousePosEvent(x, y);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    io.AddMouseButtonEvent(0, false);
    Frame();
  }
  void RunUntilJobDone() {
    // The limit makes a stuck job fail the assertion below instead of hanging the test: 2000
    // rounds of at least 1 ms each.
    for (int i = 0; i < 2000 && m_->setup_job_running; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(m_->setup_job_running);
    Frame();
  }
  ImGuiContext *ctx_ = nullptr;
  LauncherTheme theme_{};
  VantorLauncherCAppInfo app_{};
  std::unique_ptr<LauncherModel> m_;
  std::map<std::string, bool> open_;
};

// Left to right: generate, OpenBIOS, cancel. These must equal the widths the dialogs draw, or
// ClickRow aims at a gap or a neighbouring button.
const std::vector<float> kBiosRow = {200, 130, 100};

TEST_F(SetupDialogs, SwitchBiosConfirmCommitsTheCandidateAfterTheBuild) {
  Init(true);
  const std::string retail = Path("retail.bin");
  // The stub flags this path as needing a rebuild, so the request asks for confirmation and the
  // path waits as a candidate.
  launcher_model_request_bios_path(m_.get(), retail.c_str());
  ASSERT_TRUE(m_->bios_confirm_open);
  ASSERT_TRUE(Open("Switch BIOS?"));
  ClickRow("Switch BIOS?", kBiosRow, 0);  // Generate & rebuild…
  EXPECT_FALSE(m_->bios_confirm_open);
  RunUntilJobDone();
  EXPECT_FALSE(Open("Switch BIOS?"));
  EXPECT_STREQ(m_->settings.bios_path, retail.c_str());
  EXPECT_FALSE(m_->bios_change_uncommitted);
  // The setup files name the new BIOS before the job starts on the chosen disc.
  const auto media = std::find(g_calls.begin(), g_calls.end(), "media " + Path("game.cue") + " " + retail);
  ASSERT_NE(media, g_calls.end());
  // Searching from the media entry onwards is what proves the order; a prepare call logged earlier
  // would not be found.
  EXPECT_NE(std::find(media, g_calls.end(), "prepare " + Path("game.cue")), g_calls.end());
  EXPECT_EQ(launcher_test::ReadText(Path("bios.cfg")), retail + "\n");
}

TEST_F(SetupDialogs, SwitchBiosOpenBiosAndCancel) {
  const struct {
    int button;
    const char *expected;  // file name in the scratch folder, "" for OpenBIOS
  } cases[] = {{1, ""}, {2, "good.bin"}};
  for (const auto &c : cases) {
    // A fresh model for each case, because the OpenBIOS case leaves the BIOS path empty while the
    // cancel case expects good.bin to be kept.
    Init(true);
    launcher_model_request_bios_path(m_.get(), Path("retail.bin").c_str());
    ASSERT_TRUE(Open("Switch BIOS?"));
    ClickRow("Switch BIOS?", kBiosRow, c.button);
    EXPECT_FALSE(m_->bios_confirm_open) << c.button;
    EXPECT_FALSE(m_->setup_job_running) << c.button;
    EXPECT_EQ(std::string(m_->settings.bios_path), c.expected[0] ? Path(c.expected) : "") << c.button;
    EXPECT_STREQ(m_->bios_candidate_path, "") << c.button;
    EXPECT_FALSE(Open("Switch BIOS?")) << c.button;
  }
}

TEST_F(SetupDialogs, GenerateStaysDisabledWithoutJobCallbacks) {
  Init(false);
  // The flag and the candidate are set directly, so the dialog opens without going through the
  // request function.
  m_->bios_confirm_open = 1;
  copy_str(m_->bios_candidate_path, sizeof m_->bios_candidate_path, Path("retail.bin").c_str());
  ASSERT_TRUE(Open("Switch BIOS?"));
  // The click lands on the disabled button, so the dialog must stay open and nothing may be
  // logged.
  ClickRow("Switch BIOS?", kBiosRow, 0);
  EXPECT_TRUE(m_->bios_confirm_open);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_NE(std::strstr(launcher_ui::bios_generate_blocker(m_.get()), "project/SDK not found"), nullptr);
}

TEST_F(SetupDialogs, PlayPromptGenerateStartsTheBuildWithTheCurrentBios) {
  Init(true);
  // Written straight into the settings, so there is no candidate: the build uses the current BIOS
  // and the path is the same afterwards.
  copy_str(m_->settings.bios_path, sizeof m_->settings.bios_path, Path("retail.bin").c_str());
  launcher_model_bios_play_prompt(m_.get());
  ASSERT_TRUE(Open("BIOS not ready to Play"));
  ClickRow("BIOS not ready to Play", kBiosRow, 0);
  RunUntilJobDone();
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "prepare " + Path("game.cue")), g_calls.end());
  EXPECT_STREQ(m_->settings.bios_path, Path("retail.bin").c_str());
  EXPECT_FALSE(Open("BIOS not ready to Play"));
}

TEST_F(SetupDialogs, ClearedRequestClosesItsDialogOnTheNextFrame) {
  struct Case {
    const char *name;
    uint8_t LauncherModel::*flag;
  };
  const Case cases[] = {{"Switch BIOS?", &LauncherModel::bios_confirm_open},
                        {"BIOS not ready to Play", &LauncherModel::bios_play_prompt_open},
                        {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open},
                        {"Apply FMV Timing Opt?", &LauncherModel::fmv_timing_confirm_open}};
  Init(true);
  for (const Case &c : cases) {
    (*m_).*c.flag = 1;
    EXPECT_TRUE(Open(c.name)) << c.name;
    // The second call checks that the popup survives a further frame while its flag is set.
    EXPECT_TRUE(Open(c.name)) << c.name;
    (*m_).*c.flag = 0;
    EXPECT_FALSE(Open(c.name)) << c.name;
  }
}

TEST_F(SetupDialogs, BuildConfirmationsCallTheirOperations) {
  Init(true);
  m_->pgo_confirm_open = 1;
  ASSERT_TRUE(Open("Optimize FMV Playback?"));
  ClickRow("Optimize FMV Playback?", {160, 100}, 1);  // Cancel
  EXPECT_FALSE(m_->pgo_confirm_open);
  EXPECT_FALSE(m_->setup_job_running);
  m_->fmv_timing_confirm_open = 1;
  ASSERT_TRUE(Open("Apply FMV Timing Opt?"));
  ClickRow("Apply FMV Timing Opt?", {180, 100}, 0);  // Generate & rebuild: the job runs (and has no callback)
  EXPECT_FALSE(m_->fmv_timing_confirm_open);
  EXPECT_TRUE(m_->setup_job_running);
  RunUntilJobDone();
  EXPECT_STREQ(m_->prepare_status, "No FMV timing optimize callback.");
  EXPECT_FALSE(Open("Apply FMV Timing Opt?"));
}

TEST_F(SetupDialogs, TransferPakRequestBeyondThePortsClosesAtOnce) {
  // Without ports the request is left alone and nothing opens.
  Init(false);
  lui::g_tpak_open_req = 0;
  EXPECT_FALSE(Open("Transfer Pak"));
  EXPECT_EQ(lui::g_tpak_open_req, 0);
  // A port beyond the count: the popup opens and closes at once.
  m_->tpak_port_count = 1;
  lui::g_tpak_open_req = 3;
  Frame();
  EXPECT_FALSE(Open("Transfer Pak"));
  // The frame consumed the request, while the slot below still remembers 3 although the popup has
  // closed.
  EXPECT_EQ(lui::g_tpak_open_req, -1);
  EXPECT_EQ(lui::g_tpak_modal_slot, 3);
  // Slot 0 is within the single port, so this time the popup stays open over two frames.
  lui::g_tpak_open_req = 0;
  EXPECT_TRUE(Open("Transfer Pak"));
  EXPECT_TRUE(Open("Transfer Pak"));
  EXPECT_EQ(lui::g_tpak_modal_slot, 0);
  // Both variables are globals that outlive the fixture, so they go back to -1 for later tests.
  lui::g_tpak_open_req = -1;
  lui::g_tpak_modal_slot = -1;
}

TEST_F(SetupDialogs, ProgressMessageFitsTwoLinesOnACharacterBoundary) {
  // Init was not called, so the dialog group is drawn with a null model here.
  Frame();  // fonts ready
  // Text can be measured once a frame has made a font current, which is why the measuring sits
  // between NewFrame and EndFrame.
  ImGui::NewFrame();
  std::string message;
  for (int i = 0; i < 100; ++i) message += "ab\xC3\xA9";  // 300 bytes, two-byte characters inside
  float wrap = 430;
  auto height = [](const char *t, void *u) { return ImGui::CalcTextSize(t, nullptr, false, *static_cast<float *>(u)).y; };
  // The extra pixel absorbs rounding and is far too little for a third line.
  const float max_h = 2 * ImGui::GetFontSize() + 1;
  const std::string cut = launcher_ui::fit_text_height(message.c_str(), max_h, height, &wrap);
  const float cut_h = ImGui::CalcTextSize(cut.c_str(), nullptr, false, wrap).y;
  ImGui::EndFrame();
  // More than three bytes means some text stands before the ellipsis, so the substr and back()
  // calls below are valid.
  ASSERT_GT(cut.size(), 3u);
  EXPECT_LT(cut.size(), message.size());
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  const std::string body = cut.substr(0, cut.size() - 3);
  EXPECT_EQ(message.compare(0, body.size(), body), 0);
  // 0xC3 opens the two-byte character, so a body ending in it would have lost the second byte.
  EXPECT_NE(static_cast<unsigned char>(body.back()), 0xC3) << "cut inside a character";
  EXPECT_LE(cut_h, max_h);
}

}  // namespace
