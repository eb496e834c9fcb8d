// The translator's long accesses through the guest window: a native long access performed by
// the code through its window site (in line where the window is the common case, else by a
// call), and a redirected one, whose window the code resolves for the world it runs on; and
// the code the accesses keep out of their straight line.
//
// Index:
//   resolve_redirect          a redirected site's window resolved for the run's world
//   Bodies::window_access     a native long access through its window site
//   Bodies::window_inline     the common case of a window access, in line
//   Bodies::redirect_access   a redirected long access, where its window maps its bytes
//   Bodies::flush_later       the code kept out of the straight line, after the stretches
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// A redirected site's window resolved for the world the code runs on, so that the code opens
// it itself from the next time on.
void resolve_redirect(KvWorld *world, KvWorldGuestSite *site) {
  if (world) KvWorldGuestSitesResolve(site, 1, world);
}

// A native long access at record j (nothing pending) performed here through its window
// site, as the native performs it: 6 - m cycles, the load's N and Z; then on as after any
// record. Too little left, or a site the window opens the general way: the native.
void Bodies::window_access(uint32_t j, Where &w) {
  const KvKernelOp &o = t_.k->ops[j];
  KvWorldGuestSite *site = t_.window[j];
  const uint8_t m = t_.m[j];
  const uint32_t cost = 6 - m;
  const bool loads = site->plan.opcode == 0xAF || site->plan.opcode == 0xBF;
  const Where at_site = w;
  // The native's way, the rare one, after the stretches where that changes nothing the
  // emitter learns of this stretch (its reads as it arrives: all of them already), so that
  // the access goes straight on into the stretch after it.
  const bool native_later = e_.whole_read && e_.nz_read;
  Label native = a_.newLabel(), call = a_.newLabel(), performed = a_.newLabel();
  a_.cmp(rLeft, cost);
  a_.jb(native);
  // The call where the window is not opened in line: after the stretches where the common
  // case falls straight on to `performed` (`jumps` back there), else in line, on into it.
  auto called = [this, site, loads, m, native, performed, call](bool jumps) {
    a_.bind(call);
    call_with_site(site,
                   loads ? uint64_t(uintptr_t(&KvWorldGuestSiteLoad)) : uint64_t(uintptr_t(&KvWorldGuestSiteStore)),
                   [&] {
                     a_.mov(x86::edx, rX);
                     if (loads) {
                       a_.mov(x86::ecx, uint32_t(m));
                     } else {
                       a_.mov(x86::ecx, rA);
                       a_.mov(x86::r8d, uint32_t(m));
                     }
                   });
    if (loads) {
      a_.cmp(x86::eax, kKvWorldGuestSiteSlow);
      a_.je(native);
      if (m) a_.mov(x86::r14b, x86::al);
      else a_.mov(rA, x86::eax);
    } else {
      a_.test(x86::eax, x86::eax);
      a_.jnz(native);
    }
    if (jumps) a_.jmp(performed);
  };
  if (window_inline(site, m, loads, call, Label(), true)) later([called] { called(true); });
  else called(false);
  if (loads) w.nz = m ? Nz::A8 : Nz::A16;
  a_.bind(performed);
  count(1);
  Last mine;
  mine.whole = false;
  mine.base = cost;
  w.cycles += cost;
  w.last = mine;
  w.m = m;
  if (const uint32_t next_j = t_.follows(j, o.succ)) into(next_j, w, 0, native_later);
  else a_.jmp(e_.leave(o.next, w));
  auto by_native = [this, j, at_site, native] {
    a_.bind(native);
    Where called_out = at_site;
    call_out(j, called_out);
  };
  if (native_later) later(by_native);
  else by_native();
  w = Where{};
}

