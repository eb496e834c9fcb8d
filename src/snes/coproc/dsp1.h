// The DSP-1 (cartridge types 5 and 6): a uPD77C25 driven through a data and a status
// port. With a program dump it runs the dump; without one it answers the commands itself
// (dsp1_hle.cpp). The cartridge reaches it through coproc.h; this header adds the record
// and the operations that only tools and tests use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/coproc/coproc.h"

enum : uint32_t {
  DSP1_PROGRAM_WORDS = 2048,
  DSP1_DATA_ROM_WORDS = 1024,
  DSP1_DATA_RAM_WORDS = 256,
  DSP1_FIRMWARE_SIZE = 8192,
  DSP1_REGISTER_BLOCK_SIZE = 76,
  DSP1_HLE_BLOCK_SIZE = 104,
  DSP1_SAVE_SIZE = 512 + 76 + 6 + 6 + 8 + 4 + 104,  // 716 bytes
  DSP1_CLOCK_HZ = 7600000,
  DSP1_HOST_LOG_SIZE = 32,
};

// The projection state that the parameter command fills and the projection and raster
// commands read (38 bytes as saved).
struct Dsp1HleState {
  int16_t s1, c1, s2, c2;
  int16_t nx, ny, nz;
  int16_t gx, gy, gz;
  int16_t cl, el;
  int16_t w4;
  int16_t cz, ez;
  int16_t voff;
  int16_t kc, ke;
  uint8_t valid;
};

enum Dsp1HlePhase : uint8_t { DSP1_HLE_IDLE = 0, DSP1_HLE_INPUT = 1, DSP1_HLE_OUTPUT = 2, DSP1_HLE_STOPPED = 3 };

// The firmware-free block (104 bytes as saved).
struct Dsp1Hle {
  Dsp1HleState proj;
  uint16_t in[7];
  uint16_t out[4];
  uint8_t phase;
  uint8_t command;
  uint8_t inCount, outCount;
  uint8_t inIndex, outIndex;
  uint8_t wroteDuringOutput;
  uint8_t failedCommand;
  uint32_t busy;
  uint16_t lastParams[7];
  uint64_t lastAccessMaster;
  uint8_t lastAccessValid;
};

struct Dsp1LogEntry {
  uint64_t master;
  uint8_t byte, write, status, phase, command, inIndex, outIndex;
};

// Accumulator flags, in saved order.
enum { DSP1_OV0 = 0, DSP1_OV1, DSP1_Z, DSP1_C, DSP1_S0, DSP1_S1 };

struct Dsp1 {
  uint32_t program[DSP1_PROGRAM_WORDS];
  uint16_t dataRom[DSP1_DATA_ROM_WORDS];
  uint16_t dataRam[DSP1_DATA_RAM_WORDS];
  uint16_t stack[16];
  uint16_t pc, rp, dp;
  uint8_t sp;
  uint16_t si, so;
  int16_t k, l, m, n, a, b;
  uint16_t tr, trb, dr;
  // Status bits, in saved order.
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm, siack, soack;
  uint8_t flagsA[6], flagsB[6];

  uint32_t firmwareLoaded, hleActive, missingMessages, inSync;
  uint64_t lastMaster;
  uint32_t remainder;
  int64_t budget;

  uint64_t instructions, hostReads, hostWrites;
  uint64_t commandCounts[256];

  uint64_t traceMark;
  uint8_t traceCommand;
  uint16_t traceStage;
  uint16_t traceWords[7];
  uint8_t traceWordCount;

  Dsp1LogEntry log[DSP1_HOST_LOG_SIZE];
  uint64_t logCount;

  Dsp1Hle hle;
};

// Firmware loading from one file; 1 when it was taken.
int dsp1_load_firmware_file(Dsp1 *dsp1, const char *path);
// Takes an 8,192-byte program image from memory (the same rules as a file).
int dsp1_load_firmware_bytes(Dsp1 *dsp1, const uint8_t *bytes, size_t size, const char *name);

uint8_t dsp1_read_data_ram(Dsp1 *dsp1, uint32_t address);
void dsp1_write_data_ram(Dsp1 *dsp1, uint32_t address, uint8_t byte);

// One firmware instruction (with the multiplier update that follows every instruction).
void dsp1_execute(Dsp1 *dsp1);
void dsp1_op(Dsp1 *dsp1, uint32_t word);
void dsp1_ld(Dsp1 *dsp1, uint32_t word);

uint32_t dsp1_firmware_loaded(Dsp1 *dsp1);
uint32_t dsp1_hle_active(Dsp1 *dsp1);
uint32_t dsp1_hle_failed(Dsp1 *dsp1);
uint32_t dsp1_hle_failed_command(Dsp1 *dsp1);
uint64_t dsp1_instructions_executed(Dsp1 *dsp1);
uint64_t dsp1_host_reads(Dsp1 *dsp1);
uint64_t dsp1_host_writes(Dsp1 *dsp1);
uint64_t dsp1_command_count(Dsp1 *dsp1, uint8_t byte);

// Checks a saved DSP-1 block before it is applied; null when it may be loaded.
const char *dsp1_check_saved(const uint8_t *block, size_t size);

// ---- firmware-free emulation (dsp1_hle.cpp) ----
bool dsp1_hle_command_shape(uint8_t command, uint8_t *inputsOut, uint8_t *outputsOut);
void dsp1_hle_reset_block(Dsp1 *dsp1);
uint8_t dsp1_hle_read(Dsp1 *dsp1);
void dsp1_hle_write(Dsp1 *dsp1, uint8_t byte);
void dsp1_hle_sync(Dsp1 *dsp1, uint64_t cycles);
void dsp1_hle_run_command(Dsp1 *dsp1);
void dsp1_hle_fail(Dsp1 *dsp1, uint8_t command);
void dsp1_hle_pack(const Dsp1Hle *hle, uint8_t *out104);
void dsp1_hle_unpack(Dsp1Hle *hle, const uint8_t *in104);
const char *dsp1_hle_check_block(const uint8_t *in104);

// ---- fixed-point command arithmetic (dsp1_hle.cpp) ----
bool dsp1_hle_execute_state(Dsp1HleState *state, uint8_t command, const int16_t *inputs, uint32_t inputCount,
                            int16_t *outputs, uint32_t outputCapacity, uint32_t *outputCountOut);
bool dsp1_hle_execute(uint8_t command, const int16_t *inputs, uint32_t inputCount, int16_t *outputs,
                      uint32_t outputCapacity, uint32_t *outputCountOut);
void dsp1_hle_state_reset(Dsp1HleState *state);
int16_t dsp1_sin(int16_t a);
int16_t dsp1_cos(int16_t a);
// Coefficient of v normalised to bit 14; *exponent drops by the shift.
int16_t dsp1_normalize(int16_t v, int16_t *exponent);
void dsp1_normalize_double(int32_t v, int16_t *coefficient, int16_t *exponent);
void dsp1_inverse(int16_t c, int16_t e, int16_t *outC, int16_t *outE);
int16_t dsp1_distance_node(int32_t t);
