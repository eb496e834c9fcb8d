// Memory-card image bytes, card slots and the BIOS status matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_memcard.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Hands out a heap model assigned from a value-initialised one, so each test and each row of the
// BIOS matrix starts from the defaults.
std::unique_ptr<LauncherModel> NewModel() {
  auto m = std::make_unique<LauncherModel>();
  *m = LauncherModel{};
  return m;
}

TEST(Memcard, FormattedImageBytes) {
  TempDir dir;
  const std::string path = dir / "card.mcr";
  ASSERT_EQ(virerura_memcard_format_file(path.c_str()), 0);
  const std::vector<uint8_t> img = lbtest::ReadBytes(path);
  // 131072 bytes are 16 blocks of 8192, each made of 64 frames of 128 bytes. The size is asserted
  // first because everything below indexes into the image.
  ASSERT_EQ(img.size(), 131072u);
  // Frame 0: "MC", zeros, XOR 0x0E.
  EXPECT_EQ(img[0], 'M');
  EXPECT_EQ(img[1], 'C');
  for (int i = 2; i < 127; ++i) ASSERT_EQ(img[i], 0) << i;
  // The last byte of a frame is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(img[127], 0x0E);
  for (int f = 1; f <= 15; ++f) {
    const uint8_t *fr = img.data() + 128 * f;
    std::vector<uint8_t> want(128, 0);
    // The two 0xFF bytes cancel out, so the checksum equals the first byte, 0xA0.
    want[0] = 0xA0, want[8] = 0xFF, want[9] = 0xFF, want[127] = 0xA0;
    ASSERT_EQ(std::vector<uint8_t>(fr, fr + 128), want) << "directory frame " << f;
  }
  for (int f = 16; f <= 35; ++f) {
    const uint8_t *fr = img.data() + 128 * f;
    std::vector<uint8_t> want(128, 0);
    // Four 0xFF bytes here and two more below cancel in pairs, which is why the checksum stays 0.
    want[0] = want[1] = want[2] = want[3] = 0xFF;
    want[8] = want[9] = 0xFF;
    ASSERT_EQ(std::vector<uint8_t>(fr, fr + 128), want) << "broken-frame entry " << f;
  }
  for (size_t i = 36 * 128; i < 63 * 128; ++i) ASSERT_EQ(img[i], 0) << i;
  // Frame 63, the last of block 0, repeats frame 0. The data blocks after it, from byte 8192 on,
  // are filled with 0xFF and carry no checksums.
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 128, img.begin() + 63 * 128));
  for (size_t i = 8192; i < img.size(); ++i) ASSERT_EQ(img[i], 0xFF) << i;
  // Every frame of block 0 checks out.
  for (int f = 0; f < 64; ++f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= img[128 * f + i];
    ASSERT_EQ(x, img[128 * f + 127]) << f;
  }
  // A missing parent folder is not created; the call fails just as it does for an empty or null
  // path.
  EXPECT_EQ(virerura_memcard_format_file((dir / "no/such/card.mcr").c_str()), -1);
  EXPECT_EQ(virerura_memcard_format_file(""), -1);
  EXPECT_EQ(virerura_memcard_format_file(nullptr), -1);
}

TEST(Memcard, SlotsMasksAndToggles) {
  TempDir dir;
  auto m = NewModel();
  // No inspection: preview masks until a card is formatted.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x25);
  // Bit n stands for block n + 1, so 0x09 is blocks 1 and 4, and 0x25 in slot 0 is blocks 1, 3 and
  // 6. Slot 2 is out of range and reads 0.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x09);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 2), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);
  launcher_model_new_memcard(m.get(), 0, (dir / "missing/a.mcr").c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], "");
  launcher_model_new_memcard(m.get(), 0, (dir / "a.mcr").c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], (dir / "a.mcr").c_str());
  EXPECT_EQ(m->memcard_fresh[0], 1);
  // A card that was just formatted is known to be empty, so the preview mask gives way to 0.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  // Choosing another path ends the fresh state, and with no inspection callback the preview comes
  // back.
  launcher_model_set_memcard_path(m.get(), 0, (dir / "other.mcr").c_str());
  EXPECT_EQ(m->memcard_fresh[0], 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x25);

  // An inspection reporting blocks 1, 2 and 15.
  m->memcard_inspect = [](const char *, VantorLauncherCMemcardInfo *r) {
    r->formatted = 1;
    // The array counts from 0, so index 14 is block 15 and the mask becomes 0x4003: bits 0, 1 and
    // 14.
    r->blocks_used[0] = r->blocks_used[1] = r->blocks_used[14] = 1;
    return 1;
  };
  launcher_model_set_memcard_path(m.get(), 1, "card");
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x4003);
  EXPECT_EQ(m->memcard_valid[1], 1);
  // A failing inspection reads 0, not the preview.
  m->memcard_inspect = [](const char *, VantorLauncherCMemcardInfo *) { return 0; };
  // The slot still holds 0x4003 from the inspection before; a failure must clear that as well.
  launcher_model_set_memcard_path(m.get(), 1, "card");
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  EXPECT_EQ(m->memcard_inspected[1], 0);

  m->settings.memcard_enabled[1] = 1;
  launcher_model_toggle_memcard(m.get(), 1);
  EXPECT_EQ(m->settings.memcard_enabled[1], 0);
  launcher_model_toggle_memcard(m.get(), 1);
  EXPECT_EQ(m->settings.memcard_enabled[1], 1);
}