// The common case of a window access in line, with only rax, rcx and rdx to spare, falling
// straight on after it (true; false: nothing emitted, the general window's form, which the
// call decides): the site resolved for this world at its size and the world active (tested
// once for the entry, as KvJitState::windows), a map site or a field site (known at bind: a
// site's form is the same on every world) whose index is the index itself or rebuilt around
// the field index or a block index. Anything else goes to `call` (KvWorldGuestSiteLoad/Store),
// as does a map store that changes a byte (the tile chunks are marked there) unless `marks`:
// then the code stores it itself, into a world no reader tracks in line, into the tracked one
// through KvWorldGuestTileStore, which marks the chunks. `outside`, where given, is where a
// window that maps no bytes goes (else a load reads 0 and a store is dropped). The rare ways
// are emitted later, after the stretches.
bool Bodies::window_inline(KvWorldGuestSite *site, uint8_t m, bool loads, Label call, Label outside, bool marks) {
  const KvWorldGuestPlan &plan = site->plan;
  const uint8_t form = KvWorldGuestSiteOwnForm(site);
  if (form != KV_SITE_MAP && form != KV_SITE_FIELD) return false;
  const bool map = form == KV_SITE_MAP;
  const bool indexed = (plan.opcode & 0x1F) == 0x1F;
  const uint32_t length = 2 - m;
  const x86::Gp world = x86::rcx, at = x86::rdx;
  const Label done = a_.newLabel();
  // The run's world (never null: a run without one is not entered).
  a_.mov(world, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, windows)), 0);
  a_.je(call);
  if (!map) a_.mov(at, uint64_t(uintptr_t(site)));  // its cursor is read next
  // rax: the index rebuilt around its cursor (the part of the offset that is not `add`).
  auto around = [this, indexed]() {  // rax holds the cursor (64 bits); rdx is free again after
    if (indexed) a_.mov(x86::edx, rX);
    else a_.xor_(x86::edx, x86::edx);
    a_.sub(x86::edx, x86::eax);
    a_.movsx(x86::rdx, x86::dx);
    a_.add(x86::rax, x86::rdx);
  };
  Label offset = a_.newLabel();
  if (map) {
    if (indexed) {
      // The cursor sign-extended: kKvWorldNoCursor is -1, as the window takes it. A cursor at
      // or above 2^31 otherwise (none lies inside the tile array) maps no bytes either way:
      // taken as it stands it lies past the array's end, sign-extended below its start.
      static_assert(kKvWorldNoCursor == 0xFFFFFFFFu && sizeof(KvWorld::tile_cursor[0]) == 4);
      a_.movsxd(x86::rax, x86::dword_ptr(world, offsetof(KvWorld, tile_cursor)));
      around();
    } else {
      a_.xor_(x86::eax, x86::eax);
    }
  } else {
    const uint32_t e = KvWorldFields[plan.target].element_size;
    const Label none = a_.newLabel(), field_index = a_.newLabel(), others = a_.newLabel();
    static_assert(KV_AROUND_BLOCK4 == KV_AROUND_BLOCK2 + 1 && KV_AROUND_BLOCK8 == KV_AROUND_BLOCK2 + 2 &&
                      KV_AROUND_NONE < KV_AROUND_BLOCK2 && KV_AROUND_FIELD_INDEX < KV_AROUND_BLOCK2 &&
                      KV_AROUND_CELL_BITS < KV_AROUND_BLOCK2 &&
                      sizeof(KvWorld::block_index) == 3 * sizeof(uint32_t),
                  "the block cursors index the block indexes in their order, after the others");
    // The block cursors (the commonest) index the world's block indexes directly, in line; the
    // three cursors below them are told apart one by one, later.
    a_.movzx(x86::eax, x86::byte_ptr(at, offsetof(KvWorldGuestSite, cursor)));
    a_.cmp(x86::eax, KV_AROUND_BLOCK2);
    a_.jb(others);
    a_.cmp(x86::eax, KV_AROUND_BLOCK8);
    a_.ja(call);
    a_.mov(x86::eax, x86::dword_ptr(world, x86::rax, 2,
                                    int32_t(offsetof(KvWorld, block_index)) - 4 * int32_t(KV_AROUND_BLOCK2)));
    if (e != 1) a_.imul(x86::rax, x86::rax, int32_t(e));
    around();
    later([this, around, indexed, others, none, field_index, offset, call] {
      a_.bind(others);
      a_.cmp(x86::eax, KV_AROUND_NONE);
      a_.je(none);
      a_.cmp(x86::eax, KV_AROUND_FIELD_INDEX);
      a_.jne(call);  // the cell bits' cursor
      a_.bind(field_index);
      a_.mov(x86::eax, x86::dword_ptr(x86::rcx, offsetof(KvWorld, field_index)));
      around();
      a_.jmp(offset);
      a_.bind(none);
      if (indexed) a_.mov(x86::eax, rX);
      else a_.xor_(x86::eax, x86::eax);
      a_.jmp(offset);
    });
  }
  // rax: the byte offset (the site's constant part added); inside the array (else no bytes: a
  // load reads 0, a store is dropped): at least 0 and at most the site's reach, one unsigned
  // compare (an offset below 0 is above every reach). Both are the site's as resolved for
  // the world, kept beside it (kv_jit_windows).
  a_.bind(offset);
  KvJitWindowReach *reach = &t_.window_reach[site - t_.window_sites];
  assert((!reach->length || reach->length == length) && "a window site opened at two widths");
  reach->length = length;
  a_.mov(at, uint64_t(uintptr_t(reach)));
  a_.add(x86::rax, x86::qword_ptr(at, offsetof(KvJitWindowReach, add)));
  const bool refuses = outside.isValid();
  // Where no bytes are mapped: `outside`, else a load's zero (later), a store's nothing.
  const Label none = refuses ? outside : loads ? a_.newLabel() : done;
  a_.cmp(x86::rax, x86::qword_ptr(at, offsetof(KvJitWindowReach, last)));
  a_.ja(none);
  const size_t array = map ? offsetof(KvWorld, tiles)
                           : offsetof(KvWorld, fields) + size_t(plan.target) * kKvWorldFieldSlotBytes;
  x86::Mem bytes = x86::ptr(world, x86::rax, 0, int32_t(array));
  bytes.setSize(length);
  const x86::Gp acc = m ? x86::Gp(x86::r14b) : x86::Gp(x86::r14w);
  if (loads) {
    if (m) a_.mov(x86::r14b, bytes);
    else a_.movzx(rA, bytes);
    if (!refuses) {
      later([this, m, none, done] {
        a_.bind(none);
        if (m) a_.mov(x86::r14b, 0);
        else a_.xor_(rA, rA);
        a_.jmp(done);
      });
    }
    a_.bind(done);
    return true;
  }
  if (!map) {
    a_.mov(bytes, acc);
    a_.bind(done);
    return true;
  }
  // A map store that leaves its bytes as they are marks nothing; one that changes them is the
  // tile store's (the bytes at rax of the tile array) or the call's.
  a_.cmp(bytes, acc);
  if (!marks) {
    a_.jne(call);
    a_.bind(done);
    return true;
  }
  a_.je(done);
  // Only the tracked world keeps revisions of its tile chunks: a store into any other marks
  // nothing, so its bytes are stored here; the tracked world's go through the tile store.
  const Label tracked = a_.newLabel();
  a_.mov(x86::rdx, uint64_t(uintptr_t(KvWorldTrackedSlot())));
  a_.cmp(world, x86::qword_ptr(x86::rdx));
  a_.je(tracked);
  a_.mov(bytes, acc);
  later([this, tracked, m, done] {
    a_.bind(tracked);
    call_kept(uint64_t(uintptr_t(&KvWorldGuestTileStore)), [&] {
      a_.mov(x86::rdi, x86::rcx);
      a_.mov(x86::esi, x86::eax);
      a_.mov(x86::edx, rA);
      a_.mov(x86::ecx, uint32_t(m));
    });
    a_.jmp(done);
  });
  a_.bind(done);
  return true;
}

