// The pre-decoded run's back room: the registers a run holds in locals, P packed and
// unpacked, and the long way (engine_predecoded_long.cpp) for a record the handlers do not
// take. Only the pre-decoded run's own files include it.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_records.h"

namespace kv_predecoded_detail {

using namespace kv_engine;

// The registers a run holds in locals: N and Z lazily in `nz` (see nz_of). The others (PC,
// D, the V, I, D and X flags and the cycles of the last instruction), which the handlers
// seldom touch, stay in the record itself.
struct Regs {
  uint32_t a, x, y, sp, c, nz, mf;
};

inline __attribute__((always_inline)) uint32_t pack_p(const Interp816 *cpu, const Regs &r) {
  return uint32_t(n_of(r.nz) << 7 | cpu->v << 6 | r.mf << 5 | cpu->xf << 4 | cpu->d << 3 | cpu->i << 2 |
                  z_of(r.nz) << 1 | r.c);
}
inline __attribute__((always_inline)) void unpack_p(Interp816 *cpu, Regs &r, uint32_t p) {
  r.nz = nz_of(p >> 7 & 1, p >> 1 & 1);
  cpu->v = p >> 6 & 1;
  r.mf = p >> 5 & 1;
  cpu->xf = p >> 4 & 1;
  cpu->d = p >> 3 & 1;
  cpu->i = p >> 2 & 1;
  r.c = p & 1;
  if (p & 0x10) {
    r.x &= 0xFF;
    r.y &= 0xFF;
  }
}

enum class Long : uint8_t { Done, General, Stop };

// The long way: the instruction of record `o` on the registers, every operand form the
// records hold, through plain memory only. Done: performed, its cycles in *cost_out and the
// PC after it in *next_out. General: the general path's (an operand outside plain memory, a
// pointer outside low work RAM, a kind without a body here); Stop: its cycles exceed
// `left`. Neither changes anything.
Long long_way(const KvKernelOp &o, Regs &r, Interp816 *cpu, uint8_t *wram,
              const uint8_t *rom, uint32_t rom_size, uint32_t db, uint32_t left,
              uint32_t *cost_out, uint32_t *next_out);

}  // namespace kv_predecoded_detail
