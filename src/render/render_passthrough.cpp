// The renderer before the widescreen view: the canvas shows the PPU's picture at the core's
// place, nothing is deferred and the added rows draw nothing.
// The widescreen view replaces the line composition here as it is built.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_services.h"


