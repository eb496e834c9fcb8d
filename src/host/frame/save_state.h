// Save states: the whole running game kept in one slot file and brought back from it.
//
// File "KVST", version 4, all integers little-endian:
//   0   4   "KVST"
//   4   4   u32 version (4)
//   8   4   u32 PPU latch bytes (44)
//   12  4   u32 host HDMA bytes (80)
//   16  N   the machine's save chain (N is fixed for the running machine)
//   then 28 CPU register bytes, u64 guest frame counter, 44 PPU port-latch bytes,
//        u64 master-cycle counter, 80 host HDMA bytes,
//        u32 40 and the 40-byte development record (field by field),
//        the 9,680-byte KVPOP64 population image,
//        the KVWORLD large-world image (its u32 at byte 20 holds its size; at most
//        KvWorldEncodedSize() bytes).
// Versions 1 to 3 end after the HDMA block, the development block and the population
// block. The old headerless form holds the machine chain, the CPU bytes and the frame
// counter only, and is accepted only at exactly that size.
//
// Saving builds the file in memory and writes it through "<path>.tmp", synced and renamed:
// a failed save (unwritable directory, full disk) leaves the previous file as it was.
// Loading reads every block into buffers and checks all of them (the machine chain with
// the machine's own checked load) before anything is changed; a refused file leaves the
// running game exactly as it was and prints one "state: ..." line. The cartridge's battery
// RAM is never changed by a load (it is held and given back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/saveload.h"

class KvInputFile;

inline constexpr uint32_t kKvStateVersion = 4;
inline constexpr uint32_t kKvStateHeaderBytes = 16;
inline constexpr uint32_t kKvStateDevelopmentBytes = 40;

// Writes the running game to `path`. True when every block was written and the file
// renamed into place; false (one "state: ..." line) otherwise, the old file intact.
bool save_state(const char *path);

// Reads a state from `path` and, only when every block is sound, puts the game into it.
// False (the game unchanged) when the file is missing, refused or unreadable.
bool load_state(const char *path);

// The stream record both directions drive through every block. A transfer that moves
// fewer bytes than asked clears `ok`; once `ok` is 0 every later transfer does nothing
// (a reading destination then keeps what it held).
struct KvStateStream {
  SaveLoadInterface iface;  // first member: the record is passed as the interface
  KvInputFile *in;          // reading: the open file, read from `position`
  uint64_t position;
  uint8_t *out;             // writing: a buffer of `capacity` bytes, filled from `position`
  uint64_t capacity;
  uint8_t ok;
};
void file_sli_read(SaveLoadInterface *stream, void *buffer, size_t count);
void file_sli_write(SaveLoadInterface *stream, void *buffer, size_t count);

// Bytes of the running machine's save chain (the N above).
size_t KvStateChainBytes(void);

// Host state that lives outside the machine and belongs to the layers above the frame
// engine (menus, mouse tools, the map preview, the gift picker, the test city's battery-RAM
// swap, the land and stadium VRAM patches, the journey). Each member may be null.
struct KvStateHostHooks {
  void *user;
  // Saving: take the host's reversible VRAM patches out before the machine is written, and
  // lay them in again afterwards.
  void (*save_unpatch)(void *user);
  void (*save_repatch)(void *user);
  // Loading, once the file has been checked and before anything of it is applied: reset
  // menus, pointer, map preview, construction job, dialogs, gift picker, and swap the test
  // city's battery RAM out (before the battery RAM is held).
  void (*load_reset)(void *user);
  // Loading, after the blocks were applied: re-derive from the loaded guest memory
  // (Mars-map arming, journey menu selection, pan latches ...).
  void (*load_rederive)(void *user);
  // True while the host-drawn city map is live (the restored music then follows the
  // guest's music-enable bit).
  bool (*host_map_live)(void *user);
  // Loading succeeded: arm the journey, clear building and clipboard state.
  void (*load_finish)(void *user);
};
// Who installed a set of hooks. Each installer owns one set and replaces or clears only its
// own; the sets run in this order (the repatch in reverse, so the patches go back in the
// order opposite to the one they came out in), and the host map is live when any set says so.
enum KvStateHookOwner {
  KV_STATE_HOOKS_FRAME,  // the widescreen composition: land and stadium patches, the host map
  KV_STATE_HOOKS_HOOKS,  // the per-address hooks: test city, map number, journey, Mars map
  KV_STATE_HOOKS_SHELL,  // the window: pointer, mouse tools, gift picker, dialogs
  KV_STATE_HOOK_OWNERS
};
// Installs `owner`'s hooks (copied; null clears that owner's set only).
void KvStateSetHostHooks(KvStateHookOwner owner, const KvStateHostHooks *hooks);
// Clears every owner's set, at release: the hooks work on the run's records.
void KvStateReleaseHostHooks(void);
