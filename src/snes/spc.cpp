// The SPC700: the cycle table, init, flags, reset and save, and the interpreter core over
// either bus.
//
// Index:
//   1. the cycle table of the 256 opcodes
//   2. init, the flag byte, reset and save
//   3. the interpreter core: operands, the ALU, the branches and bits, the opcode switch
//   4. the entries on the APU's bus and on a caller's (spc_runOpcode, spc_runOpcodeOnBus)
#include "snes/spc.h"

#include <cstdlib>
#include <cstring>

#include "snes/apu.h"

// ---- 1. the cycle table -------------------------------------------------------------------------

// Opcode $hl is entry 16h + l. Conditional branches are listed at their not-taken count; a
// taken branch adds 2. SLEEP and STOP take 3 before the processor halts.
const uint8_t cyclesPerOpcode[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,   // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,   // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,   // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,   // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,   // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,   // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,   // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,   // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,   // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,   // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,   // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,   // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,   // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,   // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,   // Fx
};

// ---- 2. init, flags, reset and save -------------------------------------------------------------

Spc *spc_init(Apu *apu) {
  // calloc hands back zeroed fields, so a new unit has pc 0 and is not stopped. It takes its start
  // address only when spc_reset runs. A failed allocation gives nullptr, which the caller must
  // check.
  auto *spc = static_cast<Spc *>(std::calloc(1, sizeof(Spc)));
  if (!spc) return nullptr;
  spc->apu = apu;
  return spc;
}

// Only the Spc block is released. The Apu it points to is borrowed and stays with its owner.
void spc_free(Spc *spc) { std::free(spc); }

// The flags are shifted without masking, so each field must hold exactly 0 or 1. A c of 2 would
// appear as a set Z bit in the packed byte.
uint8_t spc_getPsw(const Spc *s) {
  return static_cast<uint8_t>((s->n << 7) | (s->v << 6) | (s->p << 5) | (s->b << 4) | (s->h << 3) |
                              (s->i << 2) | (s->z << 1) | s->c);
}

// Inverse of spc_getPsw: every field gets a single bit, which keeps the 0-or-1 rule that the
// packing and the ALU carry arithmetic rely on. Setting p here also moves the direct page for the
// instructions that follow.
void spc_setPsw(Spc *s, uint8_t psw) {
  s->n = (psw >> 7) & 1;
  s->v = (psw >> 6) & 1;
  s->p = (psw >> 5) & 1;
  s->b = (psw >> 4) & 1;
  s->h = (psw >> 3) & 1;
  s->i = (psw >> 2) & 1;
  s->z = (psw >> 1) & 1;
  s->c = psw & 1;
}

// The start address is read through spc->apu, so that pointer must be usable and its bus ready to
// answer 0xFFFE before this is called, even for a unit later run on a caller's bus. Bytes 0xC0 and
// 0xFF there give pc 0xFFC0.
void spc_reset(Spc *spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = 0;
  spc->stopped = 0;
  spc->cyclesUsed = 0;
  uint8_t lo = apu_cpuRead(spc->apu, 0xFFFE);
  uint8_t hi = apu_cpuRead(spc->apu, 0xFFFF);
  spc->pc = static_cast<uint16_t>(lo | (hi << 8));
}

// One path serves both directions: the state is packed into buf, saveload_bytes may replace the
// bytes, and the fields are then set from whatever buf holds. Indexes 0 to 14 are used, so
// SPC_SAVE_SIZE must be at least 15. The apu pointer and cyclesUsed are left out; run() clears the
// latter before each instruction.
void spc_saveload(Spc *spc, SaveLoadInterface *sli) {
  uint8_t buf[SPC_SAVE_SIZE];
  buf[0] = spc->a;
  buf[1] = spc->x;
  buf[2] = spc->y;
  buf[3] = spc->sp;
  buf[4] = static_cast<uint8_t>(spc->pc);
  buf[5] = static_cast<uint8_t>(spc->pc >> 8);
  // This order fixes the position of each flag in the saved bytes 6 to 13 and differs from the bit
  // order of the flag byte. Reordering it would make existing states load into the wrong flags.
  uint8_t *flags[8] = {&spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b};
  for (int k = 0; k < 8; k++) buf[6 + k] = *flags[k];
  buf[14] = spc->stopped;
  saveload_bytes(sli, buf, sizeof buf);
  spc->a = buf[0];
  spc->x = buf[1];
  spc->y = buf[2];
  spc->sp = buf[3];
  spc->pc = static_cast<uint16_t>(buf[4] | (buf[5] << 8));
  // Flags are single bits; a corrupt state must not leave values the flag arithmetic misreads.
  for (int k = 0; k < 8; k++) *flags[k] = buf[6 + k] ? 1 : 0;
  spc->stopped = buf[14] ? 1 : 0;
}

