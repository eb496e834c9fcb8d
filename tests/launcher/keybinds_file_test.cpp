// SNES keyboard bind store: the file byte for byte, the reader's rules, the joypad word.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/virerura_keybinds.h"
#include "model_test_util.h"

namespace {

using launcher_test::ReadText;
using launcher_test::WriteText;

// Checks the store of keyboard binds for two players, which is global to the process and works
// without a handle. Init derives the path of keybinds.ini from the path it is given, then writes
// the file with defaults if it is missing or reads it if it is there. Keys are SDL scancodes with
// 0 for unbound, and a button is addressed by its row, counted from 0 in the order of the text
// below: a is 0, start 6, r3 15. Since the store outlives a test, it must be reset around each
// one.
const char kDefaultFile[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n"
    "[player1]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n"
    "[player2]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n";

class KeybindsFile : public launcher_test::TempCwd {
 protected:
  // The base class goes first so that the store is reset with the test's own folder already in
  // place. TearDown runs the two steps in reverse.
  void SetUp() override {
    TempCwd::SetUp();
    virerura_keybinds_reset_store();
  }
  void TearDown() override {
    virerura_keybinds_reset_store();
    TempCwd::TearDown();
  }
};

TEST_F(KeybindsFile, MissingFileIsWrittenByteForByteWithWroteMessageOnly) {
  testing::internal::CaptureStdout();
  virerura_keybinds_init(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadText("keybinds.ini"), std::string(kDefaultFile));
  // The whole output is compared, so an additional "Loaded" line after writing would fail.
  EXPECT_EQ(out, "[Keybinds] Wrote keybinds.ini\n");
  // The header alone is 638 bytes.
  EXPECT_EQ(std::string(kDefaultFile).find("[player1]"), 638u);
}

TEST_F(KeybindsFile, PathRules) {
  struct Case {
    const char *arg;
    const char *want;
  } cases[] = {
      {nullptr, "keybinds.ini"},
      {"", "keybinds.ini"},
      {"settings.ini", "keybinds.ini"},
      {"cfg/whatever.ini", "cfg/keybinds.ini"},
      {"a\\b.ini", "a\\keybinds.ini"},
  };
  // Init writes the missing file, and for the "cfg/" case that needs the folder.
  mkdir("cfg", 0755);
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    virerura_keybinds_init(c.arg);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(virerura_keybinds_path(), c.want) << (c.arg ? c.arg : "(null)");
  }
  // A directory part longer than 497 characters falls back to the bare name.
  std::string longdir(498, 'd');
  virerura_keybinds_reset_store();
  testing::internal::CaptureStdout();
  virerura_keybinds_init((longdir + "/x.ini").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(virerura_keybinds_path(), "keybinds.ini");
}

TEST_F(KeybindsFile, ReaderRules) {
  WriteText("keybinds.ini",
            "junk before sections = ignored\n"
            "[player1]\n"
            "START=Space\n"            // capitals, no blanks
            "  b =   \n"               // empty value unbinds
            "x = None\n"               // None unbinds
            "y = lshift\n"             // alias
            "l = esc\n"                // alias
            "r = NotAKey\n"            // unknown name: keeps its key, one warning
            "bogus = A\n"              // unknown row ignored
            "no equals sign here\n"
            "; comment = Q\n"
            "up = W\n"
            "up = I\n"                 // a later line wins
            "[Player2]\n"              // section names are case-sensitive
            "start = Tab\n"
            "[player2]\n"
            "b = Backspace\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  virerura_keybinds_init(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n");
  // The exact comparison also shows that the unknown row, the line without an equals sign and the
  // comment raise no warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] keybinds.ini line 8: unknown key name \"NotAKey\" for r of player 1; it keeps V\n");
  EXPECT_EQ(virerura_keybinds_get_button(1, 6), 44u);   // start = Space
  EXPECT_EQ(virerura_keybinds_get_button(1, 1), 0u);    // b unbound
  EXPECT_EQ(virerura_keybinds_get_button(1, 2), 0u);    // x None
  EXPECT_EQ(virerura_keybinds_get_button(1, 3), 225u);  // lshift
  EXPECT_EQ(virerura_keybinds_get_button(1, 4), 41u);   // esc
  EXPECT_EQ(virerura_keybinds_get_button(1, 5), 25u);   // unknown name: still V
  EXPECT_EQ(virerura_keybinds_get_button(1, 8), 12u);   // up = I (later line)
  EXPECT_EQ(virerura_keybinds_get_button(1, 0), 27u);   // untouched row keeps X
  // Player 2: only b changed; start stays Return despite "[Player2]".
  EXPECT_EQ(virerura_keybinds_get_button(2, 1), 42u);
  // 40 is Return. The Tab line under "[Player2]" goes to neither player: player 1 keeps Space from
  // its own section, as checked above.
  EXPECT_EQ(virerura_keybinds_get_button(2, 6), 40u);
  EXPECT_EQ(virerura_keybinds_get_button(2, 0), 27u);
}

// A file that is not read says the one reason it has, and stays as it is.
TEST_F(KeybindsFile, ARefusedFileNamesItsOneReason) {
  const struct {
    const char *what, *reason;
  } cases[] = {{"FIFO", "it is not a regular file"}, {"large", "it is larger than 1048576 bytes"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The FIFO of the first round must be gone before the second, since opening a FIFO for writing
    // blocks until a reader comes.
    std::remove("keybinds.ini");
    // Opening a FIFO for reading can block as well, so a reader that does not check the file type
    // first could hang here instead of failing.
    if (std::string(c.what) == "FIFO")
      ASSERT_EQ(::mkfifo("keybinds.ini", 0600), 0);
    else
      WriteText("keybinds.ini", std::string((1u << 20) + 1, '#'));
    testing::internal::CaptureStderr();
    virerura_keybinds_init(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[Keybinds] keybinds.ini not read: ") + c.reason +
                  "; the keys stay as they are and the file is left alone\n");
  }
  // The large file was made in the last round and is still there. Its unchanged size shows that
  // the defaults were not written over it.
  struct stat st {};
  ASSERT_EQ(::stat("keybinds.ini", &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), (1u << 20) + 1);
}

// Unknown key names: the first five get their line (a value's control bytes shown as \xNN),
// the others one count at the end.
TEST_F(KeybindsFile, UnknownNamesStopAfterAFewAndAreCounted) {
  std::string text = "[player1]\na = \x1b[2JNo\x7f\n";
  for (int i = 0; i < 999; ++i) text += "b = NotAKey" + std::to_string(i) + "\n";
  WriteText("keybinds.ini", text);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  virerura_keybinds_init(nullptr);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Five warnings and the closing count make six lines; the count covers 1000 - 5 = 995 names.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6) << err;
  // Searching backwards from position 0 can match only at the start, so this tests how the output
  // begins.
  EXPECT_EQ(err.rfind("[Keybinds] keybinds.ini line 2: unknown key name \"\\x1B[2JNo\\x7F\" for a of player 1", 0), 0u)
      << err;
  EXPECT_NE(err.find("line 6: unknown key name \"NotAKey3\""), std::string::npos) << err;
  EXPECT_EQ(err.find("NotAKey4"), std::string::npos) << err;
  EXPECT_NE(err.find("[Keybinds] keybinds.ini: 995 more unknown key names not shown (1000 in all)"), std::string::npos)
      << err;
  // A raw escape byte would reach the terminal as the start of a control sequence, so it may
  // appear only in its \x1B spelling.
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

TEST_F(KeybindsFile, LongLineIsReadInPiecesAndCrlfIsTrimmed) {
  // The long line consists of '#' alone, so a piece of it still starts as a comment wherever the
  // reader splits it. If the carriage return stayed on the last line, the name would be "Q\r",
  // which is no key, and a would keep X (27) instead of Q (20).
  std::string text = "[player1]\r\n" + std::string(300, '#') + "\r\na = Q\r\n";
  WriteText("keybinds.ini", text);
  testing::internal::CaptureStdout();
  virerura_keybinds_init(nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(virerura_keybinds_get_button(1, 0), 20u);
}

TEST_F(KeybindsFile, SaveWritesNoneForUnboundAndSettersIgnoreBadRows) {
  testing::internal::CaptureStdout();
  virerura_keybinds_set_button(2, 0, 0);
  // Rows run from 0 to 15, so 16 is the first one out of range.
  virerura_keybinds_set_button(1, 16, 44);  // ignored
  // A bad row reads as 0, the same as an unbound button; a caller has to compare with the button
  // count to tell them apart.
  EXPECT_EQ(virerura_keybinds_get_button(1, 16), 0u);
  EXPECT_STREQ(virerura_keybinds_button_name(16), "?");
  EXPECT_STREQ(virerura_keybinds_button_name(7), "select");
  EXPECT_EQ(virerura_keybinds_button_count(), 16u);
  virerura_keybinds_save();  // no path yet: "keybinds.ini"
  testing::internal::GetCapturedStdout();
  const std::string text = ReadText("keybinds.ini");
  const size_t p2 = text.find("[player2]\n");
  ASSERT_NE(p2, std::string::npos);
  // Skips the ten characters of the section line. "No" is enough to tell None from the default X
  // and also from the key N.
  EXPECT_EQ(text.compare(p2 + 10, 12, "a       = No"), 0);
  EXPECT_NE(text.find("[player1]\na       = X\n"), std::string::npos);
}

TEST_F(KeybindsFile, ResetPlayerRestoresOnlyThatPlayer) {
  // Both players get Space (44) in place of X (27), so a reset that touched the wrong player or
  // both would show.
  virerura_keybinds_set_button(1, 0, 44);
  virerura_keybinds_set_button(2, 0, 44);
  virerura_keybinds_reset_player(1);
  EXPECT_EQ(virerura_keybinds_get_button(1, 0), 27u);
  EXPECT_EQ(virerura_keybinds_get_button(2, 0), 44u);
  // Any player number other than 2 is player 1.
  virerura_keybinds_set_button(7, 1, 4);
  EXPECT_EQ(virerura_keybinds_get_button(1, 1), 4u);
}

// Uses no fixture because no file is involved, so it has to reset the store itself at both ends.
TEST(KeybindsWord, SerialOrderAndUnboundRows) {
  virerura_keybinds_reset_store();
  // Has the layout of SDL's keyboard state: one byte per scancode, nonzero while the key is down.
  uint8_t keys[512] = {0};
  EXPECT_EQ(virerura_keybinds_read_player(nullptr, 1), 0);
  keys[229] = 1;  // Right Shift = select
  keys[27] = 1;   // X = a
  // Select gives 0x200 and a gives 0x8; held together they are combined to 0x208.
  EXPECT_EQ(virerura_keybinds_read_player(keys, 1), 0x208);
  // Every row, one at a time.
  const struct {
    unsigned row;
    // The bits follow the order in which the SNES pad sends its buttons, with the first one
    // highest: b 0x800, y 0x400, select 0x200, start 0x100, the four directions, then a, x, l and
    // r down to 0x1.
    uint16_t bit;
  } rows[] = {{0, 0x8}, {1, 0x800}, {2, 0x4}, {3, 0x400}, {4, 0x2},  {5, 0x1},
              {6, 0x100}, {7, 0x200}, {8, 0x80}, {9, 0x40}, {10, 0x20}, {11, 0x10}};
  for (const auto &r : rows) {
    uint8_t one[512] = {0};
    // Takes the key from the store instead of a fixed number. This works because the default keys
    // of these rows all differ; a shared key would set two bits at once.
    one[virerura_keybinds_get_button(1, r.row)] = 1;
    EXPECT_EQ(virerura_keybinds_read_player(one, 1), r.bit) << r.row;
  }
  // l2/r2 never count; an unbound row never sets its bit even with entry 0 down.
  uint8_t shoulders[512] = {0};
  // 20 is Q and 8 is E, the default keys of l2 and r2, which have no bit in the word.
  shoulders[20] = shoulders[8] = 1;
  EXPECT_EQ(virerura_keybinds_read_player(shoulders, 1), 0);
  // Unbound is stored as 0, which is also a valid index into the key array. The reader must
  // therefore test for it before it looks up the key.
  virerura_keybinds_set_button(2, 0, 0);
  uint8_t zero[512] = {0};
  zero[0] = 1;
  EXPECT_EQ(virerura_keybinds_read_player(zero, 2), 0);
  virerura_keybinds_reset_store();
}

}  // namespace
