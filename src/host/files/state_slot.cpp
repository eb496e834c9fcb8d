// Save-state slots: see state_slot.h.
#include "host/files/state_slot.h"

#include <cstdio>

void kv_save_state_name(char *out, unsigned capacity, char slot) {
  std::snprintf(out, capacity, "savestate_%c.bin", slot);
}
