// The field jobs' slot rules on a fake field device (in flight, skipped, dropped on an epoch
// change, parameter and size checks, validation, reference switches, missing resources),
// and every job on the Vulkan device against the CPU rules on random worlds of each size.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gpu/gpu_device.h"
#include "render/gpu_fields.h"
#include "sim/storage/field_rules.h"
#include "sim/world/world.h"

namespace {

// A field device in host memory: a job's result word i is 0xC0DE0000 + i, and a fence
// signals only when the test says so.
class FakeDevice final : public KvFieldDevice {
 public:
  // While set, Allocate fails before it touches the buffers. The test sets it after the Fake is
  // built and before the first Begin, because the buffers are asked for by Begin.
  bool fail_allocation = false;
  // `submits` also numbers the fences. `maps` counts MapDownload calls, so a test can tell a
  // result that was dropped unread from one that was read and then rejected.
  int submits = 0, maps = 0;
  // The eight shape words of the latest Submit only; an earlier job's words are overwritten, so
  // check them before beginning another job.
  uint32_t last_shape[8] = {};
  std::set<void *> signalled;
  std::vector<void *> fences;

  // Upload and download are the same vectors as source and result: there is no copy step to
  // imitate, and Release must delete each vector once.
  bool Allocate(KvFieldBuffers *b, uint32_t source_bytes, uint32_t result_bytes) override {
    if (fail_allocation) return false;
    b->source = new std::vector<uint8_t>(source_bytes);
    b->result = new std::vector<uint32_t>(result_bytes / 4);
    b->upload = b->source;
    b->download = b->result;
    b->source_bytes = source_bytes;
    b->result_bytes = result_bytes;
    return true;
  }
  // Frees through source and result only, since upload and download alias them; deleting those too
  // would free the memory twice. The casts must match the types made in Allocate, as the struct
  // holds untyped pointers.
  void Release(KvFieldBuffers *b) override {
    delete static_cast<std::vector<uint8_t> *>(b->source);
    delete static_cast<std::vector<uint32_t> *>(b->result);
    *b = KvFieldBuffers{};
  }
  void *MapUpload(KvFieldBuffers *b) override { return static_cast<std::vector<uint8_t> *>(b->upload)->data(); }
  void UnmapUpload(KvFieldBuffers *) override {}
  // The result words are written at once, so only the fence keeps the job "in flight". Reading
  // before the fence is signalled would find plausible data, which is why the tests check for a
  // null result and not for odd words.
  void *Submit(KvFieldBuffers *b, const uint32_t shape[8]) override {
    auto &out = *static_cast<std::vector<uint32_t> *>(b->result);
    for (size_t i = 0; i < out.size(); i++) out[i] = 0xC0DE0000u + uint32_t(i);
    std::copy(shape, shape + 8, last_shape);
    // Counting up before the cast makes the first fence 1, so a fence is never null and no two
    // jobs share one.
    fences.push_back(reinterpret_cast<void *>(uintptr_t(++submits)));
    return fences.back();
  }
  bool FenceDone(void *fence) override { return signalled.count(fence) != 0; }
  // A wait signals the fence itself, so code that waits on a job cannot hang the test.
  void FenceWait(void *fence) override { signalled.insert(fence); }
  void FenceRelease(void *) override {}
  const uint32_t *MapDownload(KvFieldBuffers *b) override {
    maps++;
    return static_cast<std::vector<uint32_t> *>(b->download)->data();
  }
  void UnmapDownload(KvFieldBuffers *) override {}
  const char *Error() override { return "fake device out of memory"; }

