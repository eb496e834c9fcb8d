// GPU whole-field compute: the six job slots, their fences and epochs, the poll, the
// validation against the CPU rules, and the SDL GPU field device.
//
// Sections:
//   1. jobs and the context
//   2. sources (what a job uploads)
//   3. validation
//   4. begin, poll, data
//   5. creation and destruction
//   6. the SDL GPU field device
#include "render/gpu_fields.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gpu_clock.h"
#include "render/shaders/fields_spv.h"
#include "sim/city/city.h"
#include "base/env_switch.h"

// ---- 1. jobs and the context ---------------------------------------------------------------------

namespace {

// One job slot; a slot is idle, in flight (fence set, ready set) or published.
struct KvFieldJob {
  // Kept from one job to the next; begin_job replaces the buffers only when the grid size changes
  // or the slot has none yet.
  KvFieldBuffers buffers;
  void *fence;                  // set while the job is in flight
  const uint32_t *mapped;       // the mapped download buffer, or null
  const uint32_t *published;    // the result handed out, or null
  std::vector<uint32_t> result_copy;  // without direct reference
  std::vector<uint8_t> source_copy;   // with validation
  const KvWorld *world;
  // KvWorldStateEpoch() at submission. A result is dropped by the poll, or withheld by job_data,
  // once the current epoch differs.
  uint64_t epoch;
  // words is the number of 32-bit results per cell and so the stride of the published array.
  // parameter matters only to the crime job; the other jobs store 0.
  uint32_t width, height, cells, source_bytes, field, words, parameter;
  // Set at submission, not at completion: a result can be read only when published is non-null
  // too. Fence set with ready clear means the running job has been abandoned, and the poll will
  // discard what it delivers.
  uint8_t ready;
};

// Fixed properties of the job in each slot. For fields 10 to 14 element_bytes is the size of a
// source element, but crime and land upload 4 and 8 bytes a cell, so there it is just a value
// passed to the shader in shape[3].
struct JobKind {
  uint32_t field;
  uint32_t element_bytes;
  uint32_t words;
};
// The order fixes the slot numbers, and KvGpuFieldsCrimeData addresses the crime job directly as
// slot 4, so a reordering has to be carried over there.
constexpr JobKind kJobs[6] = {{13, 1, 1}, {14, 1, 1}, {10, 2, 1}, {11, 2, 1}, {17, 3, 3}, {18, 4, 5}};

// Linear search of the table. Fields without a job, such as 12, give -1, which begin_job and
// job_data treat as nothing to do.
int slot_of(uint32_t field) {
  for (int i = 0; i < 6; i++)
    if (kJobs[i].field == field) return i;
  return -1;
}


}  // namespace

struct KvGpuFields {
  KvFieldDevice *device;  // owned
  KvFieldJob jobs[6];
  // The service, crime and land reference switches stop begin_job from submitting those fields, so
  // their data calls return null. direct_reference is different: it publishes the mapped download
  // buffer itself instead of a copy.
  bool service_reference, direct_reference, crime_reference, land_reference, validate, profile;
  // ready counts results that reached the CPU, before validation, so with validation on it also
  // includes those that were then rejected.
  uint64_t submitted, ready, validated, skipped_in_flight;
};

