// The engine's pre-decoded sites: the threaded run over the records the bind made
// (engine_decode.cpp), and the long way for a record the handlers do not take.
//
// Every effect and cycle below is the executor's (program/exec816.cpp, program/ops.h) in
// the state the engine runs in: native mode, binary arithmetic (d = 0 is tested before
// every instruction), 16-bit index registers (x = 0 likewise, REP being the one site that
// may run with x = 1), K and DB fixed for the run (no instruction here changes them).
//
// The registers a run holds, P packed and unpacked, and the long way itself are the back
// room's (engine_predecoded_internal.h; the long way in engine_predecoded_long.cpp).
//
// Index:
//   1. the run: kv_kernel_predecoded_handlers, kv_kernel_run_predecoded
//      1.1  set-up: the handlers' table, the run's registers, P
//      1.2  policy calls: a site's policy as the general loop does it
//      1.3  set-up of the threaded run: the data bank, the caller's bus, the budget
//      1.4  the top: a site's guards and policy, a translated stretch, into the handlers
//      1.5  the handlers' steps: the chain, the operand fetches and stores, the
//           accumulator's operations at each width
//      1.6  handlers: the accumulator on memory or an immediate, the multiplier and divider
//      1.7  handlers: the index registers, the steps of memory
//      1.8  handlers: registers and flags
//      1.9  handlers: flow, the stack, P
//      1.10 handlers: the policies in the threaded run
//      1.11 handlers: a compare fused with the branch after it
//      1.12 exits: back to the top, the long way, the end of the run
#include "sim/kernels/engine/engine_predecoded.h"

#include <cassert>
#include <cstdint>

#include "sim/kernels/engine/engine_code.h"
#include "sim/kernels/engine/engine_predecoded_internal.h"
#include "sim/kernels/engine/engine_records.h"
#include "sim/world/world_hook.h"
#include "snes/le_bytes.h"

using namespace kv_engine;
using namespace kv_predecoded_detail;

// ---- 1. the run -----------------------------------------------------------------------------

// Kept out of the engine's loop so that the registers of the run stay in registers.
namespace {
const void *const *s_handlers = nullptr;
}  // namespace

const void *const *kv_kernel_predecoded_handlers(void) {
  if (!s_handlers) kv_kernel_run_predecoded(nullptr, nullptr, nullptr, false);
  return s_handlers;
}

