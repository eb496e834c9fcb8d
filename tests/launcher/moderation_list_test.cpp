// The ignore/block list file: exact header, parse rules, set/remove, blocked list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_moderation.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// The list lives in the module, not in an object, so it is unloaded before and after each test;
// otherwise entries and the folder would carry over into the next one.
struct ModerationTest : ::testing::Test {
  TempDir dir;
  void SetUp() override { vantor_moderation_unload(); }
  void TearDown() override { vantor_moderation_unload(); }
  std::string File() const { return dir / "moderation.ini"; }
  // Joins one entry as id|name|level for a single comparison, or gives "-" when the index has no
  // entry. The 40 bytes for the id hold its longest form, 39 characters and the terminator.
  std::string Entry(int i) {
    char id[40], name[64];
    int level = 0;
    if (!vantor_moderation_get(i, id, sizeof id, name, sizeof name, &level)) return "-";
    return std::string(id) + "|" + name + "|" + std::to_string(level);
  }
};

// The file of 2 MiB is too large to be loaded. Since a set rewrites the whole file, the old one
// would be lost, so it is first moved to the .bak name and the user is told on stderr.
TEST_F(ModerationTest, AListThatCouldNotBeReadIsKeptAsideBeforeTheNextSet) {
  const std::string big(2u << 20, '#');
  lbtest::WriteText(File(), big);
  vantor_moderation_load(dir.path().c_str());
  testing::internal::CaptureStderr();
  vantor_moderation_set("acct-1", "Someone", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kept as " + File() + ".bak"), std::string::npos) << err;
  EXPECT_EQ(lbtest::ReadText(File() + ".bak"), big);
  EXPECT_NE(lbtest::ReadText(File()).find("acct-1 = Someone"), std::string::npos);
}

TEST_F(ModerationTest, HeaderIsExact) {
  EXPECT_EQ(std::strlen(kModerationHeader), 561u);
  // Before a load there is no folder to write to, so saving fails and creates nothing.
  EXPECT_EQ(vantor_moderation_save(), -1);  // never loaded
  EXPECT_FALSE(lbtest::Exists(File()));
  vantor_moderation_load(dir.path().c_str());
  EXPECT_EQ(vantor_moderation_save(), 0);
  EXPECT_EQ(lbtest::ReadText(File()), std::string(kModerationHeader));
  // Each set writes the file at once. Entries are grouped by level and keep their order within a
  // group, so u3 follows u1 although u2 was added between them. A section without entries is left
  // out, as the file with the bare header shows.
  vantor_moderation_set("u1", "Ann", 1);
  vantor_moderation_set("u2", "Bob", 2);
  vantor_moderation_set("u3", "Cy", 1);
  EXPECT_EQ(lbtest::ReadText(File()), std::string(kModerationHeader) +
                                          "\n[ignored]\nu1 = Ann\nu3 = Cy\n"
                                          "\n[blocked]\nu2 = Bob\n");
}

// Lines before the first known section are skipped. A heading must match exactly, so "[Ignored]"
// and "[blocked] # note" switch to no section and the lines after them are dropped too. A line
// without "=" is an id with an empty name. An id of 40 characters is dropped, not cut, while one
// of 39 is kept.
TEST_F(ModerationTest, ParseRules) {
  lbtest::WriteText(File(),
                    "early = skipped\n"
                    "[ignored]\n"
                    "  alpha  =  Alpha Name  \r\n"
                    "bare line\n"
                    "# comment\n"
                    "; comment\n"
                    "= no id\n"
                    "0123456789012345678901234567890123456789 = forty\n"
                    "012345678901234567890123456789012345678 = thirty-nine\n"
                    "[Ignored]\n"
                    "caps = skipped\n"
                    "[blocked] # note\n"
                    "also = skipped\n"
                    "[blocked]\n"
                    "beta=B\n"
                    "alpha = again\n");
  vantor_moderation_load(dir.path().c_str());
  ASSERT_EQ(vantor_moderation_count(), 5);
  EXPECT_EQ(Entry(0), "alpha|Alpha Name|1");
  EXPECT_EQ(Entry(1), "bare line||1");
  EXPECT_EQ(Entry(2), "012345678901234567890123456789012345678|thirty-nine|1");
  EXPECT_EQ(Entry(3), "beta|B|2");
  EXPECT_EQ(Entry(4), "alpha|again|2");  // duplicates are not merged
  // Of two entries with the same id the first one counts, so alpha stays at level 1 despite the
  // later blocked entry.
  EXPECT_EQ(vantor_moderation_level("alpha"), 1);
  EXPECT_EQ(vantor_moderation_is_blocked("beta"), 1);
  // Blocked includes ignored: level 2 answers yes to both questions.
  EXPECT_EQ(vantor_moderation_is_ignored("beta"), 1);
  EXPECT_EQ(vantor_moderation_level("Beta"), 0);
  EXPECT_EQ(vantor_moderation_level(""), 0);
  EXPECT_EQ(vantor_moderation_level(nullptr), 0);
}

TEST_F(ModerationTest, SetAndRemove) {
  vantor_moderation_load(dir.path().c_str());
  vantor_moderation_set("a", "A", 1);
  vantor_moderation_set("b", "B", 1);
  vantor_moderation_set("c", "C", 1);
  vantor_moderation_set("a", "", 2);  // level change keeps the name
  EXPECT_EQ(Entry(0), "a|A|2");
  // Level 0 removes an entry. The last one fills the gap, so a, b, c becomes c, b; an index held
  // across a removal may then point to another entry.
  vantor_moderation_set("a", nullptr, 0);  // the last entry moves into its place
  EXPECT_EQ(vantor_moderation_count(), 2);
  EXPECT_EQ(Entry(0), "c|C|1");
  EXPECT_EQ(Entry(1), "b|B|1");
  vantor_moderation_set("zz", "Z", 0);  // absent: nothing
  EXPECT_EQ(vantor_moderation_count(), 2);
  // Unlike the parser, which drops an id that is too long, set cuts it: 45 characters become 39,
  // and the entry is found under the shortened id after reloading.
  vantor_moderation_set(std::string(45, 'x').c_str(), "long", 2);
  EXPECT_EQ(Entry(2), std::string(39, 'x') + "|long|2");
  // Written at once and read back the same.
  vantor_moderation_load(dir.path().c_str());
  EXPECT_EQ(vantor_moderation_count(), 3);
  EXPECT_EQ(vantor_moderation_level(std::string(39, 'x').c_str()), 2);
  EXPECT_EQ(Entry(3), "-");
  EXPECT_EQ(vantor_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
}

// Names come from other players, so line breaks are removed from both texts; otherwise one entry
// could add a section or entries of its own. "=" is also removed from the id, because the first
// one on a line separates id and name. In the name it may stay.
TEST_F(ModerationTest, PeerTextCannotForgeLines) {
  vantor_moderation_load(dir.path().c_str());
  vantor_moderation_set("evil\n[blocked]\nvictim", "Name\r\n[blocked]\nfriend = x", 1);
  vantor_moderation_set("id=with=eq", "a=b", 1);
  const std::string text = lbtest::ReadText(File());
  EXPECT_EQ(text, std::string(kModerationHeader) +
                      "\n[ignored]\nevil[blocked]victim = Name[blocked]friend = x\nidwitheq = a=b\n");
  vantor_moderation_load(dir.path().c_str());
  EXPECT_EQ(vantor_moderation_count(), 2);
  EXPECT_EQ(vantor_moderation_is_blocked("victim"), 0);
  EXPECT_EQ(vantor_moderation_is_blocked("friend"), 0);
}

// The return value is the full length without the terminator, whatever the buffer holds, so a call
// with null and 0 can be used to find the size. Just whole ids are written: 4 bytes could hold
// "a;b", but the result is "a" and not a cut second id.
TEST_F(ModerationTest, BlockedListJoinsAndReportsFullLength) {
  vantor_moderation_load(dir.path().c_str());
  vantor_moderation_set("a", "", 2);
  vantor_moderation_set("ign", "", 1);
  vantor_moderation_set("bb", "", 2);
  char out[16];
  EXPECT_EQ(vantor_moderation_blocked_list(out, sizeof out), 4);
  EXPECT_STREQ(out, "a;bb");
  char small[4];
  EXPECT_EQ(vantor_moderation_blocked_list(small, sizeof small), 4);
  EXPECT_STREQ(small, "a");
  EXPECT_EQ(vantor_moderation_blocked_list(nullptr, 0), 4);
  char one[1];
  EXPECT_EQ(vantor_moderation_blocked_list(one, 1), 4);
  EXPECT_STREQ(one, "");
}

// The file offers 520 entries and loading stops at the limit. A set for a new id on a full table
// is dropped without an error, so a caller has to ask for the level to find out.
TEST_F(ModerationTest, TableHoldsAtMost512) {
  std::string text = "[blocked]\n";
  for (int i = 0; i < 520; ++i) text += "id" + std::to_string(i) + " = n\n";
  lbtest::WriteText(File(), text);
  vantor_moderation_load(dir.path().c_str());
  EXPECT_EQ(vantor_moderation_count(), VANTOR_MODERATION_MAX);
  vantor_moderation_set("new", "n", 1);
  EXPECT_EQ(vantor_moderation_count(), VANTOR_MODERATION_MAX);
  EXPECT_EQ(vantor_moderation_level("new"), 0);
  // An unwritable folder: saving fails, the list stays.
  vantor_moderation_load((dir / "missing").c_str());
  // Loading from the missing folder emptied the full table, which is why there is room for this
  // entry. It remains in memory even though it can't be written.
  vantor_moderation_set("x", "X", 1);
  EXPECT_EQ(vantor_moderation_save(), -1);
  EXPECT_EQ(vantor_moderation_level("x"), 1);
}

}  // namespace