namespace {

// Returns a slot to idle. It does not wait for the GPU, so the caller must know that no job is
// running: begin_job gets here only without a fence, and KvGpuFieldsDestroy waits first. The
// unmapping has to precede the release of the buffers. The reset also frees result_copy, which
// ends the life of any pointer job_data gave out for this slot.
void release_slot(KvGpuFields *g, KvFieldJob *j) {
  if (j->mapped) g->device->UnmapDownload(&j->buffers);
  if (j->fence) g->device->FenceRelease(j->fence);
  g->device->Release(&j->buffers);
  *j = KvFieldJob{};
}

// ---- 2. sources ----------------------------------------------------------------------------------

// Grid of a job on a world: the field's size for 10 to 14, the half grid for crime and land.
void job_grid(const KvWorld *w, uint32_t field, uint32_t *width, uint32_t *height) {
  if (field >= 17) {
    *width = KvWorldWidth(w) / 2;
    *height = KvWorldHeight(w) / 2;
  } else {
    *width = KvWorldFieldWidth(w, field);
    *height = KvWorldFieldHeight(w, field);
  }
}

// Bytes to upload, before rounding up to whole words. A land cell covers 2 x 2 tiles of 2 bytes,
// hence 8 bytes, and the 4096 are the 1024 packed tile words behind them. For a 120 x 100 map the
// half grid is 60 x 50, so land needs 3000 * 8 + 4096 = 28096 bytes.
uint32_t source_bytes_of(uint32_t field, uint32_t width, uint32_t height) {
  const uint64_t cells = uint64_t(width) * height;
  if (field == 17) return uint32_t(cells * 4);
  if (field == 18) return uint32_t(cells * 8 + 4096);
  return uint32_t(cells * KvWorldFields[field].element_size);
}

void fill_source(const KvWorld *w, uint32_t field, uint32_t width, uint32_t height, uint8_t *out, uint32_t bytes) {
  if (field < 17) {
    std::memcpy(out, w->fields[field], bytes);
    return;
  }
  // Crime combines three fields into one word per half-grid cell. Field 11 is coarser by four in
  // both directions and is read as little-endian 16-bit values. With width 60, qw is 15, and cell
  // (9, 5) has i = 309 and q = 1 * 15 + 2 = 17, so its police value comes from bytes 34 and 35.
  if (field == 17) {
    const uint32_t qw = width / 4;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++) {
        const uint32_t i = y * width + x, q = (y / 4) * qw + x / 4;
        const uint16_t police = uint16_t(w->fields[11][2 * q] | w->fields[11][2 * q + 1] << 8);
        const uint32_t s = KvFieldCrimeSource(w->fields[0][i], w->fields[3][i], police);
        std::memcpy(out + 4 * size_t(i), &s, 4);
      }
    return;
  }
  // Land uploads the whole tile map followed by the pack table. The table's offset, tile_bytes,
  // must equal the bias that begin_job passes for field 18.
  const size_t tile_bytes = size_t(width) * height * 8;
  std::memcpy(out, w->tiles, tile_bytes);
  for (uint32_t t = 0; t < 1024; t++) {
    const uint32_t pk = KvLandTilePack(t);
    std::memcpy(out + tile_bytes + 4 * t, &pk, 4);
  }
}

// ---- 3. validation -------------------------------------------------------------------------------

// The reference words of cell (x, y) of a job from its uploaded source.
void reference_words(const KvFieldJob &j, uint32_t x, uint32_t y, uint32_t out[5]) {
  // The reference works from the copy of the upload and not from the world, which may have moved
  // on while the job was in flight; comparing with live data would report false mismatches.
  const uint8_t *src = j.source_copy.data();
  switch (j.field) {
    case 13:
    case 14: out[0] = KvFieldSmoothingWord(src, j.width, j.height, x, y); break;
    case 10:
    case 11: out[0] = KvFieldServiceWord(src, j.width, j.height, x, y); break;
    case 17: {
      uint32_t s;
      std::memcpy(&s, src + 4 * (size_t(y) * j.width + x), 4);
      KvFieldCrimeWords(s, j.parameter, out);
      break;
    }
    default: {
      // Only land reaches the default. The tile map is twice as wide as the job's grid: on a
      // 60-wide grid, cell (3, 2) takes tiles (6, 4), (7, 4), (6, 5) and (7, 5), the first at
      // index 4 * 120 + 6 = 486.
      const size_t tw = size_t(j.width) * 2;
      auto tile = [&](size_t tx, size_t ty) {
        uint16_t t;
        std::memcpy(&t, src + 2 * (ty * tw + tx), 2);
        return t;
      };
      KvLandBlockWords(tile(2 * x, 2 * y), tile(2 * x + 1, 2 * y), tile(2 * x, 2 * y + 1), tile(2 * x + 1, 2 * y + 1),
                       out);
      break;
    }
  }
}

