// The HUD rows of the wide view as they stand until they are built (not in this build): the
// widened HUD pieces and the year row draw nothing, so the guest's own HUD shows.
#include "render/renderer_internal.h"

void city_hud_row(KvRendererState *, Ppu *, const uint8_t *, int) {}
void KvRendererYearRow(KvRendererState *, const Ppu *, const uint8_t *, int, uint32_t *, int, int) {}
