// The named page functions of blocks mode: one per page of banks $00 and $01 that holds hot
// sites, each a one-line call into the page engine. KV_PROGRAM_PAGES(X) expands X(bank, page)
// for every one of them, in bank and page order.
//
// Pages $01:BA-$01:CD have no hot-site rows in our data: they hold no site here, have no
// page function and a null slot, and their code runs by single steps (same guest results).
#pragma once

#include "snes/cpu.h"

struct KvProgramBlockFrame;

#define KV_PROGRAM_PAGES(X) \
  X(00, 80) X(00, 81) X(00, 82) X(00, 83) X(00, 84) X(00, 85) X(00, 86) X(00, 87) \
  X(00, 88) X(00, 89) X(00, 8a) X(00, 8b) X(00, 8c) X(00, 8d) X(00, 8e) X(00, 8f) \
  X(00, 90) X(00, 91) X(00, 92) X(00, 93) X(00, 94) X(00, 95) X(00, 96) X(00, 97) \
  X(00, 98) X(00, ab) X(00, ac) X(00, ad) X(00, ae) X(00, af) X(00, b0) X(00, b1) \
  X(00, b2) X(00, b3) X(00, b4) X(00, b5) X(00, b6) X(00, b7) X(00, b8) X(00, b9) \
  X(00, ba) X(00, bb) X(00, bc) X(00, bd) X(00, be) X(00, bf) X(00, c0) X(00, c1) \
  X(00, c2) X(00, c3) X(00, c4) X(00, c7) X(00, c8) X(00, c9) X(00, ca) X(00, cb) \
  X(00, cc) X(00, cd) X(00, ce) X(00, cf) X(00, d0) X(00, d1) X(00, d2) X(00, d3) \
  X(00, d4) X(00, d5) X(00, d6) X(00, d7) X(00, d8) X(00, d9) X(00, da) X(00, e9) \
  X(01, 88) X(01, 89) X(01, 8a) X(01, 8b) X(01, 8c) X(01, 8d) X(01, 8e) X(01, 8f) \
  X(01, 93) X(01, 94) X(01, 97) X(01, 9c) X(01, 9d) X(01, 9e) X(01, 9f) X(01, a0) \
  X(01, a1) X(01, a2) X(01, a3) X(01, a4) X(01, a5) X(01, a6) X(01, a7) X(01, a8) \
  X(01, a9) X(01, aa) X(01, ab) X(01, ac) X(01, ad) X(01, ae) X(01, af) X(01, b0) \
  X(01, b1) X(01, b2) X(01, b3) X(01, b4) X(01, b5) X(01, b6) X(01, b7) X(01, b8) \
  X(01, b9) X(01, ce) X(01, cf) X(01, d0) X(01, d6) X(01, d7) X(01, d8) X(01, d9) \
  X(01, da) X(01, db) X(01, dd) X(01, de) X(01, df) X(01, e0) X(01, e1) X(01, e2) \
  X(01, e3) X(01, e4) X(01, e5) X(01, e6) X(01, e7) X(01, e8) X(01, e9) X(01, ea) \
  X(01, eb) X(01, ec) X(01, ed) X(01, ee) X(01, ef) X(01, f0) X(01, f1) X(01, f2) \
  X(01, f3) X(01, f4) X(01, f5) X(01, f6) X(01, f7) X(01, f8) X(01, f9)

#define KV_PROGRAM_DECLARE_PAGE(b, p) void KvProgramPage##b##_##p(Interp816 *cpu, KvProgramBlockFrame *frame);
KV_PROGRAM_PAGES(KV_PROGRAM_DECLARE_PAGE)
#undef KV_PROGRAM_DECLARE_PAGE