// True when every cell of the published result equals the reference; prints the first
// difference otherwise.
bool validate_job(const KvFieldJob &j) {
  uint32_t ref[5];
  for (uint32_t y = 0; y < j.height; y++)
    for (uint32_t x = 0; x < j.width; x++) {
      reference_words(j, x, y, ref);
      // The words of a cell lie side by side. For crime, with 3 words, cell (2, 1) of a 60-wide
      // grid starts at word (60 + 2) * 3 = 186.
      const uint32_t *got = j.published + (size_t(y) * j.width + x) * j.words;
      for (uint32_t k = 0; k < j.words; k++) {
        if (got[k] == ref[k]) continue;
        if (j.field == 17)
          std::fprintf(stderr, "[gpu fields] mismatch field=%u at=%u,%u crime metadata\n", 17u, x, y);
        else if (j.field == 18)
          std::fprintf(stderr, "[gpu fields] mismatch field=%u at=%u,%u land metadata\n", 18u, x, y);
        else
          std::fprintf(stderr, "[gpu fields] mismatch field=%u at=%u,%u GPU=%08x CPU=%08x\n", j.field, x, y, got[k],
                       ref[k]);
        return false;
      }
    }
  return true;
}

// ---- 4. begin, poll, data ------------------------------------------------------------------------

bool reference_on(const KvGpuFields *g, uint32_t field) {
  // Fields 13 and 14 have no such switch and are always submitted.
  if (field == 10 || field == 11) return g->service_reference;
  if (field == 17) return g->crime_reference;
  if (field == 18) return g->land_reference;
  return false;
}

// Starts a job without waiting for it: fills the upload buffer from the world, submits it and
// leaves the fence in the slot for poll_slot. Each failure on the way returns with ready clear, so
// job_data gives null and a later begin can try again.
void begin_job(KvGpuFields *g, const KvWorld *w, uint32_t field, uint32_t parameter) {
  const int slot = slot_of(field);
  if (!g || !w || w->active != 1 || slot < 0) return;
  const uint64_t start = g->profile ? SDL_GetPerformanceCounter() : 0;
  KvFieldJob &j = g->jobs[slot];
  // The old result is withdrawn before any of the early returns below, so a caller never reads
  // data from before its latest begin. On a slot in flight, this also marks the running job as
  // abandoned.
  j.ready = 0;
  j.published = nullptr;
  if (reference_on(g, field)) return;
  // The buffers of a slot serve one job at a time. This request is not queued: the running job's
  // result will be dropped, and new data needs another begin after the poll has released the
  // fence.
  if (j.fence) {
    g->skipped_in_flight++;
    return;
  }
  // With direct reference the download buffer stays mapped while its result is published. It must
  // be unmapped before the GPU writes to it again, so pointers from job_data must not be used
  // after the next begin.
  if (j.mapped) {
    g->device->UnmapDownload(&j.buffers);
    j.mapped = nullptr;
  }
  const JobKind &kind = kJobs[slot];
  uint32_t width, height;
  job_grid(w, field, &width, &height);
  if (!width || !height) return;
  const uint32_t bytes = source_bytes_of(field, width, height);
  const uint32_t cells = width * height;
  // Allocation happens on first use and on a change of size; otherwise the buffers and copies are
  // reused. After a failed allocation the slot is empty, so the next begin tries again.
  if (width != j.width || height != j.height || kind.words != j.words || !j.buffers.source) {
    const uint64_t t0 = g->profile ? SDL_GetPerformanceCounter() : 0;
    release_slot(g, &j);
    bool ok = g->device->Allocate(&j.buffers, (bytes + 3) & ~3u, cells * kind.words * 4);
    if (ok && g->validate) j.source_copy.resize(bytes);
    // poll_slot chooses between copy and direct reference by whether this vector is empty, so a
    // slot keeps the mode it was allocated with until its next allocation.
    if (ok && !g->direct_reference) j.result_copy.resize(size_t(cells) * kind.words);
    if (!ok) {
      std::fprintf(stderr, "[gpu fields] resources unavailable: %s\n", g->device->Error());
      release_slot(g, &j);
      return;
    }
    j.width = width;
    j.height = height;
    j.cells = cells;
    j.source_bytes = bytes;
    j.words = kind.words;
    if (g->profile)
      std::fprintf(stderr, "[gpu fields profile] allocate %ux%u bytes=%u ms=%.3f\n", width, height, bytes,
                   KvGpuMsSince(t0));
  }
  auto *up = static_cast<uint8_t *>(g->device->MapUpload(&j.buffers));
  if (!up) return;
  fill_source(w, field, width, height, up, bytes);
  // The upload buffer is rounded up to whole words and its mapping may hold arbitrary old bytes,
  // so the tail is cleared. A source of 195 bytes gets 196, and 4 - 3 = 1 byte is zeroed.
  if (bytes & 3) std::memset(up + bytes, 0, 4 - (bytes & 3));
  if (g->validate) std::memcpy(j.source_copy.data(), up, bytes);
  g->device->UnmapUpload(&j.buffers);
  // One shader input with two uses: the parameter for crime, and for land the byte offset of the
  // pack table behind the tiles, 24000 on a 60 x 50 grid.
  const uint32_t bias = field == 17 ? parameter : field == 18 ? width * height * 8 : 0;
  const uint32_t shape[8] = {width, height, cells, kind.element_bytes, bias, 0, 0, 0};
  j.fence = g->device->Submit(&j.buffers, shape);
  if (!j.fence) return;
  // Recorded only once the submission has succeeded. These values are what the poll and job_data
  // compare with the current world, epoch and parameter to decide whether the result still
  // applies.
  j.field = field;
  j.parameter = parameter;
  j.world = w;
  j.epoch = KvWorldStateEpoch();
  j.ready = 1;
  g->submitted++;
  if (g->profile) std::fprintf(stderr, "[gpu fields profile] submit field=%u ms=%.3f\n", field, KvGpuMsSince(start));
}

