// The simulation's entry points before their parts exist: each declines (false, null) and
// changes nothing, so the game's own code runs. Each part replaces its entry here as it is
// built.
#include <cstdio>
#include <cstring>

#include "program/runtime.h"
#include "sim/journey.h"
#include "sim/sim_services.h"

// ---- Content still to come ------------------------------------------------------------------

bool KvCitySetupFont(uint8_t *, const uint8_t *, size_t) { return false; }
