// The network settings file "saves/netplay/network settings".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay.h"
#include "model_test_util.h"

namespace {

// Checks that network settings pass unchanged between text, model and file, and which URL reaches
// the callback table. The table's user pointer holds the Recorder's own address, so its
// captureless callback can log calls there, and a Recorder must therefore stay where it was built.
// The fixture hands this table to the model through app before each test, and any second model
// initialised with the same app reports to the same log.
struct Recorder {
  std::vector<std::string> calls;
  VantorLauncherCNetplayCallbacks table{};
  Recorder() {
    table.user = this;
    table.set_server_url = [](void *u, const char *url) {
      static_cast<Recorder *>(u)->calls.push_back(std::string("url ") + url);
    };
  }
};

struct NetplaySettings : launcher_test::TempCwd {
  Recorder rec;
  VantorLauncherCAppInfo app{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  void SetUp() override {
    // This override replaces the base version, so the base set-up runs only because it is called
    // here.
    TempCwd::SetUp();
    app.netplay_enabled = 1;
    app.netplay = &rec.table;
    launcher_model_init(m.get(), nullptr, &app, nullptr);
  }
};

TEST_F(NetplaySettings, FileRoundTripsByteForByte) {
  const std::string text = "lobby_url=wss://lobby.example/v1?x=1\npreferred_ip=192.168.0.7\npreferred_port=7790\n";
  np_parse_network_settings(m.get(), text);
  EXPECT_STREQ(m->np_server_url, "wss://lobby.example/v1?x=1");
  EXPECT_STREQ(m->np_preferred_ip, "192.168.0.7");
  // One preferred_ip line fills both the preferred address and the host address.
  EXPECT_STREQ(m->np_host_ip, "192.168.0.7");
  EXPECT_STREQ(m->np_port, "7790");
  np_save_network_settings(m.get());
  EXPECT_EQ(launcher_test::ReadText(kNpNetworkSettingsPath), text);
  // Read back into a fresh model through the file: same bytes again, URL sent to the table.
  auto m2 = std::make_unique<LauncherModel>();
  launcher_model_init(m2.get(), nullptr, &app, nullptr);
  np_load_network_settings(m2.get());
  // Both models share rec, so a single entry also proves that parsing and saving on the first
  // model sent no URL.
  EXPECT_EQ(rec.calls, std::vector<std::string>{"url wss://lobby.example/v1?x=1"});
  EXPECT_EQ(np_network_settings_text(m2.get()), text);
}

TEST_F(NetplaySettings, ReaderRules) {
  std::strcpy(m->np_server_url, "keep");
  np_parse_network_settings(m.get(),
                            "lobby_url=\n"             // empty value: unchanged
                            "preferred_port=7781\r\n"  // CR ends the line
                            "LOBBY_URL=upper\n"        // exact key match only
                            "junk line\n"
                            "preferred_ip=" + std::string(100, '9') + "\n");
  EXPECT_STREQ(m->np_server_url, "keep");
  EXPECT_STREQ(m->np_port, "7781");
  // Of the 100 nines, 63 are kept, which leaves room for the terminator.
  EXPECT_EQ(std::strlen(m->np_preferred_ip), 63u);
  // A line longer than 319 bytes is read whole: its value is cut to the field's size.
  np_parse_network_settings(m.get(), "lobby_url=" + std::string(400, 'u') + "\npreferred_port=1\n");
  EXPECT_EQ(std::strlen(m->np_server_url), 255u);
  // The port still changes, so the cut-off rest of the long line did not swallow or disturb the
  // line after it.
  EXPECT_STREQ(m->np_port, "1");
}

TEST_F(NetplaySettings, WriterDropsControlBytesAndFallsBackToHostIp) {
  // With CR and LF dropped, the embedded preferred_port text stays inside the URL's line and
  // cannot become a setting of its own.
  std::strcpy(m->np_server_url, "http://a\r\npreferred_port=1\n");
  m->np_preferred_ip[0] = 0;
  std::strcpy(m->np_host_ip, "10.1.1.1");
  // The literal is split because a hex escape takes every hex digit that follows; joined, the 77
  // would become part of the escape.
  std::strcpy(m->np_port, "77\x01" "77");
  EXPECT_EQ(np_network_settings_text(m.get()),
            "lobby_url=http://apreferred_port=1\npreferred_ip=10.1.1.1\npreferred_port=7777\n");
}

TEST_F(NetplaySettings, MissingFileStillRefreshesAndPasswordsNeverWritten) {
  std::strcpy(m->np_host_password, "hunter2");
  std::strcpy(m->np_join_password, "s3cret");
  np_load_network_settings(m.get());
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_STREQ(m->np_host_ip, "Unavailable");  // no address slots in this table
  np_save_network_settings(m.get());
  const std::string written = launcher_test::ReadText(kNpNetworkSettingsPath);
  EXPECT_EQ(written.find("hunter2"), std::string::npos);
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
}

}  // namespace
