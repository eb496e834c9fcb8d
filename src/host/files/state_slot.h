// Save-state slots: the file each numbered slot keeps its state in, in the working
// directory. The number keys and the settings menu's slot 1 both name their file here.
#pragma once

// Room for a slot's file name with its terminating zero.
inline constexpr unsigned kKvStateSlotNameBytes = 32;

// "savestate_<slot>.bin", `slot` the slot's character ('0' to '9'); cut to `capacity`.
void kv_save_state_name(char *out, unsigned capacity, char slot);
