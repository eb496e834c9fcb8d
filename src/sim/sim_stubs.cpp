// The simulation's entry points before their parts exist: each declines (false, null) and
// changes nothing, so the game's own code runs. Each part replaces its entry here as it is
// built.
#include <cstdio>
#include <cstring>

#include "program/runtime.h"
#include "sim/city/journey.h"

// ---- Content still to come ------------------------------------------------------------------

// The city-setup glyphs are cut from the game's font tiles by a (tile, first column, width)
// triple each, and a few fixed rows are added to five of them; we do not have those triples
// or rows, so the font is not in this build: it declines, the renderer's setup font stays
// not ready and the city-setup rows it would draw are not drawn (the game's own screen shows).
bool KvCitySetupFont(uint8_t *, const uint8_t *, size_t) { return false; }