// Takes a finished job from in flight to published, or drops it. It returns at once while the
// fence is unsignalled, so it can be called as often as wanted.
void poll_slot(KvGpuFields *g, KvFieldJob &j) {
  if (!j.fence || !g->device->FenceDone(j.fence)) return;
  // The fence goes first, whatever becomes of the result, so that even an abandoned job frees its
  // slot for the next begin.
  g->device->FenceRelease(j.fence);
  j.fence = nullptr;
  const uint64_t t0 = g->profile ? SDL_GetPerformanceCounter() : 0;
  if (!j.ready || j.epoch != KvWorldStateEpoch()) {
    j.ready = 0;  // begun again while in flight, or the world changed: dropped
    return;
  }
  const uint32_t *words = g->device->MapDownload(&j.buffers);
  if (!words) {
    j.ready = 0;
    return;
  }
  // With a copy the mapping ends here and the result lives in the vector. Without one the mapping
  // itself is the result and is held until the next begin, a failed validation or the slot's
  // release.
  if (!j.result_copy.empty()) {
    std::memcpy(j.result_copy.data(), words, size_t(j.cells) * j.words * 4);
    g->device->UnmapDownload(&j.buffers);
    j.published = j.result_copy.data();
  } else {
    j.mapped = words;
    j.published = words;
  }
  g->ready++;
  if (g->validate) {
    if (validate_job(j)) {
      g->validated++;
      std::fprintf(stderr, "[gpu fields] validated %ux%u field=%u\n", j.width, j.height, j.field);
    } else {
      // Only a direct result is still mapped at this point; the copying path has already unmapped
      // its buffer. Clearing published makes job_data return null for the rejected result.
      if (j.mapped) g->device->UnmapDownload(&j.buffers);
      j.ready = 0;
      j.mapped = nullptr;
      j.published = nullptr;
    }
  }
  if (g->profile) std::fprintf(stderr, "[gpu fields profile] publish field=%u ms=%.3f\n", j.field, KvGpuMsSince(t0));
}

const uint32_t *job_data(KvGpuFields *g, const KvWorld *w, uint32_t field) {
  const int slot = slot_of(field);
  if (!g || slot < 0) return nullptr;
  KvFieldJob &j = g->jobs[slot];
  // Polls on demand, so a finished result can be picked up without a separate KvGpuFieldsPoll. A
  // job for another world or epoch is left to the general poll.
  if (j.fence && j.ready && j.world == w && j.epoch == KvWorldStateEpoch()) poll_slot(g, j);
  if (!w || !j.ready || !j.published || j.world != w || j.epoch != KvWorldStateEpoch()) return nullptr;
  // The grid is compared as well, since the caller will index the array with the world's present
  // dimensions.
  uint32_t width, height;
  job_grid(w, field, &width, &height);
  return (j.width == width && j.height == height) ? j.published : nullptr;
}

}  // namespace

