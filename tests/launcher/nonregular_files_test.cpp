// The launcher's binding files and moderation list are read only when they are regular files
// of a sane size: a FIFO or /dev/zero at the path is refused at once with one line naming it,
// and the file is left as it is (never replaced by defaults). Each read runs in a child with a
// deadline, so a reader that waits on the FIFO or reads the device without end fails the case
// instead of hanging the test program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "launcher/launcher_bindstore.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_nes_gen_gb_binds.h"
#include "launcher/launcher_psx_n64_binds.h"
#include "support/deadline_child.h"
#include "support/scratch_dir.h"

namespace {

using kvtest::LinesNaming;
using kvtest::Plant;
using kvtest::PlantAt;
using kvtest::StillPlanted;

constexpr double kDeadlineSeconds = 5.0;

struct Reader {
  const char *name;
  const char *file;  // the file's name in the folder
  std::function<void(const std::string &dir, const std::string &path)> read;
};

const Reader kReaders[] = {
    {"pad bindings", "input.ini",
     [](const std::string &, const std::string &p) { vui_pad_binds_known_count(&kSnesPadSpec, p.c_str()); }},
    {"NES bindings", "nes.ini", [](const std::string &, const std::string &p) { vui_nes_binds_init(p.c_str()); }},
    {"Genesis bindings", "genesis.ini",
     [](const std::string &, const std::string &p) { vui_genesis_binds_init(p.c_str()); }},
    {"Game Boy bindings", "gb.ini", [](const std::string &, const std::string &p) { vui_gb_binds_init(p.c_str()); }},
    {"PSX bindings", "psx.ini", [](const std::string &, const std::string &p) { vui_psx_binds_init(p.c_str()); }},
    {"N64 bindings", "input.cfg", [](const std::string &, const std::string &p) { vui_n64_binds_init(p.c_str()); }},
    {"moderation list", "moderation.ini",
     [](const std::string &d, const std::string &) { vantor_moderation_load(d.c_str()); }},
};

TEST(LauncherSpecialFiles, AFifoOrDevZeroAtEachReadersPathIsRefusedAtOnce) {
  for (const Reader &r : kReaders) {
    for (Plant what : {Plant::Fifo, Plant::DevZero}) {
      const char *kind = what == Plant::Fifo ? "FIFO" : "/dev/zero";
      SCOPED_TRACE(std::string(r.name) + " with a " + kind + " at its path");
      kvtest::TempDir dir("kv_launcher_special_");
      const std::string path = dir / r.file;
      ASSERT_TRUE(PlantAt(what, path));
      const kvtest::ChildRun run = kvtest::RunInChildWithDeadline(
          [&] {
            r.read(dir.path(), path);
            return 0;
          },
          kDeadlineSeconds);
      EXPECT_FALSE(run.timed_out) << "the read waited on the " << kind << " or read it without end";
      if (run.timed_out) continue;
      EXPECT_TRUE(run.exited && run.status == 0) << run.err;
      EXPECT_EQ(LinesNaming(run.err, path), 1u) << run.err;
      EXPECT_NE(run.err.find(path + " not read: it is not a regular file"), std::string::npos) << run.err;
      EXPECT_TRUE(StillPlanted(what, path)) << "the " << kind << " was replaced";
    }
  }
}

}  // namespace
