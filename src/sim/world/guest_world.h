// The simulation's front door for the guest's side of the world: what the frame executor,
// the lanes and the bus bridge use while the game's own code runs against the large world.
// The guest runtime (the ROM's tile properties, the field-compute table, the publication
// counters), the one-instruction guest window that maps the game's map and field accesses
// onto the world, and the per-instruction world hook at the game's fixed addresses. It
// declares nothing of its own; the host and the renderer include it in place of its parts.
#pragma once

#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world_hook.h"