void KvGpuFieldsBegin(void *context, const KvWorld *world, uint32_t field) {
  if (field > 14) return;  // crime and land have their own entries
  begin_job(static_cast<KvGpuFields *>(context), world, field, 0);
}
const uint32_t *KvGpuFieldsData(void *context, const KvWorld *world, uint32_t field) {
  return job_data(static_cast<KvGpuFields *>(context), world, field);
}
void KvGpuFieldsCrimeBegin(void *context, const KvWorld *world, uint16_t parameter) {
  begin_job(static_cast<KvGpuFields *>(context), world, 17, parameter);
}
const uint32_t *KvGpuFieldsCrimeData(void *context, const KvWorld *world, uint16_t parameter) {
  auto *g = static_cast<KvGpuFields *>(context);
  // The slot holds the result of one parameter only. Asking with another value gives null rather
  // than words computed for the wrong parameter.
  if (!g || g->jobs[4].parameter != parameter) return nullptr;
  return job_data(g, world, 17);
}
void KvGpuFieldsLandBegin(void *context, const KvWorld *world) {
  begin_job(static_cast<KvGpuFields *>(context), world, 18, 0);
}
const uint32_t *KvGpuFieldsLandData(void *context, const KvWorld *world) {
  return job_data(static_cast<KvGpuFields *>(context), world, 18);
}

KvStencilBackend KvGpuFieldsBackend(KvGpuFields *context, bool land) {
  KvStencilBackend b{};
  b.context = context;
  b.begin = KvGpuFieldsBegin;
  b.data = KvGpuFieldsData;
  b.crime_begin = KvGpuFieldsCrimeBegin;
  b.crime_data = KvGpuFieldsCrimeData;
  // Without land the two land entries keep their defaults. The backend borrows the context, so it
  // must not be used after KvGpuFieldsDestroy.
  if (land) {
    b.land_begin = KvGpuFieldsLandBegin;
    b.land_data = KvGpuFieldsLandData;
  }
  return b;
}

void KvGpuFieldsPoll(KvGpuFields *context) {
  if (!context) return;
  for (KvFieldJob &j : context->jobs) poll_slot(context, j);
}

KvGpuFieldsCounters KvGpuFieldsCount(const KvGpuFields *g) {
  if (!g) return {};
  return {g->submitted, g->ready, g->validated, g->skipped_in_flight};
}

void KvGpuFieldsSetSwitches(KvGpuFields *g, const KvGpuFieldsSwitches &s) {
  if (!g) return;
  g->validate = s.validate;
  g->profile = s.profile;
  g->service_reference = s.service_reference;
  g->crime_reference = s.crime_reference;
  g->land_reference = s.land_reference;
  g->direct_reference = s.direct_reference;
}

// ---- 5. creation and destruction ----------------------------------------------------------------

KvGpuFields *KvGpuFieldsCreateWith(KvFieldDevice *device) {
  if (!device) return nullptr;
  auto *g = new KvGpuFields{};
  // Takes ownership: KvGpuFieldsDestroy deletes the device, so it must come from new and not be
  // shared.
  g->device = device;
  g->validate = KvSwitchOn(KvSw("KV_GPU_FIELDS_VALIDATE"));
  g->profile = KvSwitchOn(KvSw("KV_GPU_FIELDS_PROFILE"));
  g->service_reference = KvServiceReference() || KvSwitchOn(KvSw("KV_GPU_SERVICE_REFERENCE"));
  g->crime_reference = KvSwitchOn(KvSw("KV_GPU_CRIME_REFERENCE"));
  g->land_reference = KvSwitchOn(KvSw("KV_GPU_LAND_REFERENCE"));
  g->direct_reference = KvSwitchOn(KvSw("KV_GPU_FIELDS_DIRECT_REFERENCE"));
  std::fprintf(stderr, "[gpu fields] asynchronous Vulkan whole-field compute ready%s\n",
               g->validate ? " (validation)" : "");
  return g;
}

