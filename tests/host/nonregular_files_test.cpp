// The host's content and firmware readers (the extra scenario's card and packed map, the DSP-1
// firmware, the Cx4 check file) read only regular files: a FIFO or /dev/zero at the path is
// refused at once with one line naming it. Each read runs in a child with a deadline, so a
// reader that waits on the FIFO or reads the device shows as a failure, not a hung test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sim/scenarios/scenarios.h"
#include "snes/coproc/cx4.h"
#include "snes/coproc/dsp1.h"
#include "support/deadline_child.h"
#include "support/scratch_dir.h"

namespace {

using kvtest::LinesNaming;
using kvtest::Plant;
using kvtest::PlantAt;

constexpr double kDeadlineSeconds = 5.0;

struct Reader {
  const char *name;
  const char *tag;  // the reader's line starts with it
  std::function<int(const std::string &path)> read;  // the child's exit status: 0 when nothing was loaded
};

bool NoPatch(const KvDuzuPatchPiece **, uint32_t *) { return false; }

const Reader kReaders[] = {
    {"scenario card", "[duzu] ",
     [](const std::string &p) {
       setenv("KV_DUZU_CARD", p.c_str(), 1);
       KvDuzuSetSources(nullptr, NoPatch);
       load_duzu_card();
       return KvDuzuCard(nullptr, nullptr) ? 1 : 0;
     }},
    {"scenario map", "[duzu] ",
     [](const std::string &p) {
       setenv("KV_DUZU_MAP", p.c_str(), 1);
       KvDuzuSetSources(nullptr, NoPatch);
       load_duzu_map();
       return KvDuzuMap(nullptr) ? 1 : 0;
     }},
    {"DSP-1 firmware", "[dsp1] ",
     [](const std::string &p) {
       Dsp1 *d = dsp1_create();
       const int loaded = dsp1_load_firmware_file(d, p.c_str());
       dsp1_destroy(d);
       return loaded;
     }},
    {"Cx4 check file", "[cx4] ",
     [](const std::string &p) {
       std::vector<uint8_t> rom(0x20000, 0);
       Cx4 *cx = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
       cx4_synthesize_data_rom(cx);
       const int matched = cx4_verify_against_file(cx, p.c_str());
       cx4_destroy(cx);
       return matched;
     }},
};

TEST(HostSpecialFiles, AFifoOrDevZeroAtEachReadersPathIsRefusedAtOnce) {
  for (const Reader &r : kReaders) {
    for (Plant what : {Plant::Fifo, Plant::DevZero}) {
      const char *kind = what == Plant::Fifo ? "FIFO" : "/dev/zero";
      SCOPED_TRACE(std::string(r.name) + " with a " + kind + " at its path");
      kvtest::TempDir dir("kv_host_special_");
      const std::string path = dir / "file.bin";
      ASSERT_TRUE(PlantAt(what, path));
      const kvtest::ChildRun run = kvtest::RunInChildWithDeadline([&] { return r.read(path); }, kDeadlineSeconds);
      EXPECT_FALSE(run.timed_out) << "the read waited on the " << kind << " or read it without end";
      if (run.timed_out) continue;
      EXPECT_TRUE(run.exited && run.status == 0) << "loaded from the " << kind << ": " << run.err;
      EXPECT_EQ(LinesNaming(run.err, path), 1u) << run.err;
      EXPECT_NE(run.err.find(std::string(r.tag) + path + " is not a regular file"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