__attribute__((noinline)) KvPredecodedExit kv_kernel_run_predecoded(KvPredecodedRun *run, Interp816 *cpu,
                                                                    uint32_t *spent, bool single, bool policy_done) {
  // ---- 1.1 set-up: the handlers' table, the run's registers, P ------------------------------
  // The threaded run's handlers by number and width ([0] 16-bit, [1] 8-bit accumulator).
  static const void *const kFast[FAST_COUNT][2] = {
      {&&fast_generic, &&fast_generic},
      {&&fast_done, &&fast_done},
#define KV_FAST_LABELS(N) {&&L_##N##_16, &&L_##N##_8},
      KV_FAST_LIST(KV_FAST_LABELS)
#undef KV_FAST_LABELS
  };
  if (!run) {  // the bind asks for the handlers' addresses
    s_handlers = &kFast[0][0];
    return KvPredecodedExit::Stop;
  }
  const KvKernel *const k = run->k;
  KvWorld *const world = run->world;
  uint8_t *const wram = run->wram;
  const uint8_t *const rom = run->rom;
  const uint32_t rom_size = run->rom_size, budget = run->budget;
  const KvKernelDescriptor *d = k->descriptor;
  const uint16_t *const site = k->site;
  const KvKernelOp *const ops = k->ops;
  const KvKernelCode *const code = g_kv_kernel_translate > 0 ? k->code : nullptr;
  const uint32_t sp_min = d->sp_min, sp_max = d->sp_max;
  const uint32_t db = uint32_t(cpu->db) << 16;
  // The registers in locals for the run; written back once at its end, and around the
  // calls a policy makes. N and Z are kept lazily in `nz` (see nz_of).
  // The others (PC, D, the V, I, D and X flags and the cycles of the last instruction),
  // which the handlers seldom touch, stay in the record itself, so that a policy's call
  // needs only these few written back and read again.
  uint32_t a, x, y, sp, c, nz, mf;
  auto load = [&]() __attribute__((always_inline)) {
    a = cpu->a, x = cpu->x, y = cpu->y, sp = cpu->sp;
    c = cpu->c, mf = cpu->mf;
    nz = nz_of(cpu->n, cpu->z);
  };
  auto store = [&]() __attribute__((always_inline)) {
    cpu->a = uint16_t(a);
    cpu->x = uint16_t(x);
    cpu->y = uint16_t(y);
    cpu->sp = uint16_t(sp);
    cpu->c = uint8_t(c);
    cpu->z = uint8_t(z_of(nz));
    cpu->n = uint8_t(n_of(nz));
    cpu->mf = uint8_t(mf);
  };
  load();
  uint32_t used = *spent;
  KvPredecodedExit exit = KvPredecodedExit::Stop;
  // The per-dispatch guards (d = 0, x = 0, S inside the window) hold while `settled`; it is
  // worked out again only after an instruction or a policy that may change them.
  auto settle = [&]() __attribute__((always_inline)) { return !cpu->d && !cpu->xf && sp >= sp_min && sp <= sp_max; };
  bool settled = settle();

  // P from the registers and back (REP and SEP with more than the accumulator width).
  auto pack = [&]() __attribute__((always_inline)) { return pack_p(cpu, Regs{a, x, y, sp, c, nz, mf}); };
  auto unpack = [&](uint32_t p) __attribute__((always_inline)) {
    Regs t{a, x, y, sp, c, nz, mf};
    unpack_p(cpu, t, p);
    x = t.x, y = t.y, c = t.c, nz = t.nz, mf = t.mf;
  };

  // ---- 1.2 policy calls ---------------------------------------------------------------------
  // A site's policy, as the general loop does it: Plain leaves the site's own instruction
  // to be performed, Next goes on at the PC the policy left.
  enum class Act { Plain, Next, Stop, General, HookDone };
  auto policy_step = [&](const KvKernelOp &o) __attribute__((always_inline)) -> Act {
    const KvKernelPolicy &p = d->policies[k->policy[cpu->pc]];
    const bool acts = world->active == 1 && run->world_class >= p.min_class;
    switch (p.kind) {
      case KV_POLICY_WIDTH: {
        const uint8_t f = k->flags[cpu->pc];
        if (!(f & F_M_KNOWN) || mf != ((f & F_M_ONE) ? 1u : 0u)) return Act::Stop;
        return Act::Plain;
      }
      case KV_POLICY_KERNEL_SITE:
        if (used || cpu->pc != run->start_pc) return Act::Stop;
        return Act::Plain;
      case KV_POLICY_INDEX_GUARD: {
        const uint32_t r = p.reg == KV_REG_X ? x : p.reg == KV_REG_Y ? y : a;
        if (r < p.lo || r > p.hi || (r & p.clear_bits)) return Act::Stop;
        return Act::Plain;
      }
      case KV_POLICY_NATIVE: {
        if (!o.kind) return Act::General;  // the general path does the site whole
        if (!p.native) return Act::Plain;
        store();
        const uint32_t r = p.native(world, cpu, wram, rom, rom_size, budget - used, single);
        load();
        if (r == KV_SITE_STOP) return Act::Stop;
        if (!r) return Act::Plain;
        used += r;
        settled = settle();
        if (single) return Act::Stop;
        return Act::Next;
      }
      case KV_POLICY_STAGE_OFFER: {
        if (!o.kind) return Act::General;
        if (single || !acts || !p.stage) return Act::Plain;
        store();
        const uint32_t offer = budget - used;
        const uint32_t r = p.stage(world, cpu, wram, offer);
        assert(r <= offer && "a native stage spent more than the budget it was offered");
        load();
        if (!r) return Act::Plain;
        used = r > UINT32_MAX - used ? UINT32_MAX : used + r;
        if (p.end_after || r >= offer) return Act::Stop;
        settled = settle();
        return Act::Next;
      }
      case KV_POLICY_HOOK_SUBROUTINE: {
        if (!acts) {
          if (!o.kind) return Act::General;
          return Act::Plain;
        }
        if (budget - used < 6) return Act::Stop;
        // The hook's work is free; the subroutine's return is the site's instruction.
        const uint32_t here = cpu->pc;
        store();
        KvWorldGuestStepPrepared(world, cpu, wram);
        load();
        if (cpu->k != d->bank) return Act::Stop;
        if (cpu->pc == here || sp + 2 > 0x1FFF) {
          run->hook_site = uint16_t(here);
          return Act::HookDone;
        }
        cpu->pc = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
        sp += 2;
        used += 6;
        cpu->cyclesUsed = 6;
        settled = settle();
        if (single) return Act::Stop;
        return Act::Next;
      }
      default:
        return Act::General;  // redirects and the other hooks need the engine's bus
    }
  };

  // ---- 1.3 set-up of the threaded run: the data bank, the bus, the budget -------------------
  // The threaded run needs the data bank its absolute operands were placed for at bind: the
  // routine's own bank, or for a kernel that runs with any, one that shows low work RAM
  // below $2000 ($7E, or a system bank). `romb` is the routine's bank in the image, when it
  // lies there whole.
  const bool threaded = d->db_any ? cpu->db == 0x7E || !(cpu->db & 0x40) : cpu->db == d->bank;
  // The caller's bus, for the multiplier and divider.
  void *const bus_user = run->bus_user;
  const Interp816Read bus_read = run->bus_read;
  const Interp816Write bus_write = run->bus_write;
  const uint32_t bank_k = uint32_t(d->bank) << 16;
  const uint8_t *const romb = !(d->bank & 0x40) && (d->bank & 0x3F) * 0x8000u + 0x8000 <= rom_size
                                  ? rom + (d->bank & 0x3F) * 0x8000u
                                  : nullptr;
  uint32_t mv, xc, e;
  const uint8_t *rp;
  uint8_t *wp;
  // The threaded run counts down `left` from `cap`, the budget it has, which is the rest of
  // the run's (in single mode, or after the general loop's policy, the first site's most
  // cycles: less than any site's after one instruction) from `used0`, the cycles before it.
  uint32_t left = 0, cap = 0, used0 = 0;
  // ---- 1.4 the top: a site's guards and policy, a translated stretch ------------------------
  for (;;) {
    if (used >= budget) break;
    const uint32_t at = site[cpu->pc];
    if (!at) break;
    const KvKernelOp *op = &ops[at];
    const KvKernelOp &first = *op;
    // The general loop's per-dispatch guards (e stays 0: nothing here sets it).
    if (!settled) {
      if (cpu->d || sp < sp_min || sp > sp_max) break;
      if (cpu->xf && first.opcode != 0xC2) break;
    }
    if (first.need_m != 2 && mf != first.need_m) break;
    if (first.policy && !policy_done) {
      const Act act = policy_step(first);
      if (act == Act::Next) continue;
      if (act == Act::Stop) break;
      if (act == Act::General || act == Act::HookDone) {
        exit = act == Act::General ? KvPredecodedExit::General : KvPredecodedExit::HookDone;
        break;
      }
    }
    if (!first.kind) {
      exit = KvPredecodedExit::General;
      break;
    }
    // The threaded run: while the budget covers this site, its handler performs it and,
    // while the budget covers the next one's most cycles too, jumps straight to the next
    // site's handler for its width (the one back to the top here where the site has a
    // policy or wants the other width). A handler that meets an operand outside plain
    // memory leaves the site, untouched, to the long way below.
    // A translated stretch from here, when its most cycles fit what is left (else the
    // threaded run takes its records one by one, as without it). Code that performed
    // nothing (it met what it leaves to the engine at once) leaves the site to the run.
    // The code is made for 16-bit index registers and D at most its bound: a REP let through
    // above with x set, or a D a TCD or PLD of the threaded run moved past it, is the
    // threaded run's.
    if (code && threaded && !single && !policy_done && !cpu->xf) {
      const KvKernelEntry &je = code->entry[at];
      const uint32_t room = budget - used;
      if (je.body && !je.call && je.m == mf && room >= je.most && cpu->dp <= d->d_max) {
        KvJitState st;
        kv_jit_state_begin(st, code, cpu, run, wram, je.body, a, x, y, c, nz, mf, sp, room);
        const uint32_t after = kv_jit_enter(code, je, st, d);
        ++g_kv_translated_entries;
#ifdef KV_XLATE_EXIT_STATS
        kv_xlate_exit_note(cpu->pc, st.pc, room - after, ops[site[st.pc & 0xFFFF]].kind);
#endif
        if (after != room || st.end) {
          a = st.a, x = st.x, y = st.y, c = st.c, nz = st.nz, mf = st.mf, sp = st.sp;
          cpu->v = uint8_t(st.v);
          cpu->pc = uint16_t(st.pc);
          cpu->cyclesUsed = uint8_t(st.last);
          used += room - after;
          settled = settle();
          if (st.end == 1) break;
          if (st.end & 2) {  // a world hook ended it at its site
            run->hook_site = uint16_t(st.end >> 8);
            exit = KvPredecodedExit::HookDone;
            break;
          }
          continue;
        }
      }
    }
    if (threaded && budget - used >= first.max) {
      used0 = used;
      cap = single || policy_done ? first.max : budget - used;
      left = cap;
      goto *kFast[op->fast][mf];
    chain_dispatch:
      __attribute__((unused));  // reached only from unoptimised builds' handlers
      goto *op->go[mf];

  // ---- 1.5 the handlers' steps: chain, fetches, stores, operations --------------------------
// Optimised builds jump to the next handler from the end of each one; unoptimised ones
// through the one jump above, which keeps their compile time that of an ordinary switch.
// A handler whose body is for one width and leaves it as it is passes that width (0: 16-bit,
// 1: 8-bit) as W, which spares the read of `mf`.
#if defined(__OPTIMIZE__)
#define KV_CHAIN() goto *op->go[mf]
#define KV_CHAIN_W(W) goto *op->go[W]
#else
#define KV_CHAIN() goto chain_dispatch
#define KV_CHAIN_W(W) goto chain_dispatch
#endif

#define KV_LOAD(N) ((N) == 1 ? uint32_t(rp[0]) : uint32_t(kvle::get16(rp)))
// The end of a handler: its instruction's cycles, then on to record NEXT while the budget
// covers NEXT's most cycles.
#define KV_GO_W(COST, NEXT, W)               \
  do {                                       \
    const uint32_t cost_ = (COST);           \
    left -= cost_;                           \
    cpu->cyclesUsed = uint8_t(cost_);        \
    op = (NEXT);                             \
    if (left >= kChainRoom) KV_CHAIN_W(W);   \
    goto fast_done;                          \
  } while (0)
#define KV_GO(COST, NEXT) KV_GO_W(COST, NEXT, mf)
// The same, where LEAVE (worked out after the instruction) sends the run back to its top.
#define KV_GO_UNLESS(COST, NEXT, LEAVE)      \
  do {                                       \
    const uint32_t cost_ = (COST);           \
    left -= cost_;                           \
    cpu->cyclesUsed = uint8_t(cost_);        \
    op = (NEXT);                             \
    if (LEAVE) {                             \
      settled = false;                       \
      goto fast_done;                        \
    }                                        \
    if (left >= kChainRoom) KV_CHAIN();      \
    goto fast_done;                          \
  } while (0)
// After an instruction that moves S: outside the window the run goes back to its top,
// which ends it.
#define KV_GO_S(COST, NEXT) KV_GO_UNLESS(COST, NEXT, sp < sp_min || sp > sp_max)
// After an instruction that changes P: where d or x is set (REP runs with x set) the run
// goes back to its top.
#define KV_GO_P(COST, NEXT) KV_GO_UNLESS(COST, NEXT, cpu->d || cpu->xf)
#define KV_NEXT(COST) KV_GO(COST, op->succ)
#define KV_NEXT8(COST) KV_GO_W(COST, op->succ, 1)
#define KV_NEXT16(COST) KV_GO_W(COST, op->succ, 0)
// Operand fetches: `mv` the value, `xc` the form's extra cycle.
#define KV_FETCH_IMM(N) mv = op->operand; xc = 0;
#define KV_FETCH_DP(N)                                  \
  e = (cpu->dp + op->operand) & 0xFFFF;                      \
  if (e + (N) > 0x2000) goto fast_generic;              \
  rp = wram + e;                                        \
  mv = KV_LOAD(N);                                      \
  xc = (cpu->dp & 0xFF) != 0;
#define KV_FETCH_AW(N) rp = wram + op->operand; mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_AR(N) rp = romb + (op->operand - 0x8000); mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_LW(N) rp = wram + (op->operand - 0x7E0000); mv = KV_LOAD(N); xc = 0;
#define KV_FETCH_LR(N) \
  rp = rom + ((op->operand >> 16) & 0x3F) * 0x8000 + (op->operand & 0x7FFF); mv = KV_LOAD(N); xc = 0;
// The base (16 bits) lies in low work RAM or, from $8000, in the routine's bank of the
// image (the bind saw to both); the index cycle where the high byte changes.
#define KV_FETCH_INDEXED(N, R)                   \
  e = op->operand + (R);                         \
  xc = ((e ^ op->operand) >> 8) != 0;            \
  if (op->operand >= 0x8000) {                   \
    if (e + (N) > 0x10000) goto fast_generic;    \
    rp = romb + (e - 0x8000);                    \
  } else {                                       \
    if (e + (N) > 0x2000) goto fast_generic;     \
    rp = wram + e;                               \
  }                                              \
  mv = KV_LOAD(N);
#define KV_FETCH_AX(N) KV_FETCH_INDEXED(N, x)
#define KV_FETCH_AY(N) KV_FETCH_INDEXED(N, y)
// Store addresses: `wp` the bytes, `xc` the form's extra cycle.
#define KV_WADDR_DP(N)                     \
  e = (cpu->dp + op->operand) & 0xFFFF;         \
  if (e + (N) > 0x2000) goto fast_generic; \
  wp = wram + e;                           \
  xc = (cpu->dp & 0xFF) != 0;
#define KV_WADDR_AW(N) wp = wram + op->operand; xc = 0;
#define KV_WADDR_LW(N) wp = wram + (op->operand - 0x7E0000); xc = 0;
#define KV_WADDR_INDEXED(N, R)                   \
  e = op->operand + (R);                         \
  if (e + (N) > 0x2000) goto fast_generic;       \
  wp = wram + e;                                 \
  xc = 1;
#define KV_WADDR_AX(N) KV_WADDR_INDEXED(N, x)
#define KV_WADDR_AY(N) KV_WADDR_INDEXED(N, y)
// The accumulator operations at each width (the operand `v` at that width).
#define KV_NZ8(r) nz = uint32_t(r) << 24
#define KV_NZ16(r) nz = uint32_t(r) << 16
#define KV_LDA_8(val_) a = (a & 0xFF00) | (val_); KV_NZ8(val_);
#define KV_LDA_16(val_) a = (val_); KV_NZ16(val_);
#define KV_ORA_8(val_) a = a | (val_); KV_NZ8(a);
#define KV_ORA_16(val_) a = a | (val_); KV_NZ16(a);
#define KV_AND_8(val_) a = a & ((val_) | 0xFF00); KV_NZ8(a);
#define KV_AND_16(val_) a = a & (val_); KV_NZ16(a);
#define KV_EOR_8(val_) a = a ^ (val_); KV_NZ8(a);
#define KV_EOR_16(val_) a = a ^ (val_); KV_NZ16(a);
#define KV_ADD_8(val_)                                 \
  {                                                 \
    const uint32_t aa_ = a & 0xFF, r_ = aa_ + (val_) + c; \
    cpu->v = ((~(aa_ ^ (val_)) & ((val_) ^ r_)) >> 7) & 1;     \
    c = r_ > 0xFF;                                  \
    a = (a & 0xFF00) | (r_ & 0xFF);                 \
    KV_NZ8(r_);                                     \
  }
#define KV_ADD_16(val_)                                \
  {                                                 \
    const uint32_t r_ = a + (val_) + c;                \
    cpu->v = ((~(a ^ (val_)) & ((val_) ^ r_)) >> 15) & 1;      \
    c = r_ > 0xFFFF;                                \
    a = r_ & 0xFFFF;                                \
    KV_NZ16(r_);                                    \
  }
#define KV_ADC_8(val_) KV_ADD_8(val_)
#define KV_ADC_16(val_) KV_ADD_16(val_)
#define KV_SBC_8(val_) mv ^= 0xFF; KV_ADD_8(mv)
#define KV_SBC_16(val_) mv ^= 0xFFFF; KV_ADD_16(mv)
#define KV_CMP_8(val_)                           \
  {                                           \
    const uint32_t r_ = (a - (val_)) & 0xFF;     \
    c = (a & 0xFF) >= (val_);                    \
    KV_NZ8(r_);                               \
  }
#define KV_CMP_16(val_)                          \
  {                                           \
    const uint32_t r_ = (a - (val_)) & 0xFFFF;   \
    c = a >= (val_);                             \
    KV_NZ16(r_);                              \
  }
  // ---- 1.6 handlers: the accumulator on memory, the multiplier and divider ------------------
#define KV_ALU_FORM(OP, FORM)                     \
  L_##OP##_##FORM##_8:                            \
  KV_FETCH_##FORM(1) KV_##OP##_8(mv)              \
  KV_NEXT8(op->base + xc);                        \
  L_##OP##_##FORM##_16:                           \
  KV_FETCH_##FORM(2) KV_##OP##_16(mv)             \
  KV_NEXT16(op->base + 1 + xc);
#define KV_ALU(OP)                                                                                   \
  KV_ALU_FORM(OP, IMM) KV_ALU_FORM(OP, DP) KV_ALU_FORM(OP, AW) KV_ALU_FORM(OP, AR) KV_ALU_FORM(OP, LW) \
  KV_ALU_FORM(OP, LR) KV_ALU_FORM(OP, AX) KV_ALU_FORM(OP, AY)
      KV_ALU(LDA)
      KV_ALU(ORA)
      KV_ALU(AND)
      KV_ALU(EOR)
      KV_ALU(ADC)
      KV_ALU(SBC)
      KV_ALU(CMP)

#define KV_STORE_FORM(OP, FORM, VALUE)                         \
  L_##OP##_##FORM##_8:                                         \
  KV_WADDR_##FORM(1) wp[0] = uint8_t(VALUE);                   \
  KV_NEXT8(op->base + xc);                                     \
  L_##OP##_##FORM##_16:                                        \
  KV_WADDR_##FORM(2) kvle::put16(wp, uint16_t(VALUE));         \
  KV_NEXT16(op->base + 1 + xc);
      KV_STORE_FORM(STA, DP, a)

    // The multiplier and divider, 8-bit: the byte through the caller's bus, with the site
    // as the current instruction (as the executor has it); 16-bit is the long way's.
    L_LDA_LH_8:
      if (!bus_read) goto fast_generic;
      g_interp816_cur_pc = bank_k | op->pc;
      mv = bus_read(bus_user, op->operand);
      KV_LDA_8(mv)
      KV_NEXT8(op->base);
    L_STA_LH_8:
      if (!bus_write) goto fast_generic;
      g_interp816_cur_pc = bank_k | op->pc;
      bus_write(bus_user, op->operand, uint8_t(a));
      KV_NEXT8(op->base);
    L_LDA_LH_16:
    L_STA_LH_16:
      goto fast_generic;
      KV_STORE_FORM(STA, AW, a)
      KV_STORE_FORM(STA, LW, a)
      KV_STORE_FORM(STA, AX, a)
      KV_STORE_FORM(STA, AY, a)
      KV_STORE_FORM(STZ, DP, 0)
      KV_STORE_FORM(STZ, AW, 0)
      KV_STORE_FORM(STZ, AX, 0)

  // ---- 1.7 handlers: the index registers, the steps of memory -------------------------------
// The index registers are 16-bit inside a run.
#define KV_INDEX_FORM(OP, FORM, BODY)  \
  L_##OP##_##FORM##_8:                 \
  L_##OP##_##FORM##_16:                \
  KV_FETCH_##FORM(2) BODY;             \
  KV_NEXT(op->base + 1 + xc);
#define KV_CPI(R)                               \
  {                                             \
    const uint32_t r_ = ((R) - mv) & 0xFFFF;    \
    c = (R) >= mv;                              \
    KV_NZ16(r_);                                \
  }
      KV_INDEX_FORM(LDX, IMM, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDX, DP, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDX, AW, x = mv; KV_NZ16(x))
      KV_INDEX_FORM(LDY, IMM, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(LDY, DP, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(LDY, AW, y = mv; KV_NZ16(y))
      KV_INDEX_FORM(CPX, IMM, KV_CPI(x))
      KV_INDEX_FORM(CPX, DP, KV_CPI(x))
      KV_INDEX_FORM(CPX, AW, KV_CPI(x))
      KV_INDEX_FORM(CPY, IMM, KV_CPI(y))
      KV_INDEX_FORM(CPY, DP, KV_CPI(y))
      KV_INDEX_FORM(CPY, AW, KV_CPI(y))
#define KV_INDEX_STORE(OP, FORM, R)       \
  L_##OP##_##FORM##_8:                    \
  L_##OP##_##FORM##_16:                   \
  KV_WADDR_##FORM(2) kvle::put16(wp, uint16_t(R)); \
  KV_NEXT(op->base + 1 + xc);
      KV_INDEX_STORE(STX, DP, x)
      KV_INDEX_STORE(STX, AW, x)
      KV_INDEX_STORE(STY, DP, y)
      KV_INDEX_STORE(STY, AW, y)

#define KV_STEP_FORM(OP, FORM, DELTA)                               \
  L_##OP##_##FORM##_8:                                              \
  KV_WADDR_##FORM(1) mv = (wp[0] + (DELTA)) & 0xFF;                 \
  wp[0] = uint8_t(mv);                                              \
  KV_NZ8(mv);                                                       \
  KV_NEXT8(op->base + xc);                                          \
  L_##OP##_##FORM##_16:                                             \
  KV_WADDR_##FORM(2) mv = (kvle::get16(wp) + (DELTA)) & 0xFFFF;     \
  kvle::put16(wp, uint16_t(mv));                                    \
  KV_NZ16(mv);                                                      \
  KV_NEXT16(op->base + 2 + xc);
      KV_STEP_FORM(INC, DP, 1u)
      KV_STEP_FORM(INC, AW, 1u)
      KV_STEP_FORM(DEC, DP, 0xFFFFu)
      KV_STEP_FORM(DEC, AW, 0xFFFFu)

  // ---- 1.8 handlers: registers and flags ----------------------------------------------------
// Registers and flags: one body for both widths, or one each.
#define KV_REG(OP, BODY)  \
  L_##OP##_8:             \
  L_##OP##_16:            \
  BODY;                   \
  KV_NEXT(op->base);
#define KV_REG2(OP, BODY8, BODY16) \
  L_##OP##_8:                      \
  BODY8;                           \
  KV_NEXT8(op->base);              \
  L_##OP##_16:                     \
  BODY16;                          \
  KV_NEXT16(op->base);
      KV_REG(CLC, c = 0)
      KV_REG(SEC, c = 1)
      KV_REG(NOP, (void)0)
      KV_REG(INX, x = (x + 1) & 0xFFFF; KV_NZ16(x))
      KV_REG(INY, y = (y + 1) & 0xFFFF; KV_NZ16(y))
      KV_REG(DEX, x = (x - 1) & 0xFFFF; KV_NZ16(x))
      KV_REG(DEY, y = (y - 1) & 0xFFFF; KV_NZ16(y))
      KV_REG(TAX, x = a; KV_NZ16(x))
      KV_REG(TAY, y = a; KV_NZ16(y))
      KV_REG(TXY, y = x; KV_NZ16(y))
      KV_REG(TYX, x = y; KV_NZ16(x))
      KV_REG(XBA, a = ((a >> 8) | (a << 8)) & 0xFFFF; KV_NZ8(a))
      KV_REG2(TXA, a = (a & 0xFF00) | (x & 0xFF); KV_NZ8(a), a = x; KV_NZ16(a))
      KV_REG2(TYA, a = (a & 0xFF00) | (y & 0xFF); KV_NZ8(a), a = y; KV_NZ16(a))
      KV_REG2(INC_A, a = (a & 0xFF00) | ((a + 1) & 0xFF); KV_NZ8(a), a = (a + 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(DEC_A, a = (a & 0xFF00) | ((a - 1) & 0xFF); KV_NZ8(a), a = (a - 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(ASL_A, c = (a >> 7) & 1; a = (a & 0xFF00) | ((a << 1) & 0xFF); KV_NZ8(a),
              c = (a >> 15) & 1; a = (a << 1) & 0xFFFF; KV_NZ16(a))
      KV_REG2(LSR_A, c = a & 1; a = (a & 0xFF00) | ((a & 0xFF) >> 1); KV_NZ8(a),
              c = a & 1; a = a >> 1; KV_NZ16(a))

  // ---- 1.9 handlers: flow, the stack, P -----------------------------------------------------
// Flow: a taken branch costs one more.
#define KV_BRANCH(OP, TAKEN)                                           \
  L_##OP##_8:                                                          \
  L_##OP##_16:                                                         \
  e = (TAKEN);                                                         \
  KV_GO(op->base + e, e ? op->target : op->succ);
      KV_BRANCH(BPL, !n_of(nz))
      KV_BRANCH(BMI, n_of(nz))
      KV_BRANCH(BVC, !cpu->v)
      KV_BRANCH(BVS, cpu->v)
      KV_BRANCH(BCC, !c)
      KV_BRANCH(BCS, c)
      KV_BRANCH(BNE, !z_of(nz))
      KV_BRANCH(BEQ, z_of(nz))
    L_BRA_8:
    L_BRA_16:
    L_JMP_8:
    L_JMP_16:
      KV_GO(op->base, op->target);
    // The stack in low work RAM: JSR pushes its last byte's address.
    L_JSR_8:
    L_JSR_16:
      if (sp < 1 || sp > 0x1FFF) goto fast_generic;
      wram[sp] = uint8_t((op->next - 1) >> 8);
      wram[sp - 1] = uint8_t(op->next - 1);
      sp = (sp - 2) & 0xFFFF;
      KV_GO_S(op->base, op->target);
    L_RTS_8:
    L_RTS_16:
      if (sp + 2 > 0x1FFF) goto fast_generic;
      e = (kvle::get16(wram + sp + 1) + 1) & 0xFFFF;
      sp += 2;
      left -= op->base;
      cpu->cyclesUsed = op->base;
      if (!site[e] || sp < sp_min || sp > sp_max) {
        settled = settle();
        cpu->pc = e;
        goto fast_left;
      }
      op = &ops[site[e]];
      if (left >= kChainRoom) KV_CHAIN();
      goto fast_done;
#define KV_PUSH16(OP, R)                             \
  L_##OP##_16:                                       \
  if (sp < 1 || sp > 0x1FFF) goto fast_generic;      \
  wram[sp] = uint8_t((R) >> 8);                      \
  wram[sp - 1] = uint8_t(R);                         \
  sp = (sp - 2) & 0xFFFF;                            \
  KV_GO_S(op->base + 1, op->succ);
#define KV_PULL16(OP, R)                             \
  L_##OP##_16:                                       \
  if (sp + 2 > 0x1FFF) goto fast_generic;            \
  R = kvle::get16(wram + sp + 1);                    \
  sp += 2;                                           \
  KV_NZ16(R);                                        \
  KV_GO_S(op->base + 1, op->succ);
    L_PHX_8:
      KV_PUSH16(PHX, x)
    L_PHY_8:
      KV_PUSH16(PHY, y)
      KV_PUSH16(PHA, a)
    L_PHA_8:
      if (sp > 0x1FFF) goto fast_generic;
      wram[sp] = uint8_t(a);
      sp = (sp - 1) & 0xFFFF;
      KV_GO_S(op->base, op->succ);
    L_PLX_8:
      KV_PULL16(PLX, x)
    L_PLY_8:
      KV_PULL16(PLY, y)
      KV_PULL16(PLA, a)
    L_PLA_8:
      if (sp + 1 > 0x1FFF) goto fast_generic;
      sp += 1;
      a = (a & 0xFF00) | wram[sp];
      KV_NZ8(a);
      KV_GO_S(op->base, op->succ);

    // P: the accumulator width alone (the common case), or every flag of the mask.
    L_REP_M_8:
    L_REP_M_16:
      mf = 0;
      KV_GO_P(op->base, op->succ);
    L_SEP_M_8:
    L_SEP_M_16:
      mf = 1;
      KV_GO_P(op->base, op->succ);
    L_REP_8:
    L_REP_16:
      unpack(pack() & ~op->operand);
      KV_GO_P(op->base, op->succ);
    L_SEP_8:
    L_SEP_16:
      unpack(pack() | op->operand);
      KV_GO_P(op->base, op->succ);

  // ---- 1.10 handlers: the policies in the threaded run --------------------------------------
    // A site's policy in the threaded run, as the top does it. The native routine gets the
    // record in step (the hot registers written back, read again after), then the
    // instruction when it declines, or the site it went on to.
    L_POL_NATIVE_8:
    L_POL_NATIVE_16: {
      // Reached by a chain only, where the run's budget is all of `cap`: `left` is the rest.
      assert(cap == budget - used0);
      cpu->pc = op->pc;
      const KvKernelPolicy &p = *op->policy_of;
      store();
      e = p.native(world, cpu, wram, rom, rom_size, left, false);
      load();
      if (e == KV_SITE_STOP) {
        used = used0 + (cap - left);
        goto fast_stop;
      }
      if (!e) goto *kFast[op->fast][mf];
      settled = settle();
      if (e >= left) {  // the budget is spent (a routine that reports more ends the run too)
        used0 += e - left;
        left = 0;
        goto fast_left;
      }
      left -= e;
      if (!settled || !site[cpu->pc]) goto fast_left;
      op = &ops[site[cpu->pc]];
      if (left >= kChainRoom) KV_CHAIN();
      goto fast_left;
    }
    // A table read its native would perform plainly: the instruction's own handler, where
    // Y and the operand's last byte keep to the native's conditions (else the native).
    L_POL_PLAIN_READ_8:
    L_POL_PLAIN_READ_16:
      if (y > op->policy_of->hi || op->operand + y + 2 > 0x10000) goto L_POL_NATIVE_16;
      goto *kFast[op->fast][mf];
    L_POL_GUARD_8:
    L_POL_GUARD_16: {
      const KvKernelPolicy &p = *op->policy_of;
      e = p.reg == KV_REG_X ? x : p.reg == KV_REG_Y ? y : a;
      if (e < p.lo || e > p.hi || (e & p.clear_bits)) {
        cpu->pc = op->pc;
        used = used0 + (cap - left);
        goto fast_stop;
      }
      goto *kFast[op->fast][mf];
    }

  // ---- 1.11 handlers: a compare fused with its branch ---------------------------------------
    // A compare and the branch after it: the branch follows when the budget covers it.
#define KV_FUSED_TAIL(COST, TAKEN, W)                \
  {                                                  \
    const uint32_t first_ = (COST);                  \
    left -= first_;                                  \
    op = op->succ;                                   \
    if (left < kChainRoom) {                         \
      cpu->cyclesUsed = uint8_t(first_);             \
      goto fast_done;                                \
    }                                                \
    e = (TAKEN);                                     \
    const uint32_t second_ = op->base + e;           \
    left -= second_;                                 \
    cpu->cyclesUsed = uint8_t(second_);              \
    op = e ? op->target : op->succ;                  \
    if (left >= kChainRoom) KV_CHAIN_W(W);           \
    goto fast_done;                                  \
  }
#define KV_FUSED_CMP(FORM, BR, TAKEN)                        \
  L_CMP_##FORM##_##BR##_8:                                   \
  KV_FETCH_##FORM(1) KV_CMP_8(mv)                            \
  KV_FUSED_TAIL(op->base + xc, TAKEN, 1)                     \
  L_CMP_##FORM##_##BR##_16:                                  \
  KV_FETCH_##FORM(2) KV_CMP_16(mv)                           \
  KV_FUSED_TAIL(op->base + 1 + xc, TAKEN, 0)
#define KV_FUSED_CPI(OP, R, FORM, BR, TAKEN)                 \
  L_##OP##_##FORM##_##BR##_8:                                \
  L_##OP##_##FORM##_##BR##_16:                               \
  KV_FETCH_##FORM(2) KV_CPI(R)                               \
  KV_FUSED_TAIL(op->base + 1 + xc, TAKEN, mf)
#define KV_FUSED_FORMS(FORM, BR, TAKEN) \
  KV_FUSED_CMP(FORM, BR, TAKEN) KV_FUSED_CPI(CPX, x, FORM, BR, TAKEN) KV_FUSED_CPI(CPY, y, FORM, BR, TAKEN)
#define KV_FUSED_ALL(BR, TAKEN)                                                                  \
  KV_FUSED_FORMS(IMM, BR, TAKEN) KV_FUSED_FORMS(DP, BR, TAKEN) KV_FUSED_FORMS(AW, BR, TAKEN) \
  KV_FUSED_CMP(AX, BR, TAKEN) KV_FUSED_CMP(AY, BR, TAKEN)
      KV_FUSED_ALL(BEQ, z_of(nz))
      KV_FUSED_ALL(BNE, !z_of(nz))
      KV_FUSED_ALL(BCC, !c)
      KV_FUSED_ALL(BCS, c)

  // ---- 1.12 exits: back to the top, the long way, the end -----------------------------------
    // Back to the top for the site of record `op` (a handler has performed the one before),
    // or at PC.
    fast_done:
      cpu->pc = op->pc;
    fast_left:
      used = used0 + (cap - left);
      if (single || policy_done) break;
      continue;
    fast_stop:
      break;
    fast_generic:
      // The long way for the site of record `op`, not performed.
      cpu->pc = op->pc;
      used = used0 + (cap - left);
      if (used >= budget) break;
    }

    Regs r{a, x, y, sp, c, nz, mf};
    uint32_t cost = 0, next = 0;
    const Long way = long_way(*op, r, cpu, wram, rom, rom_size, db, budget - used, &cost, &next);
    if (way == Long::General) {
      exit = KvPredecodedExit::General;
      break;
    }
    if (way == Long::Stop) break;
    a = r.a, x = r.x, y = r.y, sp = r.sp, c = r.c, nz = r.nz, mf = r.mf;
    cpu->pc = next;
    used += cost;
    cpu->cyclesUsed = uint8_t(cost);
    if (op->retest) settled = settle();
    if (single || policy_done) break;
    continue;
  }
  store();
  *spent = used;
  return exit;
}
