// The in-lobby page. In a real window (Xvfb) through the lobby test host, whose fake
// netplay table records the calls: the host kicks a player and sends a chat line with a
// typed flag; the flag sheet next to the program turns country codes and flag emoji into
// sprites, and a missing sheet falls back to "[XY]" texts. Headless (an ImGui context
// without a window): a row dragged onto another seat moves the member, and the Lobby
// Settings dialog follows the host's values.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_text.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/lobby_logic.h"
#include "launcher/netplay.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "model_test_util.h"
#include "headless_imgui.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_test;  // the window fixture, screenshots and child processes

// A generated flag sheet (no third-party art): 26 x 26 cells of 16 x 12 pixels with four
// simple flags: DE (three stripes), SE (cross), JP (disc), US (stripes and a canton).
void WriteFlagSheet(const std::string &path) {
  const int cw = 16, ch = 12, w = 26 * cw, h = 26 * ch;
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 0);
  auto cell = [&](char a, char b, auto colour) {
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        unsigned char *p = &rgba[((static_cast<size_t>((a - 'A') * ch + y)) * w + (b - 'A') * cw + x) * 4];
        const unsigned c = colour(x, y);
        p[0] = static_cast<unsigned char>(c >> 16);
        p[1] = static_cast<unsigned char>(c >> 8);
        p[2] = static_cast<unsigned char>(c);
        p[3] = 255;
      }
  };
  cell('D', 'E', [](int, int y) { return y < 4 ? 0x000000u : (y < 8 ? 0xDD0000u : 0xFFCE00u); });
  cell('S', 'E', [](int x, int y) { return (x == 5 || x == 6 || y == 5 || y == 6) ? 0xFECC00u : 0x006AA7u; });
  cell('J', 'P', [](int x, int y) {
    const float dx = x - 7.5f, dy = y - 5.5f;
    return dx * dx + dy * dy < 10 ? 0xBC002Du : 0xFFFFFFu;
  });
  cell('U', 'S', [](int x, int y) { return (x < 7 && y < 6) ? 0x3C3B6Eu : (y % 2 ? 0xFFFFFFu : 0xB22234u); });
  const std::vector<uint8_t> png = launcher_test::EncodePng(w, h, rgba);
  ASSERT_FALSE(png.empty());
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
}

bool Yellow(const unsigned char *c) { return c[0] > 200 && c[1] > 150 && c[2] < 90; }
bool FlagBlue(const unsigned char *c) { return c[2] > 120 && c[0] < 60 && c[1] > 60 && c[1] < 150; }
bool DiscRed(const unsigned char *c) { return c[0] > 150 && c[1] < 60 && c[2] < 90; }

class UiLobby : public launcher_test::XvfbTest {
 protected:
  // The host copied into a folder of its own with a generated flag sheet beside it (assets
  // are resolved against the program's folder).
  std::string HostWithSheet() {
    std::filesystem::create_directories(Path("bin/assets/img"));
    std::filesystem::copy_file(KV_LOBBY_HOST, Path("bin/kv_lobby_host"));
    WriteFlagSheet(Path("bin/assets/img/flags.png"));
    // The build's fonts, when it has them, so the picture shows the launcher's own text.
    const std::filesystem::path fonts = std::filesystem::path(KV_LOBBY_HOST).parent_path() / "assets/fonts";
    std::error_code ec;
    if (std::filesystem::is_directory(fonts, ec)) std::filesystem::create_directory_symlink(fonts, Path("bin/assets/fonts"), ec);
    return Path("bin/kv_lobby_host");
  }
  std::vector<std::string> Env(const std::string &script) const { return WindowEnv(script); }
};

