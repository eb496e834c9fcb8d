// The start-up switches' readers: they fill the host record's copy of the switches
// (g_kv_host.switches, the record in host/files/startup_switches.h) at three points of the
// start-up and free what they allocated; and the Duzu card's pieces of the packet patch.
#pragma once

#include <cstdint>

// The switches read before the command line (KV_IO_TRACE .. KV_DEBUG_CODE_AT); resets the
// record first. Prints the switches' own lines. Switches of the start-up table whose parts
// read them where they run (the frame engine's, for instance) are not copied here.
void KvReadStartupSwitches(void);
// KV_BEAM_LEGACY, read when the machine is created.
void KvReadBeamSwitch(void);
// The display switches (KV_WIDESCREEN .. KV_HOST_MAP).
void KvReadDisplaySwitches(void);
// Frees what the switches allocated.
void KvReleaseStartupSwitches(void);
// The Duzu card's disaster line: the pieces of the packet patch's first entry for $FFFFFF
// (false when there is none), with their own copies of the bytes, valid until the next call.
struct KvDuzuPatchPiece;
bool kv_duzu_patch_pieces(const KvDuzuPatchPiece **pieces, uint32_t *count);
