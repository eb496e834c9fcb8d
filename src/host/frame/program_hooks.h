// The host routines through which the frame executor and its lanes steer the translated
// program: the addresses where blocks mode hands control back, the blocks-mode hooks (whose
// chain ends in the coverage stop, coverage.h), the city-lane site test and the development
// redirect.
#pragma once

#include <cstdint>

#include "host/frame/coverage.h"
#include "snes/cpu.h"

struct KvFrameHost;

// The blocks-mode flow record of one program-lane entry (on the executor's stack).
struct KvFrameFlow {
  uint64_t stop_frame;
  int64_t *budget;
  uint32_t count;  // instructions completed in this run
};

bool kv_program_host_boundary(const Interp816 *cpu);
bool kv_program_flow_before(void *user, Interp816 *cpu);
bool kv_program_flow_after(void *user, Interp816 *cpu, uint32_t cycles);
uint32_t kv_program_flow_fallback(void *user, Interp816 *cpu);

bool city_lane_site(const Interp816 *cpu);
uint16_t prepare_development_pc(Interp816 *cpu);

// The unpacker's byte reader: a plain machine-bus read.
uint8_t kv_decomp_bus_read(void *user, uint32_t address);
