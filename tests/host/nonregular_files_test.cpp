// The host's content and firmware readers (the extra scenario's card and packed map, the DSP-1
// firmware, the Cx4 check file) read only regular files: a FIFO or /dev/zero at the path is
// refused at once with one line naming it. The files the program makes of its own, the debug
// dumps (F4's work-RAM snapshot, the SRAM, PPU, work-RAM and frame dumps, the audio WAV) and
// the trace streams (the state trace, the audio statistics, the frame and bank CSVs, the
// missing-coverage log, the map generator's output), leave a FIFO, a link to /dev/zero or a
// link to a file elsewhere at their name as it is, with one line and no wait. Each runs in a
// child with a deadline, so one that waits on the FIFO or reads or writes the device shows
// as a failure, not a hung test.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "frame_game.h"
#include "host/diag/dumps.h"
#include "host/diag/run_reports.h"
#include "host/files/host_state.h"
#include "host/shell/input.h"
#include "host/shell/selftest.h"
#include "host/startup.h"
#include "sim/scenarios/scenarios.h"
#include "snes/audio_trace.h"
#include "snes/coproc/cx4.h"
#include "snes/coproc/dsp1.h"
#include "snes/snes.h"
#include "support/deadline_child.h"
#include "support/lorom.h"
#include "support/scratch_dir.h"
#include "support/synthetic_game.h"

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

// A dump writer run in the child: it writes `path` (a name in the child's working folder) and
// prints its one line; returns 0 when nothing was written.
struct Dumper {
  const char *name;
  const char *file;  // the name it writes
  std::function<int(const char *path)> dump;
};

// The writers that print no line themselves get the one their callers print.
int Said(const char *what, const char *path, bool written, const std::string &why) {
  if (!written) std::fprintf(stderr, "failed to write %s to %s: %s\n", what, path, why.c_str());
  return written ? 1 : 0;
}

const Dumper kDumpers[] = {
    {"F4 work-RAM snapshot", "wram_snapshot.bin",
     [](const char *) {
       KvShellToggles toggles{};
       kv_key_down(&toggles, SDL_SCANCODE_F4, false, 0, true, 0, g_ram);
       return 0;
     }},
    {"SRAM dump", "sram.bin",
     [](const char *path) {
       setenv("KV_SRAM_DUMP_PATH", path, 1);
       kv_developer_dumps();
       return 0;
     }},
    {"PPU dump", "ppu.bin",
     [](const char *path) {
       std::string why;
       return Said("PPU dump", path, kv_dump_ppu(path, &why), why);
     }},
    {"work-RAM dump", "wram.bin",
     [](const char *path) {
       std::string why;
       return Said("WRAM dump", path, write_wram_dump(path, &why), why);
     }},
    {"frame dump", "frame.ppm",
     [](const char *path) {
       std::string why;
       return Said("frame dump", path, write_ppm(path, &why), why);
     }},
};

const char *KindOf(Plant what) {
  return what == Plant::Fifo ? "FIFO" : what == Plant::DevZero ? "link to /dev/zero" : "link to a file elsewhere";
}

TEST(HostSpecialFiles, AFifoOrALinkAtEachDumpsNameIsLeftAlone) {
  for (const Dumper &d : kDumpers) {
    for (Plant what : {Plant::Fifo, Plant::DevZero, Plant::LinkToFile}) {
      const char *kind = KindOf(what);
      SCOPED_TRACE(std::string(d.name) + " with a " + kind + " at its name");
      kvtest::TempDir dir("kv_host_special_");
      const std::string path = dir / d.file;
      ASSERT_TRUE(PlantAt(what, path));
      const kvtest::ChildRun run = kvtest::RunInChildWithDeadline(
          [&] {
            if (::chdir(dir.path().c_str()) != 0) return 2;
            Snes *snes = snes_init(g_ram);
            if (!snes) return 2;
            g_snes = snes;
            g_ppu = snes->ppu;
            static uint32_t pixels[256 * 224];
            g_kv_host.video_pixels = pixels, g_kv_host.video_w = 256, g_kv_host.video_pitch = 256 * 4;
            return d.dump(d.file);
          },
          kDeadlineSeconds);
      EXPECT_FALSE(run.timed_out) << "the dump waited on the " << kind;
      if (run.timed_out) continue;
      EXPECT_TRUE(run.exited && run.status == 0) << "wrote the dump: " << run.err;
      EXPECT_EQ(LinesNaming(run.err, d.file), 1u) << run.err;
      EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
      EXPECT_TRUE(kvtest::StillPlanted(what, path)) << "the " << kind << " was replaced";
    }
  }
}