void KvGpuFieldsDestroy(KvGpuFields *g) {
  if (!g) return;
  // All jobs are waited for before anything is released, because release_slot does not wait. The
  // field device is deleted last, since releasing the slots still calls it.
  for (KvFieldJob &j : g->jobs)
    if (j.fence) g->device->FenceWait(j.fence);
  for (KvFieldJob &j : g->jobs) release_slot(g, &j);
  std::fprintf(stderr, "[gpu fields] submitted=%llu ready=%llu validated=%llu skipped-in-flight=%llu\n",
               static_cast<unsigned long long>(g->submitted), static_cast<unsigned long long>(g->ready),
               static_cast<unsigned long long>(g->validated), static_cast<unsigned long long>(g->skipped_in_flight));
  delete g->device;
  delete g;
}

// ---- 6. the SDL GPU field device -----------------------------------------------------------------

namespace {

// Runs a job through four SDL buffers: upload to source, compute into result, result to download.
// It owns the pipeline but only borrows the SDL GPU device, which must therefore outlive it and
// the KvGpuFields holding it.
class SdlFieldDevice final : public KvFieldDevice {
 public:
  SdlFieldDevice(SDL_GPUDevice *device, SDL_GPUComputePipeline *pipeline) : device_(device), pipeline_(pipeline) {}
  ~SdlFieldDevice() override { SDL_ReleaseGPUComputePipeline(device_, pipeline_); }

  bool Allocate(KvFieldBuffers *b, uint32_t source_bytes, uint32_t result_bytes) override {
    SDL_GPUBufferCreateInfo bi{};
    bi.usage = SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_READ;
    bi.size = source_bytes;
    b->source = SDL_CreateGPUBuffer(device_, &bi);
    bi.usage = SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_WRITE;
    bi.size = result_bytes;
    b->result = SDL_CreateGPUBuffer(device_, &bi);
    SDL_GPUTransferBufferCreateInfo ti{};
    ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    ti.size = source_bytes;
    b->upload = SDL_CreateGPUTransferBuffer(device_, &ti);
    ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    ti.size = result_bytes;
    b->download = SDL_CreateGPUTransferBuffer(device_, &ti);
    b->source_bytes = source_bytes;
    b->result_bytes = result_bytes;
    // The four creations are checked together. If one failed, Release frees those that succeeded
    // and resets the struct, so the caller never holds a partial set.
    if (b->source && b->result && b->upload && b->download) return true;
    Release(b);
    return false;
  }
  void Release(KvFieldBuffers *b) override {
    if (b->source) SDL_ReleaseGPUBuffer(device_, static_cast<SDL_GPUBuffer *>(b->source));
    if (b->result) SDL_ReleaseGPUBuffer(device_, static_cast<SDL_GPUBuffer *>(b->result));
    if (b->upload) SDL_ReleaseGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->upload));
    if (b->download) SDL_ReleaseGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->download));
    *b = KvFieldBuffers{};
  }
  void *MapUpload(KvFieldBuffers *b) override {
    // Cycling lets SDL supply fresh memory if the previous upload is still in use, instead of
    // overwriting it. The old contents are not kept, so the whole buffer has to be written each
    // time.
    return SDL_MapGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->upload), true);
  }
  void UnmapUpload(KvFieldBuffers *b) override {
    SDL_UnmapGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->upload));
  }
  // Records both copies and the dispatch in one command buffer, in the order they depend on each
  // other. Null means that nothing was submitted; otherwise the caller owns the fence and must
  // give it to FenceRelease.
  void *Submit(KvFieldBuffers *b, const uint32_t shape[8]) override {
    SDL_GPUCommandBuffer *cmd = SDL_AcquireGPUCommandBuffer(device_);
    if (!cmd) return nullptr;
    SDL_GPUCopyPass *copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTransferBufferLocation from{static_cast<SDL_GPUTransferBuffer *>(b->upload), 0};
    SDL_GPUBufferRegion to{static_cast<SDL_GPUBuffer *>(b->source), 0, b->source_bytes};
    SDL_UploadToGPUBuffer(copy, &from, &to, true);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUStorageBufferReadWriteBinding rw{};
    rw.buffer = static_cast<SDL_GPUBuffer *>(b->result);
    rw.cycle = true;
    SDL_GPUComputePass *pass = SDL_BeginGPUComputePass(cmd, nullptr, 0, &rw, 1);
    SDL_BindGPUComputePipeline(pass, pipeline_);
    SDL_GPUBuffer *source = static_cast<SDL_GPUBuffer *>(b->source);
    SDL_BindGPUComputeStorageBuffers(pass, 0, &source, 1);
    SDL_PushGPUComputeUniformData(cmd, 0, shape, 32);
    // shape[2] is the number of cells, and a group handles 128, rounded up: 3000 cells give 3127 /
    // 128 = 24 groups, or 3072 invocations. The divisor has to match threadcount_x of the
    // pipeline.
    SDL_DispatchGPUCompute(pass, (shape[2] + 127) / 128, 1, 1);
    SDL_EndGPUComputePass(pass);
    copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUBufferRegion res{static_cast<SDL_GPUBuffer *>(b->result), 0, b->result_bytes};
    SDL_GPUTransferBufferLocation down{static_cast<SDL_GPUTransferBuffer *>(b->download), 0};
    SDL_DownloadFromGPUBuffer(copy, &res, &down);
    SDL_EndGPUCopyPass(copy);
    return SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
  }
  bool FenceDone(void *fence) override { return SDL_QueryGPUFence(device_, static_cast<SDL_GPUFence *>(fence)); }
  void FenceWait(void *fence) override {
    SDL_GPUFence *f = static_cast<SDL_GPUFence *>(fence);
    SDL_WaitForGPUFences(device_, true, &f, 1);
  }
  void FenceRelease(void *fence) override { SDL_ReleaseGPUFence(device_, static_cast<SDL_GPUFence *>(fence)); }
  const uint32_t *MapDownload(KvFieldBuffers *b) override {
    // Valid only after the job's fence has signalled. Cycling must stay off here, as it could swap
    // in other memory and lose the downloaded result.
    return static_cast<const uint32_t *>(
        SDL_MapGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->download), false));
  }
  void UnmapDownload(KvFieldBuffers *b) override {
    SDL_UnmapGPUTransferBuffer(device_, static_cast<SDL_GPUTransferBuffer *>(b->download));
  }
  const char *Error() override { return SDL_GetError(); }

 private:
  SDL_GPUDevice *device_;
  SDL_GPUComputePipeline *pipeline_;
};

}  // namespace