  // Covers the fences handed out so far. A job submitted afterwards stays in flight until the next
  // call.
  void SignalAll() { signalled.insert(fences.begin(), fences.end()); }
};

struct WorldDeleter {
  void operator()(KvWorld *w) const { KvWorldDestroy(w); }
};
using WorldPtr = std::unique_ptr<KvWorld, WorldDeleter>;

// Makes the world active, because Begin starts no job for an inactive one. Null if the world could
// not be made, so callers assert on it first.
WorldPtr NewWorld(uint32_t size_class) {
  WorldPtr w(KvWorldCreate());
  if (w) {
    KvWorldSetClass(w.get(), size_class);
    w->active = 1;
  }
  return w;
}

struct Fake {
  FakeDevice *device = new FakeDevice;
  KvGpuFields *fields;
  // The first switch turns validation on and the last hands results out by direct reference.
  // Validation is off by default, since the fake's made-up words would not match the CPU rules.
  explicit Fake(KvGpuFieldsSwitches switches = {false, false, false, false, false, true}) {
    fields = KvGpuFieldsCreateWith(device);
    KvGpuFieldsSetSwitches(fields, switches);
  }
  ~Fake() { KvGpuFieldsDestroy(fields); }
};

TEST(GpuFieldJobs, InFlightBeginIsSkippedAndItsResultDropped) {
  WorldPtr w = NewWorld(1);
  ASSERT_TRUE(w);
  Fake f;
  KvGpuFieldsBegin(f.fields, w.get(), 13);
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 13), nullptr) << "not done: the CPU computes";
  // This call submits nothing, yet it has an effect: it marks the running job as out of date, so
  // that job's result is not published when its fence signals.
  KvGpuFieldsBegin(f.fields, w.get(), 13);  // still in flight
  EXPECT_EQ(KvGpuFieldsCount(f.fields).skipped_in_flight, 1u);
  EXPECT_EQ(f.device->submits, 1);
  f.device->SignalAll();
  KvGpuFieldsPoll(f.fields);
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 13), nullptr) << "the earlier job completes unpublished";
  // The dropped result was never even mapped.
  EXPECT_EQ(f.device->maps, 0);
  KvGpuFieldsBegin(f.fields, w.get(), 13);
  f.device->SignalAll();
  KvGpuFieldsPoll(f.fields);
  const uint32_t *words = KvGpuFieldsData(f.fields, w.get(), 13);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[5], 0xC0DE0005u);
  // Width 120, height 100, 120 * 100 = 12000 cells, then 1 as the job's kind for field 13; the
  // crime job has 3 in that place.
  const uint32_t want_shape[8] = {120, 100, 12000, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(f.device->last_shape[i], want_shape[i]) << i;
  // The data request polls a finished job of the same world itself.
  KvGpuFieldsBegin(f.fields, w.get(), 14);
  f.device->SignalAll();
  EXPECT_NE(KvGpuFieldsData(f.fields, w.get(), 14), nullptr);
  const KvGpuFieldsCounters n = KvGpuFieldsCount(f.fields);
  // Three submits: field 13 twice and field 14 once. The Begin that was skipped is not counted,
  // and the dropped first job is missing from `ready`, which leaves 2.
  EXPECT_EQ(n.submitted, 3u);
  EXPECT_EQ(n.ready, 2u);
}

TEST(GpuFieldJobs, AnEpochChangeOrANewSizeDropsTheResult) {
  WorldPtr w = NewWorld(1), other = NewWorld(1);
  ASSERT_TRUE(w && other);
  Fake f;
  // Regenerated while in flight: dropped at the poll.
  KvGpuFieldsBegin(f.fields, w.get(), 10);
  KvWorldReset(nullptr);  // a new world-state epoch
  f.device->SignalAll();
  KvGpuFieldsPoll(f.fields);
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 10), nullptr);
  EXPECT_EQ(f.device->maps, 0);
  // Published, then the epoch moves on: no longer handed out.
  KvGpuFieldsBegin(f.fields, w.get(), 10);
  f.device->SignalAll();
  KvGpuFieldsPoll(f.fields);
  ASSERT_NE(KvGpuFieldsData(f.fields, w.get(), 10), nullptr);
  // Same size and same epoch, so only the world's identity can turn this request down.
  EXPECT_EQ(KvGpuFieldsData(f.fields, other.get(), 10), nullptr) << "another world";
  KvWorldReset(nullptr);
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 10), nullptr);
  // Published, then the world grows: the size no longer fits.
  KvGpuFieldsBegin(f.fields, w.get(), 11);
  f.device->SignalAll();
  KvGpuFieldsPoll(f.fields);
  ASSERT_NE(KvGpuFieldsData(f.fields, w.get(), 11), nullptr);
  KvWorldSetClass(w.get(), 2);
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 11), nullptr);
}

