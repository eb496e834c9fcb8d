// The music hooks of the US image: the game's music command and its music enable, handed to
// the record's music members (the shell's music worker) at the two addresses where the game
// issues them.
#pragma once

#include "base/hook_sites.h"

struct Interp816;
struct KvFrameHost;

// The sites: the music command at $00:9882 (8-bit A, direct page 0; the member's answer is the
// new low byte of A) and the music enable at $01:A9C4 (16-bit A, bit 3). The APU meets the CPU
// before either member runs. Nothing without the US image or the member.
void kv_music_hooks_step(KvFrameHost *host, Interp816 *cpu);
extern const KvHookSites kKvMusicHookSites;