KvGpuFields *KvGpuFieldsCreateOnDevice(SDL_GPUDevice *device) {
  if (!device) return nullptr;
  const char *driver = SDL_GetGPUDeviceDriver(device);
  // The shader is supplied as SPIR-V only, so other drivers get null here, without a message.
  if (!driver || std::strcmp(driver, "vulkan") != 0) return nullptr;
  SDL_GPUComputePipelineCreateInfo info{};
  info.code = reinterpret_cast<const Uint8 *>(kv_gpu_fields_spirv);
  info.code_size = sizeof kv_gpu_fields_spirv;
  info.entrypoint = "main";
  info.format = SDL_GPU_SHADERFORMAT_SPIRV;
  // These counts must agree with the shader and with what Submit binds: one source buffer, one
  // result buffer and one uniform block.
  info.num_readonly_storage_buffers = 1;
  info.num_readwrite_storage_buffers = 1;
  info.num_uniform_buffers = 1;
  info.threadcount_x = 128;
  info.threadcount_y = 1;
  info.threadcount_z = 1;
  SDL_GPUComputePipeline *pipeline = SDL_CreateGPUComputePipeline(device, &info);
  if (!pipeline) {
    std::fprintf(stderr, "[gpu fields] pipeline unavailable: %s\n", SDL_GetError());
    return nullptr;
  }
  return KvGpuFieldsCreateWith(new SdlFieldDevice(device, pipeline));
}

KvGpuFields *KvGpuFieldsCreate(SDL_Renderer *renderer) {
  if (!renderer) return nullptr;
  // The property is missing unless the renderer runs on SDL's GPU API; the null default then makes
  // KvGpuFieldsCreateOnDevice return null.
  auto *device = static_cast<SDL_GPUDevice *>(
      SDL_GetPointerProperty(SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
  return KvGpuFieldsCreateOnDevice(device);
}