// ---- 3. the interpreter core --------------------------------------------------------------------

namespace {

// Bus policy for Core that forwards to the APU's own memory access. Core needs just read and write
// with these signatures.
struct ApuBus {
  Apu *apu;
  uint8_t read(uint16_t adr) const { return apu_cpuRead(apu, adr); }
  void write(uint16_t adr, uint8_t val) const { apu_cpuWrite(apu, adr, val); }
};

// Bus policy for Core that hands each access to the caller's functions, passing user through
// untouched as their first argument.
struct CallbackBus {
  void *user;
  SpcBusRead r;
  SpcBusWrite w;
  uint8_t read(uint16_t adr) const { return r(user, adr); }
  void write(uint16_t adr, uint8_t val) const { w(user, adr, val); }
};

// Executes one instruction on an Spc over a Bus chosen at compile time, so both entries share the
// same opcode code. All processor state lives in the Spc, so a Core can be built for a single call
// and dropped without losing anything.
template <class Bus>
class Core {
 public:
  Core(Spc *s, const Bus &bus) : s_(s), bus_(bus) {}

  // Runs one instruction and returns its cycle count. The table count must be stored before exec,
  // because branch() adds 2 to it when taken. A halted unit fetches nothing but still returns 1,
  // so a loop that sums the results keeps advancing.
  int run() {
    Spc *s = s_;
    s->cyclesUsed = 0;
    if (s->stopped) return 1;
    uint8_t op = fetch();
    s->cyclesUsed = cyclesPerOpcode[op];
    exec(op);
    return s->cyclesUsed;
  }

 private:
  Spc *s_;
  // Held by value, so the temporary bus built in the entry functions need not outlive the
  // constructor.
  Bus bus_;

