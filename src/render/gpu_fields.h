// GPU whole-field compute: field jobs (smoothing of fields 13 and 14, diffusion of 10 and
// 11, crime, land summary) uploaded, dispatched and downloaded in the background with a
// fence, polled once before every guest frame, and handed to the simulation only when the
// job finished for the same world, world-state epoch and field size.
//
// The jobs run on a field device: the SDL GPU one (Vulkan) in the program, or any other
// implementation of KvFieldDevice (the tests drive the slot rules with a fake one). The
// CPU rules of sim/storage/field_rules.h define every result word; KV_GPU_FIELDS_VALIDATE checks
// each published result against them.
#pragma once

#include <cstdint>

#include "sim/world/guest_world.h"
#include "sim/world/world.h"

struct SDL_Renderer;
struct SDL_GPUDevice;
struct KvGpuFields;

// Buffers of one job slot on a field device (opaque handles of the device).
struct KvFieldBuffers {
  void *source, *result, *upload, *download;
  uint32_t source_bytes;  // rounded up to 4
  uint32_t result_bytes;
};

// What a field job needs from a GPU. Every call comes from the main thread.
class KvFieldDevice {
 public:
  virtual ~KvFieldDevice() = default;
  // Creates the four buffers; false (with nothing left allocated) on failure.
  virtual bool Allocate(KvFieldBuffers *b, uint32_t source_bytes, uint32_t result_bytes) = 0;
  virtual void Release(KvFieldBuffers *b) = 0;
  virtual void *MapUpload(KvFieldBuffers *b) = 0;
  virtual void UnmapUpload(KvFieldBuffers *b) = 0;
  // Uploads the source, dispatches (count + 127) / 128 groups with `shape` (eight words) and
  // downloads the result; returns the job's fence, or null when nothing was submitted.
  virtual void *Submit(KvFieldBuffers *b, const uint32_t shape[8]) = 0;
  virtual bool FenceDone(void *fence) = 0;
  virtual void FenceWait(void *fence) = 0;
  virtual void FenceRelease(void *fence) = 0;
  virtual const uint32_t *MapDownload(KvFieldBuffers *b) = 0;
  virtual void UnmapDownload(KvFieldBuffers *b) = 0;
  virtual const char *Error() = 0;
};

// ---- creation --------------------------------------------------------------------------------
// On the renderer's GPU device (none, silently, without a Vulkan device).
KvGpuFields *KvGpuFieldsCreate(SDL_Renderer *renderer);
// On a GPU device of the caller's (not owned), e.g. a headless compute device.
KvGpuFields *KvGpuFieldsCreateOnDevice(SDL_GPUDevice *device);
// On any field device; the context owns it from here (also when creation fails).
KvGpuFields *KvGpuFieldsCreateWith(KvFieldDevice *device);
// Waits for the jobs in flight, releases everything and prints the job counters.
void KvGpuFieldsDestroy(KvGpuFields *context);

// ---- the KvStencilBackend callbacks (context = the KvGpuFields) ------------------------------
void KvGpuFieldsBegin(void *context, const KvWorld *world, uint32_t field);
const uint32_t *KvGpuFieldsData(void *context, const KvWorld *world, uint32_t field);
void KvGpuFieldsCrimeBegin(void *context, const KvWorld *world, uint16_t parameter);
const uint32_t *KvGpuFieldsCrimeData(void *context, const KvWorld *world, uint16_t parameter);
void KvGpuFieldsLandBegin(void *context, const KvWorld *world);
const uint32_t *KvGpuFieldsLandData(void *context, const KvWorld *world);
// The table the host installs: the context and the six callbacks, the land pair left out
// unless `land` is set.
KvStencilBackend KvGpuFieldsBackend(KvGpuFields *context, bool land);

// Before every guest frame: publishes finished jobs, drops stale ones; never waits.
void KvGpuFieldsPoll(KvGpuFields *context);

// Counters of the run.
struct KvGpuFieldsCounters {
  uint64_t submitted, ready, validated, skipped_in_flight;
};
KvGpuFieldsCounters KvGpuFieldsCount(const KvGpuFields *context);

// Sets the switches as if read from the environment (tests and benchmarks).
struct KvGpuFieldsSwitches {
  bool validate, profile, service_reference, crime_reference, land_reference, direct_reference;
};
void KvGpuFieldsSetSwitches(KvGpuFields *context, const KvGpuFieldsSwitches &switches);