// Window 1100 x 880; the seat column is on the left (P2's row at y 265, its kick button
// at x 637), the chat on the right with its input at the bottom (y 745).
TEST_F(UiLobby, HostKicksAndChatsWithAFlag) {
  const std::string host = HostWithSheet();
  const std::string shot = Shot("ui_lobby.png");
  const std::string japan = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  const std::string script = "view:lobby;wait:3;click:637,265;wait:2;click:845,745;wait:2;text:gg " + japan +
                             " wp ;wait:2;key:Return;wait:3;shot:" + shot + ";quit";
  const ChildResult r = RunChild(host, {}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("[vui] color emoji backend: none; flags: bundled sheet"), std::string::npos) << r.out;
  // The kick of P2 (seat 1), then the chat line: the typed flag became a sprite in the
  // input and went out as its text again, trimmed.
  EXPECT_NE(r.out.find("result=1 calls=kick_member(1);lobby_chat_send(gg " + japan + " wp)\n"), std::string::npos)
      << r.out;
  const Picture p = Load(shot);
  ASSERT_EQ(p.w, 1100);
  ASSERT_EQ(p.h, 880);
  // P2's Swedish flag beside the name, green status words, and the sent line's Japanese
  // flag in the chat log (fourth line).
  EXPECT_GT(CountIf(p, 105, 252, 145, 280, Yellow), 10) << "SE cross";
  EXPECT_GT(CountIf(p, 105, 252, 145, 280, FlagBlue), 40) << "SE field";
  EXPECT_GT(CountIf(p, 425, 200, 530, 330, launcher_test::IsGreen), 40) << "Host / Connected";
  EXPECT_GT(CountIf(p, 700, 255, 1070, 282, DiscRed), 10) << "JP flag in the chat log";
  EXPECT_EQ(CountIf(p, 700, 735, 990, 760, DiscRed), 0) << "the input was cleared";
}

TEST_F(UiLobby, WithoutASheetFlagsAreTextAndAGuestCannotKick) {
  const std::string shot = Shot("ui_lobby_guest_noflags.png");
  const std::string script = "wait:3;click:637,265;wait:2;shot:" + shot + ";quit";
  std::vector<std::string> env = Env(script);
  env.push_back("KV_LOBBY_GUEST=1");
  const ChildResult r = RunChild(KV_LOBBY_HOST, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("flags: provider"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result=1 calls=\n"), std::string::npos) << r.out;  // the in-lobby sync opened page 7
  const Picture p = Load(shot);
  ASSERT_EQ(p.w, 1100);
  ASSERT_EQ(p.h, 880);
  EXPECT_EQ(CountIf(p, 105, 252, 145, 280, Yellow), 0) << "no flag picture without the sheet";
  EXPECT_GT(CountIf(p, 425, 200, 530, 330, launcher_test::IsGreen), 40);
}

// ---- Headless -------------------------------------------------------------------------

struct FakeTable {
  std::vector<std::string> calls;
  std::vector<NetplayMemberInfo> members;
  bool host = true;
  int delay = 5;
  VantorLauncherCNetplayCallbacks table{};
  static FakeTable *Of(void *u) { return static_cast<FakeTable *>(u); }
  FakeTable() {
    table.user = this;
    table.in_lobby = [](void *) { return 1; };
    table.is_host = [](void *u) { return Of(u)->host ? 1 : 0; };
    table.seat_count = [](void *) { return 4; };
    table.member_count = [](void *u) { return static_cast<int>(Of(u)->members.size()); };
    table.member_get = [](void *u, int i, NetplayMemberInfo *out) {
      if (i < 0 || i >= static_cast<int>(Of(u)->members.size())) return 0;
      *out = Of(u)->members[static_cast<size_t>(i)];
      return 1;
    };
    table.move_member = [](void *u, int a, int b) {
      Of(u)->calls.push_back("move " + std::to_string(a) + " " + std::to_string(b));
      return 0;
    };
    table.input_delay = [](void *u) { return Of(u)->delay; };
    table.set_input_delay = [](void *u, int d) { Of(u)->calls.push_back("delay " + std::to_string(d)); };
    table.rollback_enabled = [](void *) { return 1; };
    for (int seat = 0; seat < 3; ++seat) {
      NetplayMemberInfo mi = launcher_test::MemberInfo(seat, ("Player " + std::to_string(seat + 1)).c_str());
      mi.is_host = seat == 0;
      mi.is_self = seat == 0;
      mi.latency_ms = 30;
      members.push_back(mi);
    }
  }
};

class HeadlessLobby : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    ASSERT_TRUE(launcher_test::InitNetplayModel(m.get(), &app, &net.table));
    launcher_theme_build(nullptr, &theme);
    ctx = launcher_test::NewHeadlessContext();
  }
  void TearDown() override {
    if (ctx) ImGui::DestroyContext(ctx);
    TempCwd::TearDown();
  }
  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 880));
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
    lui::lobby_page_sync(m.get());
    lui::draw_lobby(m.get(), &theme);
    lui::draw_lobby_dialogs(m.get(), &theme);
    ImGui::End();
    ImGui::Render();
  }
  void Mouse(float x, float y, int down) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    if (down >= 0) io.AddMouseButtonEvent(0, down != 0);
    Frame();
  }
  // Seat number carried by a drag that starts at (x, y), or -1; the drag is dropped where
  // it started (a drop onto itself does nothing).
  int DragProbe(float x, float y) {
    Mouse(x, y, 1);
    Mouse(x, y + 8, -1);
    Mouse(x, y + 2, -1);
    int seat = -1;
    if (const ImGuiPayload *p = ImGui::GetDragDropPayload())
      if (p->IsDataType("NETPLAY_MEMBER_SLOT") && p->DataSize == 4) std::memcpy(&seat, p->Data, 4);
    Mouse(x, y, 0);
    Mouse(x, y, -1);
    return seat;
  }
  FakeTable net;
  VantorLauncherCAppInfo app{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  LauncherTheme theme{};
  ImGuiContext *ctx = nullptr;
};

