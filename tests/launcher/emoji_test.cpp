// Emoji cluster scanner, flag sheet loading and scaling, and the display/restore text layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_text.h"
#include "largest_allocation.h"
#include "ui_test_support.h"


namespace {

constexpr auto Png = launcher_test::EncodePng;  // RGBA pixels as a PNG file's bytes

std::string U(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}
std::string Flag(char a, char b) { return U(0x1F1E6 + (a - 'A')) + U(0x1F1E6 + (b - 'A')); }

TEST(EmojiScan, ClusterTable) {
  const std::string zwj = U(0x200D);
  const std::string tags = U(0xE0067) + U(0xE0062) + U(0xE0065) + U(0xE006E) + U(0xE0067);
  struct Case {
    const char *name;
    std::string text;
    int found;
    size_t offset, length;
  } cases[] = {
      {"hash alone", "#", 0, 0, 0},
      {"hash vs16", "#" + U(0xFE0F), 0, 0, 0},
      {"five vs16", "5" + U(0xFE0F), 0, 0, 0},
      {"hash keycap", "#" + U(0x20E3), 1, 0, 4},
      {"five vs16 keycap", "5" + U(0xFE0F) + U(0x20E3), 1, 0, 7},
      {"flag pair", Flag('U', 'S'), 1, 0, 8},
      {"lone indicator", U(0x1F1FA) + "x", 1, 0, 4},
      {"three indicators", Flag('U', 'S') + U(0x1F1E6), 1, 0, 8},
      {"copyright alone", U(0xA9), 0, 0, 0},
      {"copyright vs16", U(0xA9) + U(0xFE0F), 1, 0, 5},
      {"finger vs16 tone", U(0x261D) + U(0xFE0F) + U(0x1F3FB), 1, 0, 10},
      {"finger tone no vs16", U(0x261D) + U(0x1F3FB), 1, 3, 4},
      {"thumbs vs16 tone", U(0x1F44D) + U(0xFE0F) + U(0x1F3FD), 1, 0, 11},
      {"tone tone", U(0x1F3FB) + U(0x1F3FC), 1, 0, 4},
      {"tag flag", U(0x1F3F4) + tags + U(0xE007F), 1, 0, 28},
      {"tag run unclosed", U(0x1F3F4) + tags, 1, 0, 4},
      {"family", U(0x1F468) + zwj + U(0x1F469) + zwj + U(0x1F467), 1, 0, 18},
      {"zwj then letter", U(0x1F468) + zwj + "x", 1, 0, 4},
      {"zwj then text default", U(0x1F468) + zwj + U(0x2764), 1, 0, 4},
      {"in text", "ab" + U(0x1F600) + "cd", 1, 2, 4},
      {"stray bytes", "\xFF\x80" + U(0x1F600), 1, 2, 4},
      {"truncated 4-byte", std::string("\xF0\x9F\x98"), 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t off = 99, len = 99;
    EXPECT_EQ(vantor_emoji_scan(c.text.data(), c.text.size(), 0, &off, &len), c.found);
    if (c.found) {
      EXPECT_EQ(off, c.offset);
      EXPECT_EQ(len, c.length);
    }
  }
  size_t off, len;
  EXPECT_EQ(vantor_emoji_scan(nullptr, 3, 0, &off, &len), 0);
  EXPECT_EQ(vantor_emoji_scan("abc", 3, 0, nullptr, &len), 0);
  const std::string two = U(0x1F600) + U(0x1F601);
  ASSERT_EQ(vantor_emoji_scan(two.data(), two.size(), 1, &off, &len), 1);  // start inside the first
  EXPECT_EQ(off, 4u);
}

// 52 x 52 sheet (2 x 2 cells): cell US (row 'U', column 'S') filled; the rest transparent.
std::vector<uint8_t> SheetWithUs() {
  std::vector<uint8_t> px(52 * 52 * 4, 0);
  const int row = 'U' - 'A', col = 'S' - 'A';
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      uint8_t *p = &px[((row * 2 + y) * 52 + col * 2 + x) * 4];
      // Alphas 255, 0, 255, 127; colours red, -, blue, green.
      const uint8_t cells[4][4] = {{255, 0, 0, 255}, {9, 9, 9, 0}, {0, 0, 255, 255}, {0, 255, 0, 127}};
      std::memcpy(p, cells[y * 2 + x], 4);
    }
  return Png(52, 52, px);
}

class EmojiFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor_emoji_flags_unload();
    emoji_reset();
  }
  void TearDown() override {
    vantor_emoji_flags_unload();
    emoji_reset();
  }
};

