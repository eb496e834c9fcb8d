// The host's notice line: shown for its time, shortened when too long, and drawn as a dark
// bar across the bottom of the picture with the text in the host font.
#include <gtest/gtest.h>

#include <string>

#include "host/menus/canvas.h"
#include "host/menus/notices.h"
#include "support/fixtures.h"

namespace {

TEST(HostNotice, ShownForItsTimeAndShortenedWhenTooLong) {
  kv_host_notice("CITY FILE NOT SAVED - SEE LOG");
  EXPECT_STREQ(kv_host_notice_text(), "CITY FILE NOT SAVED - SEE LOG");
  for (int i = 0; i < kKvNoticeFrames - 1; ++i) kv_host_notice_tick();
  EXPECT_STREQ(kv_host_notice_text(), "CITY FILE NOT SAVED - SEE LOG");
  kv_host_notice_tick();
  EXPECT_STREQ(kv_host_notice_text(), "");

  const std::string long_text(100, 'A');
  kv_host_notice(long_text.c_str());
  const std::string shown = kv_host_notice_text();
  EXPECT_EQ(shown.size(), size_t(kKvNoticeChars));
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  kv_host_notice(nullptr);
  EXPECT_STREQ(kv_host_notice_text(), "");
}

TEST(HostNotice, DrawnAcrossTheBottom) {
  KvMenuPixels p;
  kv_menu_pixels_init(&p, 640, 480, 0x00406080);
  KvMenuCanvas canvas = kv_menu_pixels_canvas(&p);
  kv_host_notice_render(&canvas);
  EXPECT_EQ(p.pixels[479 * 640 + 5], 0x00406080u) << "nothing drawn without a notice";
  kv_host_notice("CITY FILE NOT SAVED - SEE LOG");
  kv_host_notice_render(&canvas);
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/host_notice.png", p.pixels.data(), 640, 480, 640));
  // Scale 2 at 480 rows: an 18-row bar, text inside it; the picture above untouched.
  EXPECT_EQ(p.pixels[461 * 640 + 5], 0x00406080u);
  EXPECT_NE(p.pixels[479 * 640 + 5], 0x00406080u);
  int text = 0;
  for (int y = 462; y < 480; ++y)
    for (int x = 0; x < 640; ++x) text += (p.pixels[y * 640 + x] & 0xFF0000) > 0xC00000;
  EXPECT_GT(text, 200);
  kv_host_notice(nullptr);
}

}  // namespace