// Covers requirement, path and callback together. The callback's result counts only when a BIOS is
// required, and an empty path means the open BIOS.
TEST(BiosStatus, Matrix) {
  TempDir dir;
  const std::string present = dir / "bios.bin";
  lbtest::WriteText(present, "x");
  struct Case {
    const char *what;
    bool required;
    std::string path;
    VantorLauncherCBiosVerifyFn verify;
    int ok;
    const char *status;
    int warning;
    int rebuild;
  };
  auto ok_warn = [](const char *, VantorLauncherCBiosVerify *r) {
    r->ok = 1;
    r->warning = 1;
    // A rebuild is asked for in both successful callbacks, but it reaches the model only for a
    // BIOS with a path: the open BIOS rows expect 0 even though the warning is kept.
    r->needs_rebuild = 1;
    std::strcpy(r->status, "Retail BIOS");
    return 1;
  };
  auto ok_silent = [](const char *, VantorLauncherCBiosVerify *r) {
    r->ok = 1;
    r->needs_rebuild = 1;
    return 1;
  };
  auto fails = [](const char *, VantorLauncherCBiosVerify *) { return 0; };
  const Case cases[] = {
      {"no requirement", false, "whatever", fails, 1, "", 0, 0},
      {"path, no callback, present", true, present, nullptr, 1, "", 0, 0},
      {"path, no callback, missing", true, dir / "gone.bin", nullptr, 0, "BIOS file not found.", 0, 0},
      {"path, callback", true, present, ok_warn, 1, "Retail BIOS", 1, 1},
      {"path, callback fails", true, present, fails, 0, "BIOS verification failed.", 0, 0},
      {"open BIOS, no callback", true, "", nullptr, 1, "Using OpenBIOS.", 0, 0},
      {"open BIOS, callback text", true, "", ok_warn, 1, "Retail BIOS", 1, 0},
      {"open BIOS, callback no text", true, "", ok_silent, 1, "Using OpenBIOS.", 0, 0},
      {"open BIOS, callback fails", true, "", fails, 0, "BIOS verification failed.", 0, 0},
  };
  for (const Case &c : cases) {
    auto m = NewModel();
    m->bios_required = c.required;
    copy_str(m->settings.bios_path, 512, c.path.c_str());
    m->bios_verify = c.verify;
    // A leftover text shows whether each refresh really replaces the status.
    copy_str(m->bios_status, 256, "stale");
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_ok, c.ok) << c.what;
    EXPECT_STREQ(m->bios_status, c.status) << c.what;
    EXPECT_EQ(m->bios_status_warning, c.warning) << c.what;
    EXPECT_EQ(m->bios_needs_rebuild, c.rebuild) << c.what;
  }
  // A null model has to be accepted without being touched.
  launcher_model_refresh_bios_status(nullptr);
}

TEST(BiosStatus, UnterminatedHostTextIsCut) {
  auto m = NewModel();
  m->bios_required = 1;
  m->bios_verify = [](const char *, VantorLauncherCBiosVerify *r) {
    // Fills the whole field without a terminating zero, so a plain strcpy from it would read past
    // its end.
    std::memset(r->status, 'A', sizeof r->status);
    r->ok = 1;
    return 1;
  };
  copy_str(m->settings.bios_path, 512, "/x");
  launcher_model_refresh_bios_status(m.get());
  // The copy ends after 159 characters, before the model's 256-byte field is full, so the cut
  // follows the callback's field.
  EXPECT_EQ(std::strlen(m->bios_status), 159u);
}

}  // namespace