TEST_F(EmojiFlags, SheetLoadRejectAndPresence) {
  EXPECT_EQ(vantor_emoji_flags_available(), 0);
  EXPECT_EQ(vantor_emoji_flags_has('U', 'S'), 0);
  const auto sheet = SheetWithUs();
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);
  EXPECT_EQ(vantor_emoji_flags_available(), 1);
  EXPECT_EQ(vantor_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(vantor_emoji_flags_has('u', 's'), 1);
  EXPECT_EQ(vantor_emoji_flags_has('S', 'U'), 0);  // transparent cell
  EXPECT_EQ(vantor_emoji_flags_has('[', 'S'), 0);
  // Wrong sizes are rejected and the earlier sheet stays.
  for (auto wh : {std::pair<int, int>{25, 26}, {52, 40}, {13, 13}}) {
    const auto bad = Png(wh.first, wh.second, std::vector<uint8_t>(size_t(wh.first) * wh.second * 4, 255));
    EXPECT_EQ(vantor_emoji_flags_load_memory(bad.data(), bad.size()), 0);
  }
  const uint8_t not_png[] = "GIF89a....";
  EXPECT_EQ(vantor_emoji_flags_load_memory(not_png, sizeof not_png), 0);
  EXPECT_EQ(vantor_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(vantor_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(vantor_emoji_flags_load(""), 0);
  EXPECT_EQ(vantor_emoji_flags_load("/nonexistent/flags.png"), 0);
  EXPECT_STREQ(vantor_emoji_backend_name(), "none");
  EXPECT_EQ(vantor_emoji_backend_available(), 0);
}

// A chunk that declares more bytes than the file holds is refused before the decoder sees it
// (which would size its buffer from the declared length first).
TEST_F(EmojiFlags, ChunkLongerThanTheFileIsRefusedBeforeDecoding) {
  const auto sheet = SheetWithUs();
  ASSERT_EQ(std::memcmp(&sheet[12], "IHDR", 4), 0);
  const auto be32 = [](std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
  };
  // Signature and IHDR of a good sheet, then an IDAT declaring almost 2 GiB: 54 bytes.
  std::vector<uint8_t> huge(sheet.begin(), sheet.begin() + 33);
  huge.resize(54, 0x11);
  be32(huge, 33, 0x7FFFFFF0);
  std::memcpy(&huge[37], "IDAT", 4);
  // The good sheet with its IEND declaring one byte more than there is.
  std::vector<uint8_t> long_end = sheet;
  ASSERT_EQ(std::memcmp(&long_end[long_end.size() - 8], "IEND", 4), 0);
  be32(long_end, long_end.size() - 12, 5);
  for (const auto *file : {&huge, &long_end}) {
    size_t largest = 0;
    int loaded = -1;
    const bool watched = launcher_test::LargestAllocation(
        [&] { loaded = vantor_emoji_flags_load_memory(file->data(), file->size()); }, &largest);
    EXPECT_EQ(loaded, 0) << file->size();
    if (watched) {
      EXPECT_LT(largest, size_t{1} << 20) << file->size();
    }
  }
  EXPECT_EQ(vantor_emoji_flags_available(), 0);
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);  // the good one still loads
}

TEST_F(EmojiFlags, CodeRecognitionAndBoxFilter) {
  char a = 0, b = 0;
  const std::string us = Flag('U', 'S');
  EXPECT_EQ(vantor_emoji_flags_code(us.data(), 8, &a, &b), 1);
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  EXPECT_EQ(vantor_emoji_flags_code(us.data(), 7, &a, &b), 0);
  const std::string smile = U(0x1F600) + U(0x1F600);
  EXPECT_EQ(vantor_emoji_flags_code(smile.data(), 8, nullptr, nullptr), 0);

  const auto sheet = SheetWithUs();
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);
  VantorEmojiImage img{};
  // 2 x 2 cell at height 1: alpha = mean(255, 0, 255, 127) = 159.25 -> 159;
  // colour = alpha-weighted mean: red 255*1/2.498, blue 255*1/2.498, green 255*0.498/2.498.
  ASSERT_EQ(vantor_emoji_flags_render('U', 'S', 1, &img), 1);
  ASSERT_EQ(img.width, 1);
  ASSERT_EQ(img.height, 1);
  const float asum = 1.0f + 1.0f + 127.0f / 255.0f;
  EXPECT_EQ(img.pixels[0], uint8_t(255.0f / asum + 0.5f));
  EXPECT_EQ(img.pixels[1], uint8_t(255.0f * (127.0f / 255.0f) / asum + 0.5f));
  EXPECT_EQ(img.pixels[2], uint8_t(255.0f / asum + 0.5f));
  EXPECT_EQ(img.pixels[3], 159);
  vantor_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  // Height 2: one source pixel per output pixel; the transparent one is all zero.
  ASSERT_EQ(vantor_emoji_render(us.data(), us.size(), 2, &img), 1);
  ASSERT_EQ(img.width, 2);
  EXPECT_EQ(std::memcmp(img.pixels, "\xFF\x00\x00\xFF\x00\x00\x00\x00", 8), 0);
  vantor_emoji_free(&img);
  EXPECT_EQ(vantor_emoji_flags_render('S', 'U', 4, &img), 0);
  EXPECT_EQ(vantor_emoji_flags_render('U', 'S', 0, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(vantor_emoji_render(smile.data(), 4, 16, &img), 0);
  EXPECT_EQ(vantor_emoji_render(us.data(), 0, 16, &img), 0);
}

TEST_F(EmojiFlags, DisplayAndRestoreRoundTrip) {
  const auto sheet = SheetWithUs();
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);
  const std::string src = "hi " + Flag('U', 'S') + "!";
  char out[64];
  // Before the first atlas build: unchanged, no sprite.
  emoji_display(src.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), src);
  EXPECT_TRUE(emoji_sprites().empty());

  emoji_set_font_size(17.6f);
  EXPECT_EQ(emoji_pixel_height(), 18);
  emoji_display(src.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), "hi \xF3\xB0\x80\x80!");
  ASSERT_EQ(emoji_sprites().size(), 1u);
  EXPECT_TRUE(emoji_sprites()[0].rendered);
  EXPECT_EQ(emoji_sprites()[0].height, 18);
  EXPECT_TRUE(emoji_atlas_dirty());
  emoji_display(src.c_str(), out, sizeof out);  // reused
  EXPECT_EQ(emoji_sprites().size(), 1u);
  char back[kEmojiRestoreCapacity];
  emoji_restore(out, back);
  EXPECT_EQ(std::string(back), src);

  // A cluster that is not a flag: a sprite that never renders; copied unchanged.
  const std::string smile = "a" + U(0x1F600);
  emoji_display(smile.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), smile);
  ASSERT_EQ(emoji_sprites().size(), 2u);
  EXPECT_FALSE(emoji_sprites()[1].rendered);
  emoji_display(smile.c_str(), out, sizeof out);
  EXPECT_EQ(emoji_sprites().size(), 2u);

  // Capacity 6 with "ab" + flag: the glyph does not fit whole.
  const std::string ab = "ab" + Flag('U', 'S');
  emoji_display(ab.c_str(), out, 6);
  EXPECT_STREQ(out, "ab");
  emoji_display(ab.c_str(), out, 1);
  EXPECT_STREQ(out, "");
  emoji_display("", out, sizeof out);
  EXPECT_STREQ(out, "");
  emoji_display(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");

  // Restore: a plane-15 code beyond the sprite count stays, a lone 0xF0 at the end is one byte.
  const std::string beyond = "\xF3\xB0\x80\x85" "x\xF0";
  emoji_restore(beyond.c_str(), back);
  EXPECT_EQ(std::string(back), beyond);
  emoji_restore(nullptr, back);
  EXPECT_STREQ(back, "");

  // A font size change re-renders every sprite in place.
  emoji_clear_atlas_dirty();
  EXPECT_TRUE(emoji_set_font_size(24.0f));
  EXPECT_EQ(emoji_sprites()[0].height, 24);
  EXPECT_EQ(emoji_sprites()[0].glyph, kEmojiGlyphBase);
  EXPECT_EQ(emoji_sprite_bytes(), int64_t(24) * 24 * 4);
  EXPECT_TRUE(emoji_atlas_dirty());
}