TEST_F(HeadlessLobby, DraggingARowOntoAFreeSeatMovesTheMember) {
  Frame();
  ASSERT_EQ(m->view, LAUNCHER_VIEW_LOBBY) << "the in-lobby sync opened the page";
  Frame();
  // Find P2's grip (the first column) by probing down the seat column.
  float p2_y = -1;
  for (float y = 40; y < 500 && p2_y < 0; y += 6)
    if (DragProbe(20, y) == 1) p2_y = y;
  ASSERT_GT(p2_y, 0) << "no draggable row for seat 1";
  EXPECT_TRUE(net.calls.empty()) << "dropping a row onto itself does nothing";
  // Drag P2 two rows down, onto the free P4.
  Mouse(20, p2_y, 1);
  Mouse(20, p2_y + 20, -1);
  Mouse(20, p2_y + 84, -1);
  Mouse(20, p2_y + 84, 0);
  Mouse(20, p2_y + 84, -1);
  EXPECT_EQ(net.calls, std::vector<std::string>{"move 1 3"});
}

TEST_F(HeadlessLobby, LobbySettingsFollowTheHostForAGuest) {
  net.host = false;
  net.members[0].is_self = 0;
  net.members[1].is_self = 1;
  m->lobby_settings_open = 1;
  Frame();
  Frame();
  EXPECT_EQ(m->np_input_delay, 5);
  net.delay = 11;  // the host edits while the guest looks
  Frame();
  EXPECT_EQ(m->np_input_delay, 11);
  EXPECT_TRUE(net.calls.empty()) << "a guest sends nothing";
  ImGuiWindow *w = ImGui::FindWindowByName("Lobby Settings");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Active);
  EXPECT_FLOAT_EQ(w->Size.x, 520);
  // The request cleared: the dialog closes.
  m->lobby_settings_open = 0;
  Frame();
  Frame();
  EXPECT_FALSE(w->Active);
  // Leaving the lobby: back to the browser, dialogs cleared.
  net.table.in_lobby = [](void *) { return 0; };
  m->lobby_mods_open = 1;
  Frame();
  EXPECT_EQ(m->view, LAUNCHER_VIEW_LOBBY_BROWSER);
  EXPECT_EQ(m->lobby_mods_open, 0);
}

