// The menus' and the mouse layer's steps inside the frame executor: the replay menu's input
// at the scenario selector, the observation of the game's pointer dialogs and the grant of a
// gift chosen in the picker; and, before each guest frame, free play.
#pragma once

#include <cstdint>

#include "base/hook_sites.h"

struct Interp816;
struct KvFrameHost;

// The menus' part of the executor's hook before the lanes (the per-address hooks' pre-lane
// member calls it): 1 when it moved the guest to another address (the turn is taken), else 0.
int kv_menus_pre_lane(void *user, Interp816 *cpu);
// Its addresses.
extern const KvHookSites kKvMenuFrameHookSites;
