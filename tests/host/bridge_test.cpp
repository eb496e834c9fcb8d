// The guest bus bridge: work-RAM indices, the machine bus behind the native sources, and
// the work-RAM map trace and the cadence watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "frame_machine.h"
#include "host/frame/bus_bridge.h"
#include "host/files/startup_switches.h"
#include "host/files/switch_readers.h"

using kvtest::FrameMachine;

namespace {

TEST(BusBridge, WorkRamIndex) {
  const struct {
    uint32_t address;
    int32_t index;
  } cases[] = {{0x001234, 0x1234}, {0x7E1234, 0x1234}, {0x7F1234, 0x11234}, {0x801FFF, 0x1FFF},
               {0x3F0000, 0x0000}, {0x002000, -1},     {0x400000, -1},      {0xC01234, -1}};
  for (const auto &c : cases) EXPECT_EQ(kv_bridge_wram_index(c.address), c.index) << std::hex << c.address;
}

TEST(BusBridge, ReachesTheMachineBusAndMapsWorkRam) {
  setenv("KV_WRAM_MAP", "1", 1);
  KvReadStartupSwitches();
  kv_bridge_configure_from_env();
  FrameMachine m;
  m.cpu->k = 0x01;
  m.cpu->pc = 0x8123;
  bus_write(nullptr, 0x001234, 0xAB);  // the low-RAM mirror: same byte as $7E:1234
  EXPECT_EQ((*m.wram)[0x1234], 0xAB);
  EXPECT_EQ(bus_read(nullptr, 0x7E1234), 0xAB);
  bus_write(nullptr, 0x7F1234, 0xCD);
  bus_write(nullptr, 0x7F1234, 0xCE);
  const KvWramMap *map = kv_bridge_wram_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->flags[0x1234], 3);  // written, then read
  EXPECT_EQ(map->last_pc[0x1234], 0x018123u);
  EXPECT_EQ(map->last_pc[0x1235], 0xFFFFFFFFu);  // never written: all ones
  EXPECT_EQ(map->flags[0x1235], 0);
  EXPECT_EQ(map->flags[0x11234], 2);
  EXPECT_EQ(map->write_count[0x11234], 2);
  // I/O goes to the machine: the multiplier.
  bus_write(nullptr, 0x004202, 12);
  bus_write(nullptr, 0x004203, 11);
  EXPECT_EQ(bus_read(nullptr, 0x004216), 132);
  unsetenv("KV_WRAM_MAP");
  KvReadStartupSwitches();
  kv_bridge_configure_from_env();
  EXPECT_EQ(kv_bridge_wram_map(), nullptr);
}

TEST(BusBridge, CadenceWatchFollowsTheAddressTraceFromItsStartFrame) {
  setenv("KV_CADENCE_WATCH", "1", 1);
  setenv("KV_ADDR_TRACE", "00:8000@5", 1);
  KvReadStartupSwitches();
  kv_bridge_configure_from_env();
  FrameMachine m;
  m.cpu->k = 0x01;
  m.cpu->pc = 0x8123;
  *m.host.frames = 4;  // before the trace's start frame: silent
  testing::internal::CaptureStderr();
  bus_write(nullptr, 0x00011B, 1);
  (void)bus_read(nullptr, 0x00011C);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  *m.host.frames = 5;
  testing::internal::CaptureStderr();
  bus_write(nullptr, 0x7E011B, 0x12);  // any bank: the offset counts
  (void)bus_read(nullptr, 0x00011C);
  bus_write(nullptr, 0x0001EC, 0x34);
  bus_write(nullptr, 0x00007C, 0x56);
  bus_write(nullptr, 0x0000D7, 0x78);
  bus_write(nullptr, 0x0000D8, 0x9A);  // not watched
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[011bwrite f=5] pc=01:8123 $011b = 12\n"
            "[readwatch f=5] pc=01:8123 READ $011c = 00\n"
            "[wramwrite f=5] pc=01:8123 $01ec = 34\n"
            "[wramwrite f=5] pc=01:8123 $007c = 56\n"
            "[d7write f=5] pc=01:8123 $d7 = 78\n");
  // At most 200 lines of the $01EB-$01EE and $007C writes.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; i++) bus_write(nullptr, 0x0001EB, 0);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 198);  // two already printed above
  // Without an address trace the watch is off.
  unsetenv("KV_ADDR_TRACE");
  KvReadStartupSwitches();
  kv_bridge_configure_from_env();
  testing::internal::CaptureStderr();
  bus_write(nullptr, 0x0000D7, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("KV_CADENCE_WATCH");
  KvReadStartupSwitches();
  kv_bridge_configure_from_env();
}

}  // namespace