TEST_F(HeadlessLobby, HostReadsTheSettingsOnceUntilReopened) {
  m->lobby_settings_open = 1;
  lui::g_lobby_settings_synced = false;
  Frame();
  EXPECT_EQ(m->np_input_delay, 5);
  net.delay = 12;
  Frame();
  EXPECT_EQ(m->np_input_delay, 5) << "the host's own edits are not overwritten";
  lui::g_lobby_settings_synced = false;  // the window does this when the dialog is opened
  Frame();
  EXPECT_EQ(m->np_input_delay, 12);
}

// A linked-consoles psx lobby with BIOS details and P2 bringing a memory card, drawn wide
// and narrow: every frame reports this player's card (offer -1 keeps the offer).
TEST_F(HeadlessLobby, PsxLinkedConsolesLobbyDraws) {
  m->profile = &kSystemProfilePsx;
  net.table.lobby_kind = [](void *) { return 1; };
  net.table.offer_memory_card = [](void *u, int usable, int offer) {
    FakeTable::Of(u)->calls.push_back("offer " + std::to_string(usable) + " " + std::to_string(offer));
  };
  net.members[1].memcard_capable = net.members[1].has_slot1_card = net.members[1].offers_card = 1;
  net.members[0].bios_known = 1;
  net.members[0].uses_open_bios = 1;
  m->settings.memcard_enabled[0] = 0;
  Frame();
  Frame();
  ImGui::GetIO().DisplaySize = ImVec2(800, 880);
  Frame();
  ASSERT_EQ(net.calls.size(), 3u);
  EXPECT_EQ(net.calls[0], "offer 0 -1");  // slot 1 is switched off
  LobbySnapshot snap;
  np_lobby_snapshot(m.get(), &net.table, &snap);
  EXPECT_TRUE(snap.console_link);
}

TEST_F(HeadlessLobby, SwapOfferOpensTheDialogUnlessDeclining) {
  static std::vector<std::string> *calls = nullptr;
  calls = &net.calls;
  net.table.incoming_swap = [](void *, char *name, int cap, int *seat) {
    std::snprintf(name, static_cast<size_t>(cap), "Chen");
    *seat = 2;
    return 1;
  };
  net.table.answer_swap = [](void *, int a) { calls->push_back("answer " + std::to_string(a)); };
  lobby_set_swap_decline_until(0);
  Frame();
  Frame();
  ImGuiWindow *w = ImGui::FindWindowByName("Swap seats?");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Active);
  EXPECT_TRUE(net.calls.empty());
  // Inside the decline window the request is answered at once, without the dialog.
  ImGui::DestroyContext(ctx);
  ctx = launcher_test::NewHeadlessContext();
  lobby_set_swap_decline_until(1e9);
  Frame();
  EXPECT_EQ(net.calls, std::vector<std::string>{"answer 0"});
  EXPECT_EQ(ImGui::FindWindowByName("Swap seats?"), nullptr);
  lobby_set_swap_decline_until(0);
}