TEST(GpuFieldJobs, ParametersFieldsAndSwitches) {
  WorldPtr w = NewWorld(1);
  ASSERT_TRUE(w);
  {
    Fake f;
    KvGpuFieldsCrimeBegin(f.fields, w.get(), 5);
    EXPECT_EQ(f.device->last_shape[3], 3u);
    EXPECT_EQ(f.device->last_shape[4], 5u) << "the parameter is the crime job's bias";
    f.device->SignalAll();
    KvGpuFieldsPoll(f.fields);
    // The refused request must leave the published result in place, as the next line still gets it
    // for parameter 5.
    EXPECT_EQ(KvGpuFieldsCrimeData(f.fields, w.get(), 6), nullptr) << "another parameter";
    EXPECT_NE(KvGpuFieldsCrimeData(f.fields, w.get(), 5), nullptr);
    KvGpuFieldsLandBegin(f.fields, w.get());
    // A block is 2 x 2 tiles of 16 bits, 8 bytes, so 120 x 100 blocks take 96000 bytes and the
    // facts begin at that offset.
    EXPECT_EQ(f.device->last_shape[4], 120u * 100u * 8u) << "the tile facts follow the tiles";
    f.device->SignalAll();
    EXPECT_NE(KvGpuFieldsLandData(f.fields, w.get()), nullptr);
    // No job exists for these fields: Begin ignores them and the count stays at the crime and land
    // submits.
    for (uint32_t field : {12u, 15u, 16u, 9u}) {
      KvGpuFieldsBegin(f.fields, w.get(), field);
      EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), field), nullptr) << field;
    }
    EXPECT_EQ(f.device->submits, 2);
    // An inactive world starts nothing.
    w->active = 0;
    KvGpuFieldsBegin(f.fields, w.get(), 13);
    EXPECT_EQ(f.device->submits, 2);
    // The world is shared by the blocks below, which need it active again.
    w->active = 1;
  }
  {
    Fake f({false, false, true, true, true, true});  // service, crime and land on the CPU
    KvGpuFieldsBegin(f.fields, w.get(), 10);
    KvGpuFieldsBegin(f.fields, w.get(), 11);
    KvGpuFieldsCrimeBegin(f.fields, w.get(), 0);
    KvGpuFieldsLandBegin(f.fields, w.get());
    EXPECT_EQ(f.device->submits, 0);
    // Field 13 still goes to the device, so the switches act per job and not on the whole.
    KvGpuFieldsBegin(f.fields, w.get(), 13);
    EXPECT_EQ(f.device->submits, 1);
  }
  {
    Fake f;
    f.device->fail_allocation = true;
    testing::internal::CaptureStderr();
    KvGpuFieldsBegin(f.fields, w.get(), 13);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[gpu fields] resources unavailable: fake device out of memory"),
              std::string::npos);
    EXPECT_EQ(f.device->submits, 0);
    EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 13), nullptr);
  }
  {
    // Without direct reference the result is copied out of the download buffer.
    Fake f({false, false, false, false, false, false});
    KvGpuFieldsBegin(f.fields, w.get(), 13);
    f.device->SignalAll();
    KvGpuFieldsPoll(f.fields);
    const uint32_t *words = KvGpuFieldsData(f.fields, w.get(), 13);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[7], 0xC0DE0007u);
  }
}