  uint8_t rd(uint16_t adr) { return bus_.read(adr); }
  void wr(uint16_t adr, uint8_t v) { bus_.write(adr, v); }
  // Each call moves pc on, so operand fetches must happen in encoding order and in separate
  // statements. Two fetches inside one expression could be evaluated in either order.
  uint8_t fetch() { return rd(s_->pc++); }
  uint16_t fetchWord() {
    uint8_t lo = fetch();
    uint8_t hi = fetch();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  // Direct page: $00xx, or $01xx with p set; every in-page offset wraps inside the page.
  uint16_t dp(uint8_t off) const { return static_cast<uint16_t>((s_->p << 8) | off); }
  uint16_t dpImm() { return dp(fetch()); }
  // The cast to eight bits drops the carry before the page is added: with p set, operand 0xF0 and
  // X 0x20 give 0x0110, not 0x0210.
  uint16_t dpX() { return dp(static_cast<uint8_t>(fetch() + s_->x)); }
  uint16_t dpY() { return dp(static_cast<uint8_t>(fetch() + s_->y)); }
  uint16_t abs() { return fetchWord(); }
  // Unlike the direct page forms, the index may carry into the high byte; the sum wraps only at 16
  // bits.
  uint16_t absX() { return static_cast<uint16_t>(fetchWord() + s_->x); }
  uint16_t absY() { return static_cast<uint16_t>(fetchWord() + s_->y); }
  // Reads a little-endian word from the direct page. The high byte's offset wraps too, so a word
  // at offset 0xFF takes its high byte from offset 0x00 of the same page.
  uint16_t dpWord(uint8_t off) {
    uint8_t lo = rd(dp(off));
    uint8_t hi = rd(dp(static_cast<uint8_t>(off + 1)));
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  // X is added before the pointer is read and selects which pointer is used, wrapping in the page.
  // In indY below, Y is added to the pointer after it is read and can carry across pages.
  uint16_t indX() { return dpWord(static_cast<uint8_t>(fetch() + s_->x)); }            // [dp+X]
  uint16_t indY() { return static_cast<uint16_t>(dpWord(fetch()) + s_->y); }           // [dp]+Y
  uint16_t memX() const { return dp(s_->x); }                                          // (X)
  uint16_t memY() const { return dp(s_->y); }                                          // (Y)

  // The stack is in page 1 and sp names the next free slot: push writes and then lowers sp, while
  // pull raises sp and then reads.
  void push(uint8_t v) { wr(static_cast<uint16_t>(0x100 | s_->sp--), v); }
  uint8_t pull() { return rd(static_cast<uint16_t>(0x100 | ++s_->sp)); }
  // The high byte goes first so the word lies little-endian in memory, matching pullWord. With sp
  // 0xEF, pushing 0x1234 puts 0x12 at 0x01EF and 0x34 at 0x01EE, leaving sp 0xED.
  void pushWord(uint16_t v) {
    push(static_cast<uint8_t>(v >> 8));
    push(static_cast<uint8_t>(v));
  }
  uint16_t pullWord() {
    uint8_t lo = pull();
    uint8_t hi = pull();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  void nz(uint8_t v) {
    s_->n = v >> 7;
    s_->z = v == 0;
  }
  // N and Z for word operations: N is bit 15, and Z needs all sixteen bits clear.
  void nz16(uint16_t v) {
    s_->n = v >> 15;
    s_->z = v == 0;
  }

  // ALU operations: (a, b) -> result, flags set.
  uint8_t opOr(uint8_t a, uint8_t b) { uint8_t r = a | b; nz(r); return r; }
  uint8_t opAnd(uint8_t a, uint8_t b) { uint8_t r = a & b; nz(r); return r; }
  uint8_t opEor(uint8_t a, uint8_t b) { uint8_t r = a ^ b; nz(r); return r; }
  // H and the sum both use the incoming carry, so c may be overwritten only after them. V is set
  // when both inputs share a sign that the result lacks. For 0x7F + 0x01 with carry clear, r is
  // 0x80, which sets H, V and N and leaves C clear.
  uint8_t opAdc(uint8_t a, uint8_t b) {
    int r = a + b + s_->c;
    s_->h = ((a & 15) + (b & 15) + s_->c) > 15;
    s_->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    s_->c = r > 0xFF;
    nz(static_cast<uint8_t>(r));
    return static_cast<uint8_t>(r);
  }
  // Subtraction is addition of the complement, so carry means no borrow, both coming in and going
  // out. With carry set, 5 - 3 becomes 0x05 + 0xFC + 1 = 0x102, giving 2 with C and H set.
  uint8_t opSbc(uint8_t a, uint8_t b) { return opAdc(a, static_cast<uint8_t>(~b)); }
  // C is set when a >= b, unsigned. V and H are left alone and the incoming carry is ignored,
  // unlike opSbc. Returning a lets it share the AluFn signature: aluA then stores A back
  // unchanged.
  uint8_t opCmp(uint8_t a, uint8_t b) {
    int r = a - b;
    s_->c = r >= 0;
    nz(static_cast<uint8_t>(r));
    return a;  // compares write nothing back
  }
  uint8_t opAsl(uint8_t v) { s_->c = v >> 7; v = static_cast<uint8_t>(v << 1); nz(v); return v; }
  uint8_t opLsr(uint8_t v) { s_->c = v & 1; v >>= 1; nz(v); return v; }
  uint8_t opRol(uint8_t v) {
    // The result must be built before c is replaced, since the old carry enters at bit 0 while old
    // bit 7 becomes the new carry. opRor does the same in the other direction.
    uint8_t r = static_cast<uint8_t>((v << 1) | s_->c);
    s_->c = v >> 7;
    nz(r);
    return r;
  }
  uint8_t opRor(uint8_t v) {
    uint8_t r = static_cast<uint8_t>((v >> 1) | (s_->c << 7));
    s_->c = v & 1;
    nz(r);
    return r;
  }
  uint8_t opInc(uint8_t v) { v++; nz(v); return v; }
  uint8_t opDec(uint8_t v) { v--; nz(v); return v; }

  using AluFn = uint8_t (Core::*)(uint8_t, uint8_t);
  using ShiftFn = uint8_t (Core::*)(uint8_t);

  // The eight-opcode ALU groups ($x4-$x9, $x8, $x4-$x7 of the even/odd rows).
  void aluA(AluFn f, uint16_t adr) { s_->a = (this->*f)(s_->a, rd(adr)); }
  void aluImmA(AluFn f) { s_->a = (this->*f)(s_->a, fetch()); }
  // The destination is read even when store is false, as a compare needs its value. The caller
  // reads the source first, because its operand comes first in the instruction.
  void aluMem(AluFn f, uint16_t dst, uint8_t src, bool store) {
    uint8_t r = (this->*f)(rd(dst), src);
    if (store) wr(dst, r);
  }
  // Reads and writes the same address once each. The address is computed by the caller, so its
  // operand bytes are fetched only once.
  void rmw(ShiftFn f, uint16_t adr) { wr(adr, (this->*f)(rd(adr))); }

  // The displacement is fetched whether or not the branch is taken; otherwise pc would be left
  // pointing at it. It counts from the byte after itself, so 0xFE (-2) in a two-byte branch jumps
  // back to its own opcode.
  void branch(bool cond) {
    int8_t rel = static_cast<int8_t>(fetch());
    if (cond) {
      s_->pc = static_cast<uint16_t>(s_->pc + rel);
      s_->cyclesUsed += 2;
    }
  }

  // Absolute-bit operand: 13-bit address, bit number in the top 3 bits.
  void memBit(uint16_t &adr, int &bit) {
    // An operand word of 0x6123 splits into address 0x0123 and bit 3.
    uint16_t w = fetchWord();
    adr = w & 0x1FFF;
    bit = w >> 13;
  }

  // Decodes the regular columns arithmetically first, each returning early, and leaves the
  // irregular opcodes to the switch. Most cases fetch operands through the address helpers, so the
  // order of those calls has to follow the encoding.
  void exec(uint8_t op) {
    Spc *s = s_;
    // Rows $0x-$Bx, columns 4-9: OR, AND, EOR, CMP, ADC, SBC, two rows each.
    static constexpr AluFn kAlu[8] = {&Core::opOr, &Core::opAnd, &Core::opEor, &Core::opCmp,
                                      &Core::opAdc, &Core::opSbc, nullptr, nullptr};
    const int hi = op >> 4, lo = op & 15;
    if (lo == 1) {  // TCALL n
      pushWord(s->pc);
      // The vectors run downward from 0xFFDE, two bytes apiece: n = 0 uses 0xFFDE and n = 15 uses
      // 0xFFC0. BRK reads the same vector as n = 0.
      uint16_t vec = static_cast<uint16_t>(0xFFDE - 2 * hi);
      uint8_t l = rd(vec), h = rd(static_cast<uint16_t>(vec + 1));
      s->pc = static_cast<uint16_t>(l | (h << 8));
      return;
    }
    if (lo == 2) {  // SET1 / CLR1 dp.bit
      uint16_t adr = dpImm();
      // The upper three bits of the row give the bit number and its lowest bit picks set or clear.
      // Opcode 0x72 has hi 7, so it clears bit 3.
      int bit = hi >> 1;
      uint8_t v = rd(adr);
      v = (hi & 1) ? static_cast<uint8_t>(v & ~(1 << bit)) : static_cast<uint8_t>(v | (1 << bit));
      wr(adr, v);
      return;
    }
    if (lo == 3) {  // BBS / BBC dp.bit, rel
      // The tested byte must be read before branch() is called, since the direct page operand
      // precedes the displacement.
      uint8_t v = rd(dpImm());
      bool set = (v >> (hi >> 1)) & 1;
      branch((hi & 1) ? !set : set);
      return;
    }
    if (hi < 12 && lo >= 4 && lo <= 9) {
      AluFn f = kAlu[hi >> 1];
      bool store = (hi >> 1) != 3;  // CMP writes nothing
      if ((hi & 1) == 0) {
        switch (lo) {
          case 4: aluA(f, dpImm()); return;
          case 5: aluA(f, abs()); return;
          case 6: aluA(f, memX()); return;
          case 7: aluA(f, indX()); return;
          case 8: aluImmA(f); return;
          case 9: {  // op dd, ss  (encoded: source then destination)
            // Both operands are direct page offsets, so the source has to be fetched and read
            // before the destination offset is fetched.
            uint8_t src = rd(dpImm());
            uint16_t dst = dpImm();
            aluMem(f, dst, src, store);
            return;
          }
        }
      } else {
        switch (lo) {
          case 4: aluA(f, dpX()); return;
          case 5: aluA(f, absX()); return;
          case 6: aluA(f, absY()); return;
          case 7: aluA(f, indY()); return;
          case 8: {  // op dd, #imm  (encoded: immediate then destination)
            uint8_t imm = fetch();
            uint16_t dst = dpImm();
            aluMem(f, dst, imm, store);
            return;
          }
          case 9: {  // op (X), (Y)
            uint8_t src = rd(memY());
            aluMem(f, memX(), src, store);
            return;
          }
        }
      }
    }

    switch (op) {
      case 0x00: return;  // NOP
      case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {  // OR1 AND1 EOR1 MOV1 C,bit
        uint16_t adr; int bit;
        memBit(adr, bit);
        // m is reduced to 0 or 1, so m ^ 1 in the cases below is the inverted bit and c stays a
        // single bit.
        uint8_t m = (rd(adr) >> bit) & 1;
        switch (op) {
          case 0x0A: s->c |= m; break;
          case 0x2A: s->c |= m ^ 1; break;
          case 0x4A: s->c &= m; break;
          case 0x6A: s->c &= m ^ 1; break;
          case 0x8A: s->c ^= m; break;
          case 0xAA: s->c = m; break;
        }
        return;
      }
      case 0xCA: {  // MOV1 bit, C
        uint16_t adr; int bit;
        memBit(adr, bit);
        uint8_t v = rd(adr);
        // The target bit is cleared before carry is merged in, so a 0 carry can reset it. This
        // relies on c being 0 or 1; a larger value would spill into neighbouring bits.
        v = static_cast<uint8_t>((v & ~(1 << bit)) | (s->c << bit));
        wr(adr, v);
        return;
      }
      case 0xEA: {  // NOT1 bit
        uint16_t adr; int bit;
        memBit(adr, bit);
        wr(adr, static_cast<uint8_t>(rd(adr) ^ (1 << bit)));
        return;
      }
      // Shifts and increments on memory and registers.
      case 0x0B: rmw(&Core::opAsl, dpImm()); return;
      case 0x0C: rmw(&Core::opAsl, abs()); return;
      case 0x1B: rmw(&Core::opAsl, dpX()); return;
      case 0x1C: s->a = opAsl(s->a); return;
      case 0x2B: rmw(&Core::opRol, dpImm()); return;
      case 0x2C: rmw(&Core::opRol, abs()); return;
      case 0x3B: rmw(&Core::opRol, dpX()); return;
      case 0x3C: s->a = opRol(s->a); return;
      case 0x4B: rmw(&Core::opLsr, dpImm()); return;
      case 0x4C: rmw(&Core::opLsr, abs()); return;
      case 0x5B: rmw(&Core::opLsr, dpX()); return;
      case 0x5C: s->a = opLsr(s->a); return;
      case 0x6B: rmw(&Core::opRor, dpImm()); return;
      case 0x6C: rmw(&Core::opRor, abs()); return;
      case 0x7B: rmw(&Core::opRor, dpX()); return;
      case 0x7C: s->a = opRor(s->a); return;
      case 0x8B: rmw(&Core::opDec, dpImm()); return;
      case 0x8C: rmw(&Core::opDec, abs()); return;
      case 0x9B: rmw(&Core::opDec, dpX()); return;
      case 0x9C: s->a = opDec(s->a); return;
      case 0xAB: rmw(&Core::opInc, dpImm()); return;
      case 0xAC: rmw(&Core::opInc, abs()); return;
      case 0xBB: rmw(&Core::opInc, dpX()); return;
      case 0xBC: s->a = opInc(s->a); return;
      case 0x1D: s->x = opDec(s->x); return;
      case 0x3D: s->x = opInc(s->x); return;
      case 0xDC: s->y = opDec(s->y); return;
      case 0xFC: s->y = opInc(s->y); return;

      case 0x0D: push(spc_getPsw(s)); return;
      case 0x2D: push(s->a); return;
      case 0x4D: push(s->x); return;
      case 0x6D: push(s->y); return;
      case 0x8E: spc_setPsw(s, pull()); return;
      case 0xAE: s->a = pull(); return;
      case 0xCE: s->x = pull(); return;
      case 0xEE: s->y = pull(); return;

      case 0x0E: case 0x4E: {  // TSET1 / TCLR1 !abs
        uint16_t adr = abs();
        uint8_t m = rd(adr);
        // N and Z come from comparing A with the old memory value, not from the value written
        // back. C is not changed.
        nz(static_cast<uint8_t>(s->a - m));
        wr(adr, op == 0x0E ? static_cast<uint8_t>(m | s->a) : static_cast<uint8_t>(m & ~s->a));
        return;
      }
      case 0x0F:  // BRK
        pushWord(s->pc);
        push(spc_getPsw(s));
        s->i = 0;
        s->b = 1;
        s->pc = static_cast<uint16_t>(rd(0xFFDE) | (rd(0xFFDF) << 8));
        return;

      case 0x10: branch(!s->n); return;
      case 0x30: branch(s->n); return;
      case 0x50: branch(!s->v); return;
      case 0x70: branch(s->v); return;
      case 0x90: branch(!s->c); return;
      case 0xB0: branch(s->c); return;
      case 0xD0: branch(!s->z); return;
      case 0xF0: branch(s->z); return;
      case 0x2F: {  // BRA: always its table count
        int8_t rel = static_cast<int8_t>(fetch());
        s->pc = static_cast<uint16_t>(s->pc + rel);
        return;
      }

      case 0x1A: case 0x3A: {  // DECW / INCW dp
        // The offset is kept rather than an address, because the second byte's offset must wrap
        // inside the page for both the read and the write.
        uint8_t off = fetch();
        uint16_t w = dpWord(off);
        w = static_cast<uint16_t>(op == 0x1A ? w - 1 : w + 1);
        wr(dp(off), static_cast<uint8_t>(w));
        wr(dp(static_cast<uint8_t>(off + 1)), static_cast<uint8_t>(w >> 8));
        nz16(w);
        return;
      }
      case 0x5A: case 0x7A: case 0x9A: {  // CMPW / ADDW / SUBW YA, dp
        uint16_t m = dpWord(fetch());
        uint16_t ya = static_cast<uint16_t>((s->y << 8) | s->a);
        // The compare returns early, setting only C, N and Z; YA, V and H keep their values.
        if (op == 0x5A) {
          int r = ya - m;
          s->c = r >= 0;
          nz16(static_cast<uint16_t>(r));
          return;
        }
        // Both forms use one adder and ignore the incoming C; subtraction adds the complement plus
        // 1. H is the carry out of bit 11. For YA 0x1000 minus 0x0001, r is 0x1000 + 0xFFFE + 1 =
        // 0x10FFF: the result is 0x0FFF, C is set (no borrow) and H is clear (a borrow from bit
        // 12).
        uint16_t b = op == 0x7A ? m : static_cast<uint16_t>(~m);
        int carryIn = op == 0x7A ? 0 : 1;
        unsigned r = ya + b + carryIn;
        s->h = ((ya & 0xFFF) + (b & 0xFFF) + carryIn) > 0xFFF;
        s->c = r > 0xFFFF;
        s->v = (~(ya ^ b) & (ya ^ r) & 0x8000) != 0;
        uint16_t res = static_cast<uint16_t>(r);
        nz16(res);
        s->a = static_cast<uint8_t>(res);
        s->y = static_cast<uint8_t>(res >> 8);
        return;
      }
      case 0xBA: {  // MOVW YA, dp
        uint16_t w = dpWord(fetch());
        s->a = static_cast<uint8_t>(w);
        s->y = static_cast<uint8_t>(w >> 8);
        nz16(w);
        return;
      }
      case 0xDA: {  // MOVW dp, YA (reads the low byte first)
        uint8_t off = fetch();
        // The value is discarded, but the access still reaches the bus, where a read can have
        // effects. The high byte gets no such read, and no flags change.
        rd(dp(off));
        wr(dp(off), s->a);
        wr(dp(static_cast<uint8_t>(off + 1)), s->y);
        return;
      }

      case 0x1E: opCmp(s->x, rd(abs())); return;
      case 0x3E: opCmp(s->x, rd(dpImm())); return;
      case 0xC8: opCmp(s->x, fetch()); return;
      case 0x5E: opCmp(s->y, rd(abs())); return;
      case 0x7E: opCmp(s->y, rd(dpImm())); return;
      case 0xAD: opCmp(s->y, fetch()); return;

      case 0x1F: {  // JMP [!abs+X]
        uint16_t adr = absX();
        uint8_t l = rd(adr), h = rd(static_cast<uint16_t>(adr + 1));
        s->pc = static_cast<uint16_t>(l | (h << 8));
        return;
      }
      case 0x5F: s->pc = abs(); return;
      case 0x3F: {  // CALL !abs
        // The target must be fetched before pc is pushed, so the return address lies after the
        // operand and RET resumes at the next instruction. PCALL keeps the same order.
        uint16_t target = abs();
        pushWord(s->pc);
        s->pc = target;
        return;
      }
      case 0x4F: {  // PCALL u
        uint8_t u = fetch();
        pushWord(s->pc);
        s->pc = static_cast<uint16_t>(0xFF00 | u);
        return;
      }
      case 0x6F: s->pc = pullWord(); return;  // RET
      case 0x7F:                              // RETI
        // Pops in the reverse order of BRK: flags first, then the return address.
        spc_setPsw(s, pull());
        s->pc = pullWord();
        return;

      case 0x2E: {  // CBNE dp, rel
        uint8_t m = rd(dpImm());
        branch(s->a != m);
        return;
      }
      case 0xDE: {  // CBNE dp+X, rel
        uint8_t m = rd(dpX());
        branch(s->a != m);
        return;
      }
      case 0x6E: {  // DBNZ dp, rel
        uint16_t adr = dpImm();
        // The decremented value is written back before the displacement is fetched, and N and Z
        // are untouched. A count of 0 wraps to 0xFF and so branches.
        uint8_t m = static_cast<uint8_t>(rd(adr) - 1);
        wr(adr, m);
        branch(m != 0);
        return;
      }
      case 0xFE:  // DBNZ Y, rel
        s->y--;
        branch(s->y != 0);
        return;

      case 0x20: s->p = 0; return;
      case 0x40: s->p = 1; return;
      case 0x60: s->c = 0; return;
      case 0x80: s->c = 1; return;
      case 0xA0: s->i = 1; return;
      case 0xC0: s->i = 0; return;
      // Clearing V also clears H; no opcode here clears V alone.
      case 0xE0: s->v = 0; s->h = 0; return;
      case 0xED: s->c ^= 1; return;

      case 0x5D: s->x = s->a; nz(s->x); return;
      case 0x7D: s->a = s->x; nz(s->a); return;
      case 0xDD: s->a = s->y; nz(s->a); return;
      case 0xFD: s->y = s->a; nz(s->y); return;
      case 0x9D: s->x = s->sp; nz(s->x); return;
      // The one register transfer in this group that leaves N and Z alone.
      case 0xBD: s->sp = s->x; return;

      case 0x8D: s->y = fetch(); nz(s->y); return;
      case 0xCD: s->x = fetch(); nz(s->x); return;
      case 0xE8: s->a = fetch(); nz(s->a); return;
      case 0xE4: s->a = rd(dpImm()); nz(s->a); return;
      case 0xE5: s->a = rd(abs()); nz(s->a); return;
      case 0xE6: s->a = rd(memX()); nz(s->a); return;
      case 0xE7: s->a = rd(indX()); nz(s->a); return;
      case 0xF4: s->a = rd(dpX()); nz(s->a); return;
      case 0xF5: s->a = rd(absX()); nz(s->a); return;
      case 0xF6: s->a = rd(absY()); nz(s->a); return;
      case 0xF7: s->a = rd(indY()); nz(s->a); return;
      case 0xBF:  // MOV A, (X)+
        s->a = rd(memX());
        // X moves on after the read, so the access uses the old X. The flags describe the loaded
        // byte, not X.
        s->x++;
        nz(s->a);
        return;
      case 0xE9: s->x = rd(abs()); nz(s->x); return;
      case 0xF8: s->x = rd(dpImm()); nz(s->x); return;
      case 0xF9: s->x = rd(dpY()); nz(s->x); return;
      case 0xEB: s->y = rd(dpImm()); nz(s->y); return;
      case 0xEC: s->y = rd(abs()); nz(s->y); return;
      case 0xFB: s->y = rd(dpX()); nz(s->y); return;

      // Stores read their destination first (a store to $FD-$FF thus clears a timer output).
      case 0xC4: store(dpImm(), s->a); return;
      case 0xC5: store(abs(), s->a); return;
      case 0xC6: store(memX(), s->a); return;
      case 0xC7: store(indX(), s->a); return;
      case 0xD4: store(dpX(), s->a); return;
      case 0xD5: store(absX(), s->a); return;
      case 0xD6: store(absY(), s->a); return;
      case 0xD7: store(indY(), s->a); return;
      case 0xC9: store(abs(), s->x); return;
      case 0xD8: store(dpImm(), s->x); return;
      case 0xD9: store(dpY(), s->x); return;
      case 0xCB: store(dpImm(), s->y); return;
      case 0xCC: store(abs(), s->y); return;
      case 0xDB: store(dpX(), s->y); return;
      case 0x8F: {  // MOV dp, #imm
        // The immediate is encoded before the destination offset, so it must be fetched first.
        uint8_t imm = fetch();
        store(dpImm(), imm);
        return;
      }
      case 0xAF:  // MOV (X)+, A: no read of the destination
        wr(memX(), s->a);
        s->x++;
        return;
      case 0xFA: {  // MOV dd, ss: no read of the destination, no flags
        uint8_t v = rd(dpImm());
        wr(dpImm(), v);
        return;
      }

      case 0xCF: {  // MUL YA
        unsigned r = s->y * s->a;
        s->a = static_cast<uint8_t>(r);
        s->y = static_cast<uint8_t>(r >> 8);
        // N and Z look only at the high byte. Y 0x10 times A 0x0F is 0x00F0, so Z is set although
        // the product is not zero.
        nz(s->y);
        return;
      }
      case 0x9E: {  // DIV YA, X
        unsigned ya = (s->y << 8) | s->a;
        unsigned quotient = s->x ? ya / s->x : 0xFFFF;
        // H compares the low nibbles of Y and X, so it must be worked out before Y receives the
        // remainder. YA 0x0105 divided by X 0x10 gives A 0x10 and Y 0x05, with V clear and H set.
        s->h = (s->y & 15) >= (s->x & 15);
        s->v = quotient > 0xFF;
        if (s->x) {
          s->y = static_cast<uint8_t>(ya % s->x);
          s->a = static_cast<uint8_t>(quotient);
        } else {
          s->y = s->a;
          s->a = 0xFF;
        }
        nz(s->a);
        return;
      }
      case 0x9F:  // XCN A
        s->a = static_cast<uint8_t>((s->a >> 4) | (s->a << 4));
        nz(s->a);
        return;
      case 0xDF:  // DAA
        // Corrects A after a binary add of two BCD bytes, using the C and H that add left. Adding
        // 0x60 does not disturb the low nibble, so the second test still sees the original digit.
        // 0x45 + 0x38 leaves 0x7D, and the low step turns it into 0x83.
        if (s->a > 0x99 || s->c) {
          s->a = static_cast<uint8_t>(s->a + 0x60);
          s->c = 1;
        }
        if ((s->a & 15) > 9 || s->h) s->a = static_cast<uint8_t>(s->a + 6);
        nz(s->a);
        return;
      case 0xBE:  // DAS
        // Mirror of DAA for subtraction, where a clear C or H means a borrow. 0x42 - 0x15 leaves
        // 0x2D with C set and H clear, so only the low step applies and gives 0x27.
        if (s->a > 0x99 || !s->c) {
          s->a = static_cast<uint8_t>(s->a - 0x60);
          s->c = 0;
        }
        if ((s->a & 15) > 9 || !s->h) s->a = static_cast<uint8_t>(s->a - 6);
        nz(s->a);
        return;

      case 0xEF: case 0xFF:  // SLEEP, STOP: halted until reset (no interrupts on this unit)
        // The current instruction still reports its table count; from the next call on, run()
        // returns before fetching.
        s->stopped = 1;
        return;
      default:
        return;
    }
  }

  // The value read is dropped on purpose: the access itself is what matters to a bus whose reads
  // have effects. Opcodes that must not touch their destination first call wr directly instead.
  void store(uint16_t adr, uint8_t v) {
    rd(adr);
    wr(adr, v);
  }
};

}  // namespace

// ---- 4. the entries on the APU's bus and on a caller's ------------------------------------------

int spc_runOpcode(Spc *spc) { return Core<ApuBus>(spc, ApuBus{spc->apu}).run(); }

// Uses the same Spc state as spc_runOpcode but never goes through spc->apu. Both callbacks must be
// callable, and they run synchronously inside this call, in the order the instruction makes its
// accesses.
int spc_runOpcodeOnBus(Spc *spc, void *user, SpcBusRead read, SpcBusWrite write) {
  return Core<CallbackBus>(spc, CallbackBus{user, read, write}).run();
}
