// Test machine for the executor: a flat 16 MiB bus with an optional access log and
// switchable word hooks, and one CPU record over it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "program/exec816.h"
#include "snes/cpu.h"

namespace kvtest {

struct Access {
  char kind;  // 'r' byte read, 'w' byte write, 'R' word-hook read, 'W' word-hook write
  uint32_t adr;
  uint32_t adr2;  // high address of a hook call
  uint16_t value;
  int rmw;
  bool operator==(const Access &) const = default;
};

class Machine816 {
 public:
  enum class Hook { Absent, Accept, Decline };

  Machine816() : mem_(std::make_unique<std::array<uint8_t, 1 << 24>>()) {
    mem_->fill(0);
    cpu_ = interp816_init(this, &Machine816::Read, &Machine816::Write);
    // A neutral native-mode start: 8-bit registers, program at $00:8000.
    cpu_->e = 0;
    cpu_->mf = cpu_->xf = 1;
    cpu_->sp = 0x01FF;
    cpu_->pc = 0x8000;
  }
  ~Machine816() { interp816_free(cpu_); }
  Machine816(const Machine816 &) = delete;
  Machine816 &operator=(const Machine816 &) = delete;

  Interp816 *cpu() { return cpu_; }
  Interp816 *operator->() { return cpu_; }

  uint8_t &mem(uint32_t adr) { return (*mem_)[adr & 0xFFFFFF]; }
  uint16_t mem16(uint32_t adr) { return static_cast<uint16_t>(mem(adr) | mem(adr + 1) << 8); }
  void put(uint32_t adr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) mem(adr++) = b;
  }
  void put16(uint32_t adr, uint16_t v) { put(adr, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  // Places code at K:PC.
  void code(std::initializer_list<uint8_t> bytes) { put(static_cast<uint32_t>(cpu_->k) << 16 | cpu_->pc, bytes); }

  void native16() { cpu_->mf = cpu_->xf = 0; }
  void emulation() {
    cpu_->e = 1;
    interp816_setFlags(cpu_, interp816_getFlags(cpu_));
  }

  void setHooks(Hook read, Hook write) {
    readHook_ = read;
    writeHook_ = write;
    cpu_->readWord = read == Hook::Absent ? nullptr : &Machine816::ReadWord;
    cpu_->writeWord = write == Hook::Absent ? nullptr : &Machine816::WriteWord;
  }

  void startLog() {
    log_.clear();
    logging_ = true;
  }
  const std::vector<Access> &log() const { return log_; }

  // One instruction through the handler frame, the expected opcode being the byte there.
  uint32_t step() { return kv_exec_step(cpu_, mem(static_cast<uint32_t>(cpu_->k) << 16 | cpu_->pc), -1); }

 private:
  static uint8_t Read(void *u, uint32_t a) {
    auto *m = static_cast<Machine816 *>(u);
    uint8_t v = m->mem(a);
    if (m->logging_) m->log_.push_back({'r', a, 0, v, 0});
    return v;
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    auto *m = static_cast<Machine816 *>(u);
    if (m->logging_) m->log_.push_back({'w', a, 0, v, 0});
    m->mem(a) = v;
  }
  static bool ReadWord(void *u, uint32_t lo, uint32_t hi, uint16_t *out) {
    auto *m = static_cast<Machine816 *>(u);
    if (m->readHook_ != Hook::Accept) return false;
    *out = static_cast<uint16_t>(m->mem(lo) | m->mem(hi) << 8);
    if (m->logging_) m->log_.push_back({'R', lo, hi, *out, 0});
    return true;
  }
  static bool WriteWord(void *u, uint32_t lo, uint32_t hi, uint16_t v, int rmw) {
    auto *m = static_cast<Machine816 *>(u);
    if (m->writeHook_ != Hook::Accept) return false;
    if (m->logging_) m->log_.push_back({'W', lo, hi, v, rmw});
    m->mem(lo) = static_cast<uint8_t>(v);
    m->mem(hi) = static_cast<uint8_t>(v >> 8);
    return true;
  }

  std::unique_ptr<std::array<uint8_t, 1 << 24>> mem_;
  Interp816 *cpu_;
  Hook readHook_ = Hook::Absent, writeHook_ = Hook::Absent;
  bool logging_ = false;
  std::vector<Access> log_;
};

}  // namespace kvtest