TEST_F(EmojiFlags, SpriteLimitKeepsNewClustersAsText) {
  emoji_set_font_size(16.0f);
  std::vector<EmojiSprite> &list = emoji_sprites_mutable();
  list.resize(kEmojiMaxSprites);  // 1024 sprites already made
  const std::string smile = U(0x1F600);
  char out[32];
  emoji_display(smile.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), smile);
  EXPECT_EQ(emoji_sprites().size(), kEmojiMaxSprites);
}

TEST_F(EmojiFlags, InputEditTurnsPairIntoGlyphAndKeepsCursor) {
  const auto sheet = SheetWithUs();
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);
  emoji_set_font_size(16.0f);
  char buf[256];
  std::snprintf(buf, sizeof buf, "x%sy", Flag('U', 'S').c_str());
  int cursor = -1;
  ASSERT_TRUE(emoji_input_edit(buf, sizeof buf, 9, &cursor));  // cursor behind the pair
  EXPECT_STREQ(buf, "x\xF3\xB0\x80\x80y");
  EXPECT_EQ(cursor, 5);
  EXPECT_FALSE(emoji_input_edit(buf, sizeof buf, 5, &cursor));  // already in display form
  // An edit whose display form would not fit is left as typed.
  char small[9];
  std::memcpy(small, Flag('U', 'S').c_str(), 8);
  small[8] = 0;
  EXPECT_TRUE(emoji_input_edit(small, sizeof small, 8, &cursor));  // 4 bytes fit in 9
  char tiny[5] = "ab\xF3";
  EXPECT_FALSE(emoji_input_edit(tiny, sizeof tiny, 3, &cursor));
}

}  // namespace