// A trace stream run in the child: `path` is the planted name (absolute), `dir` the child's
// working folder; its line names the path.
struct Tracer {
  const char *name;
  std::function<void(const std::string &dir, const std::string &path)> run;
  const char *file = "trace.out";  // the name planted in the child's folder
};

// The synthetic game's start-up with a qualification run of `frames` in `dir`.
void QualifySyntheticGame(const std::string &dir, const char *frames) {
  setenv("KV_SRAM", "0", 1);
  kvtest::InstallSyntheticGameAsUs();
  const std::string game = dir + "/game.sfc";
  if (!kvtest::WriteSyntheticGame(game)) return;
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "--qualify", frames, game};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  kv_host_main(int(args.size()), argv.data());
}

// Jumps into work RAM, where no translated handler exists: the frame stops with the
// missing-coverage line (and its log).
std::vector<uint8_t> NoHandlerImage() {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0x5C, 0x00, 0x10, 0x7E});  // ... jml $7E1000
  b.Reset(0x8000);
  return b.Build();
}

const Tracer kTracers[] = {
    {"KV_STATE_TRACE",
     [](const std::string &dir, const std::string &path) {
       setenv("KV_STATE_TRACE", path.c_str(), 1);
       QualifySyntheticGame(dir, "2");
     }},
    {"KV_DUMP_DIR (the periodic pictures of a run)",
     [](const std::string &dir, const std::string &) {
       setenv("KV_DUMP_DIR", dir.c_str(), 1);
       setenv("KV_DUMP_INTERVAL", "1", 1);
       QualifySyntheticGame(dir, "1");
     },
     "frame_0000000000.ppm"},
    {"VIZAZUDIDE_AUDIO_STATS",
     [](const std::string &, const std::string &path) {
       setenv("VIZAZUDIDE_AUDIO_STATS", path.c_str(), 1);
       audio_trace_reset_state();
       audio_trace_on_sample(1, 1, 0, 0);  // the first sample opens the once-a-second log
     }},
    {"the audio trace's WAV dump",
     [](const std::string &, const std::string &path) {
       audio_trace_on_sample(1, 1, 0, 0);
       audio_trace_dump_wav(path.c_str(), 1ull << 63, 0, nullptr, nullptr);
     }},
    {"KV_PERF_FRAME_PATH",
     [](const std::string &, const std::string &path) {
       setenv("KV_PERF_FRAME_PATH", path.c_str(), 1);
       kv_run_reports_open();
       kv_run_reports_close();
     }},
    {"KV_BANK_FRAME_PATH",
     [](const std::string &, const std::string &path) {
       setenv("KV_BANK_FRAME_PATH", path.c_str(), 1);
       kv_run_reports_open();
       kv_run_reports_close();
     }},
    {"KV_NATIVE_MISSING_PATH",
     [](const std::string &, const std::string &path) {
       setenv("KV_NATIVE_MISSING_PATH", path.c_str(), 1);
       kvtest::FrameGame g(NoHandlerImage());
       g.Frame();  // ends the child with status 86
     }},
    {"KV_MAPGEN_OUT",
     [](const std::string &, const std::string &path) {
       setenv("KV_MAPGEN_SELFTEST", "3", 1);
       setenv("KV_MAPGEN_REPEAT", "0", 1);
       setenv("KV_MAPGEN_OUT", path.c_str(), 1);
       KvMapgenSelfTest();
     }},
};

TEST(HostSpecialFiles, AFifoOrALinkAtEachTraceSwitchsFileIsLeftAlone) {
  for (const Tracer &t : kTracers) {
    for (Plant what : {Plant::Fifo, Plant::DevZero, Plant::LinkToFile}) {
      const char *kind = KindOf(what);
      SCOPED_TRACE(std::string(t.name) + " with a " + kind + " at its file");
      kvtest::TempDir dir("kv_host_special_");
      const std::string path = dir / t.file;
      ASSERT_TRUE(PlantAt(what, path));
      const kvtest::ChildRun run = kvtest::RunInChildWithDeadline(
          [&] {
            if (::chdir(dir.path().c_str()) != 0) return 2;
            t.run(dir.path(), path);
            return 0;
          },
          kDeadlineSeconds);
      EXPECT_FALSE(run.timed_out) << "the trace waited on the " << kind;
      if (run.timed_out) continue;
      EXPECT_TRUE(run.exited) << run.err;
      EXPECT_EQ(LinesNaming(run.err, path), 1u) << run.err;
      EXPECT_NE(run.err.find("not a regular file; it is left as it is"), std::string::npos) << run.err;
      EXPECT_TRUE(kvtest::StillPlanted(what, path)) << "the " << kind << " was replaced or written through";
    }
  }
}

}  // namespace