// The Lobby Mods dialog for the host (feature list) and for a guest (the plan with a
// missing mod that targets another dump).
TEST_F(HeadlessLobby, LobbyModsForHostAndGuest) {
  struct Mods {
    static int Count(void *) { return 2; }
    static int Get(void *, int i, VantorLauncherCModFeature *f) {
      std::snprintf(f->package_id, sizeof f->package_id, "pkg");
      std::snprintf(f->id, sizeof f->id, "f%d", i);
      std::snprintf(f->title, sizeof f->title, i ? "Hidden" : "Widescreen");
      std::snprintf(f->version, sizeof f->version, "1.0");
      f->enabled = i == 0;
      f->hidden_unless_enabled = i == 1;
      f->state_warning = i == 0;
      std::snprintf(f->state_text, sizeof f->state_text, "check me");
      return 1;
    }
  };
  VantorLauncherCModsProvider provider{};
  provider.feature_count = Mods::Count;
  provider.feature_get = Mods::Get;
  m->mods_provider = &provider;
  m->lobby_mods_open = 1;
  Frame();
  Frame();
  ImGuiWindow *w = ImGui::FindWindowByName("Lobby Mods");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Active);
  // Guest: one of two plan entries is missing and targets another image.
  net.host = false;
  net.table.lobby_mod_count = [](void *) { return 2; };
  net.table.lobby_mod_missing_count = [](void *) { return 1; };
  net.table.lobby_mod_get = [](void *, int i, NetplayLobbyMod *mod) {
    std::snprintf(mod->title, sizeof mod->title, i ? "Sound" : "Widescreen");
    std::snprintf(mod->version, sizeof mod->version, "2.%d", i);
    mod->installed = i == 0;
    if (i) std::snprintf(mod->status, sizeof mod->status, "needs another image");
    std::snprintf(mod->host_runs, sizeof mod->host_runs, "line one\nline two");
    return 1;
  };
  net.table.lobby_mod_transfer_error = [](void *, char *buf, int cap) {
    std::snprintf(buf, static_cast<size_t>(cap), "peer went away");
    return 1;
  };
  Frame();
  Frame();
  EXPECT_TRUE(w->Active);
  m->lobby_mods_open = 0;
  Frame();
  Frame();
  EXPECT_FALSE(w->Active);
}

// The atlas side of emoji sprites: a flag shown as sprite 0 becomes a colour glyph of the
// main font (advance width + 1, centred), loaded when ImGui first needs it; without a font
// no sprite gets a rectangle.
TEST_F(HeadlessLobby, FlagSpritesBecomeColourGlyphsOfTheMainFont) {
  emoji_reset();
  WriteFlagSheet(Path("flags.png"));
  ASSERT_EQ(vantor_emoji_flags_load(Path("flags.png").c_str()), 1);
  ImGuiIO &io = ImGui::GetIO();
  ImFontConfig cfg;
  cfg.SizePixels = 16;
  io.Fonts->AddFontDefault(&cfg);
  emoji_imgui_merge_sprites(io.Fonts, 16);
  EXPECT_EQ(emoji_pixel_height(), 16);
  char shown[32];
  emoji_display("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", shown, sizeof shown);  // JP
  ASSERT_STREQ(shown, "\xF3\xB0\x80\x80");
  const EmojiSprite &sprite = emoji_sprites()[0];
  ASSERT_TRUE(sprite.rendered);
  EXPECT_EQ(sprite.height, 16);
  EXPECT_EQ(sprite.width, 21);  // 16 x 16 / 12, rounded
  ImGui::NewFrame();
  ImGui::PushFont(nullptr, 16);
  ImFontGlyph *g = ImGui::GetFontBaked()->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiGlyphBase));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->Colored);
  EXPECT_FLOAT_EQ(g->AdvanceX, 22);
  EXPECT_FLOAT_EQ(g->Y1 - g->Y0, 16);
  EXPECT_NE(emoji_sprites()[0].atlas_rect, -1);
  // Sprite 1 does not exist: no glyph.
  EXPECT_EQ(ImGui::GetFontBaked()->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiGlyphBase + 1)), nullptr);
  ImGui::PopFont();
  ImGui::EndFrame();
  ImFontAtlas empty;
  emoji_imgui_merge_sprites(&empty, 16);
  EXPECT_EQ(emoji_sprites()[0].atlas_rect, -1);
  emoji_reset();
}

}  // namespace
