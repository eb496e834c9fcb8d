// The host routines through which the frame executor and its lanes steer the translated
// program: the addresses where blocks mode hands control back, the blocks-mode hooks (whose
// chain ends in the coverage stop, coverage.h), the city-lane site test and the development
// redirect.
#pragma once

#include <cstdint>
#include <vector>

#include "base/hook_sites.h"
#include "host/frame/coverage.h"
#include "host/frame/frame_host.h"
#include "snes/cpu.h"

// The blocks-mode flow record of one program-lane entry (on the executor's stack).
struct KvFrameFlow {
  uint64_t stop_frame;
  int64_t *budget;
  uint32_t count;  // instructions completed in this run
};

// The site lists of the per-address hooks handed to the frame record (`hooks.sites`), with the
// host boundary that the program lane stops at built from them and the frame's own lists
// (`hooks.boundary`); a record without installed lists stops at the frame's own sites (the
// executor takes that boundary at a frame's start where none is installed).
void kv_program_install_sites(KvFrameHost *host, const KvHookSites *const *lists, uint32_t count);

// The host boundaries of banks $00 and $01 for one set of site lists, one bit per address of
// the two banks (bank << 16 | PC), so that the test on every program-lane step is a single
// lookup: `sites` has every listed site, the PCs that the dispatcher's step chain names in
// bank $00 and the wait kernels' addresses; `always` those that are boundaries whatever the
// host's state (pure functions of the PC); the others hold only in a state of the host, which
// `when` lists.
struct KvProgramBoundary {
  const KvHookSites *const *lists;  // the record's lists this was built for
  uint8_t sites[0x20000 / 8];
  uint8_t always[0x20000 / 8];
  std::vector<KvHookSite> when;
};

inline bool kv_program_boundary_bit(const uint8_t *bits, uint32_t at) { return (bits[at >> 3] >> (at & 7)) & 1; }
// The boundary of a record without installed lists: the frame's own sites.
const KvProgramBoundary *kv_program_base_boundary();
// The rest of the test where the address is listed, or in bank $01 (the owners and the
// host's state).
bool kv_program_host_boundary_beyond(const KvFrameHost *host, const KvProgramBoundary *b, uint32_t at);

// Whether the program lane must hand the instruction at the CPU's K:PC back to the executor:
// every other bank; an unlisted address of bank $00 never (the common case, inline).
inline bool kv_program_host_boundary(const Interp816 *cpu) {
  if (cpu->k > 0x01) return true;
  const KvFrameHost *host = kv_frame_active();
  const KvProgramBoundary *b = host->hooks.boundary ? host->hooks.boundary : kv_program_base_boundary();
  const uint32_t at = uint32_t(cpu->k) << 16 | cpu->pc;
  if (cpu->k == 0x00 && !kv_program_boundary_bit(b->sites, at)) return false;
  return kv_program_host_boundary_beyond(host, b, at);
}
bool kv_program_flow_before(void *user, Interp816 *cpu);
bool kv_program_flow_after(void *user, Interp816 *cpu, uint32_t cycles);
uint32_t kv_program_flow_fallback(void *user, Interp816 *cpu);

bool city_lane_site(const Interp816 *cpu);
uint16_t prepare_development_pc(Interp816 *cpu);

// The unpacker's byte reader: a plain machine-bus read.
uint8_t kv_decomp_bus_read(void *user, uint32_t address);