// A redirected long load or store at record j: its window opened here where it is of a
// resolved form and maps the access's bytes, as the engine's redirect opens it; a window
// without its bytes ends the run there, as do a site not resolved for this world (it is
// resolved on the way out, for the next time) and one the general window takes.
void Bodies::redirect_access(uint32_t j, const Where &before, Where &w) {
  const KvKernelOp &o = t_.k->ops[j];
  KvWorldGuestSite *site = t_.window[j];
  const bool loads = o.kind == K_LDA;
  const Label out = e_.leave(o.pc, before);
  const Label slow = a_.newLabel();
  auto resolve = [this, site, slow, out] {
    a_.bind(slow);
    call_with_site(site, uint64_t(uintptr_t(&resolve_redirect)), [] {});
    a_.jmp(out);
  };
  if (window_inline(site, t_.m[j], loads, slow, out)) later(resolve);
  else resolve();  // the general window's form: always out
  count(1);
  if (loads) w.nz = t_.m[j] ? Nz::A8 : Nz::A16;
}

// The code kept for later, emitted in the order it was kept; each piece ends in a jump, and
// no record follows one (the ways on from it jump).
void Bodies::flush_later() {
  next_ = 0;
  while (!later_.empty()) {
    std::vector<std::function<void()>> pieces;
    pieces.swap(later_);
    for (const std::function<void()> &piece : pieces) {
      piece();
#ifndef NDEBUG
      a_.ud2();  // no piece falls through
#endif
    }
  }
}

}  // namespace kv_translate_detail

#endif