// A result that differs from the CPU rules is reported and never handed out.
TEST(GpuFieldJobs, ValidationUnpublishesAWrongResult) {
  WorldPtr w = NewWorld(1);
  ASSERT_TRUE(w);
  Fake f({true, false, false, false, false, true});
  KvGpuFieldsBegin(f.fields, w.get(), 13);
  f.device->SignalAll();
  testing::internal::CaptureStderr();
  // The comparison with the CPU rules happens in the poll that finds the fence signalled, so the
  // message must be captured around this call.
  KvGpuFieldsPoll(f.fields);
  const std::string err = testing::internal::GetCapturedStderr();
  char want[96];
  // The fake's word 0 is 0xC0DE0000, so the very first cell differs and is the one reported. The
  // CPU word is worked out here from the same field data.
  std::snprintf(want, sizeof want, "[gpu fields] mismatch field=13 at=0,0 GPU=c0de0000 CPU=%08x",
                KvFieldSmoothingWord(w->fields[13], 120, 100, 0, 0));
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_EQ(KvGpuFieldsData(f.fields, w.get(), 13), nullptr);
  EXPECT_EQ(KvGpuFieldsCount(f.fields).validated, 0u);
  KvGpuFieldsCrimeBegin(f.fields, w.get(), 0);
  f.device->SignalAll();
  testing::internal::CaptureStderr();
  KvGpuFieldsPoll(f.fields);
  // The crime job has no field number of its own in the call; its mismatch is reported as 17.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[gpu fields] mismatch field=17 at=0,0 crime metadata"),
            std::string::npos);
}

// ---- the Vulkan device ----------------------------------------------------------------------------

void Randomise(KvWorld *w, std::mt19937 &rng) {
  // The inputs of the jobs: 13 and 14 for smoothing, 10 and 11 for service, and 0, 3 and 11 for
  // crime. The land job reads the tiles.
  for (uint32_t field : {0u, 3u, 10u, 11u, 13u, 14u}) {
    // Counted in bytes, not cells, so fields with wider elements are filled to their end.
    const size_t n = size_t(KvWorldFieldWidth(w, field)) * KvWorldFieldHeight(w, field) * KvWorldFields[field].element_size;
    for (size_t i = 0; i < n; i++) w->fields[field][i] = uint8_t(rng());
  }
  // Mostly small byte values with some near the carry edges, as the game keeps them.
  for (size_t i = 0; i < KvWorldFieldWidth(w, 13) * size_t(KvWorldFieldHeight(w, 13)); i++)
    if (rng() & 1) w->fields[13][i] = uint8_t(rng() % 64);
  const size_t cells = KvWorldCells(w);
  for (size_t i = 0; i < cells; i++) w->tiles[i] = uint16_t(rng());
}

// Every cell of every job against the CPU rules, on a random world of each size class.
TEST(GpuFieldJobs, EveryJobEqualsTheCpuRulesOnEverySizeSlow) {
  KV_NEED_GPU(device);
  KvGpuFields *g = KvGpuFieldsCreateOnDevice(device);
  ASSERT_NE(g, nullptr);
  // With validation on, the poll compares every result too, and the `validated` count at the end
  // depends on it.
  KvGpuFieldsSetSwitches(g, {true, false, false, false, false, true});
  // A fixed seed gives the same worlds on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (uint32_t size_class = 1; size_class <= 5; size_class++) {
    WorldPtr w = NewWorld(size_class);
    ASSERT_TRUE(w);
    Randomise(w.get(), rng);
    const uint16_t parameter = uint16_t(rng() % 400);
    for (uint32_t field : {13u, 14u, 10u, 11u}) KvGpuFieldsBegin(g, w.get(), field);
    KvGpuFieldsCrimeBegin(g, w.get(), parameter);
    KvGpuFieldsLandBegin(g, w.get());
    const uint32_t *got[6] = {};
    const uint32_t fields[4] = {13, 14, 10, 11};
    // Up to 60000 rounds with a 1 ms sleep, so at least a minute before giving up. All six
    // pointers are fetched again in each round; those left null name the late job in the assertion
    // below.
    for (int tries = 0; tries < 60000; tries++) {
      KvGpuFieldsPoll(g);
      for (int k = 0; k < 4; k++) got[k] = KvGpuFieldsData(g, w.get(), fields[k]);
      got[4] = KvGpuFieldsCrimeData(g, w.get(), parameter);
      got[5] = KvGpuFieldsLandData(g, w.get());
      if (got[0] && got[1] && got[2] && got[3] && got[4] && got[5]) break;
      SDL_Delay(1);
    }
    for (int k = 0; k < 6; k++) ASSERT_NE(got[k], nullptr) << "class " << size_class << " job " << k;
    for (int k = 0; k < 4; k++) {
      const uint32_t fw = KvWorldFieldWidth(w.get(), fields[k]), fh = KvWorldFieldHeight(w.get(), fields[k]);
      for (uint32_t y = 0; y < fh; y++)
        for (uint32_t x = 0; x < fw; x++) {
          // The first two entries of `fields` (13, 14) follow the smoothing rule, the other two
          // (10, 11) the service rule. The world must stay untouched since Begin, or the two sides
          // would see different input.
          const uint32_t want = k < 2 ? KvFieldSmoothingWord(w->fields[fields[k]], fw, fh, x, y)
                                      : KvFieldServiceWord(w->fields[fields[k]], fw, fh, x, y);
          ASSERT_EQ(got[k][size_t(y) * fw + x], want) << "class " << size_class << " field " << fields[k] << " at " << x << ","
                                                     << y;
        }
    }
    const uint32_t hw = KvWorldWidth(w.get()) / 2, hh = KvWorldHeight(w.get()) / 2;
    for (uint32_t y = 0; y < hh; y++)
      for (uint32_t x = 0; x < hw; x++) {
        // One police cell covers 4 x 4 of these cells. With hw = 120, x = 5, y = 9: i = 1085 and q
        // = 2 * 30 + 1 = 61.
        const size_t i = size_t(y) * hw + x, q = size_t(y / 4) * (hw / 4) + x / 4;
        // Field 11 is a byte array holding 16-bit values, low byte first: cell 61 is bytes 122 and
        // 123.
        const uint16_t police = uint16_t(w->fields[11][2 * q] | w->fields[11][2 * q + 1] << 8);
        uint32_t crime[3], land[5];
        KvFieldCrimeWords(KvFieldCrimeSource(w->fields[0][i], w->fields[3][i], police), parameter, crime);
        // The block's top left tile in a map 2 * hw wide: for x = 5, y = 9 it is 18 * 240 + 10 =
        // 4330, and the others are 4331, 4570 and 4571.
        const size_t t = size_t(2 * y) * (2 * hw) + 2 * x;
        KvLandBlockWords(w->tiles[t], w->tiles[t + 1], w->tiles[t + 2 * hw], w->tiles[t + 2 * hw + 1], land);
        // Results are packed per cell, three words for crime and five for land: cell 1085 has
        // crime words 3255 to 3257 and land words 5425 to 5429.
        for (int k = 0; k < 3; k++) ASSERT_EQ(got[4][3 * i + k], crime[k]) << "crime at " << x << "," << y;
        for (int k = 0; k < 5; k++) ASSERT_EQ(got[5][5 * i + k], land[k]) << "land at " << x << "," << y;
      }
  }
  const KvGpuFieldsCounters n = KvGpuFieldsCount(g);
  // Six jobs on each of five size classes; none was skipped, and each one passed the poll's own
  // comparison.
  EXPECT_EQ(n.submitted, 30u);
  EXPECT_EQ(n.validated, 30u);
  KvGpuFieldsDestroy(g);
}

}  // namespace
