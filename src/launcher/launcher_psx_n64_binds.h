// Keyboard binds of the PSX port (five players, a primary and an alternate key per
// DualShock input) and the N64 port's keyboard and shared gamepad binds
// ("input.cfg"). Each store is loaded once and written whole on every change.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VUI_PSX_KB_PLAYERS = 5;
constexpr int VUI_PSX_KB_INPUTS = 24;
constexpr int VUI_N64_INPUTS = 18;

void vui_psx_binds_init(const char *path);
uint32_t vui_psx_binds_get(const char *path, int player, int input);
void vui_psx_binds_set(const char *path, int player, int input, uint32_t code);
uint32_t vui_psx_binds_get_slot(const char *path, int player, int input, int slot);
void vui_psx_binds_set_slot(const char *path, int player, int input, int slot, uint32_t code);
void vui_psx_binds_save(const char *path);
void vui_psx_binds_reset(const char *path, int player);
// The key code of a name in the PSX file (SDL names, a few aliases, "Mouse1".."Mouse5").
uint32_t psx_kb_name_to_scancode(const char *name);

void vui_n64_binds_init(const char *path);
void vui_n64_binds_get(const char *path, int device, int input, int slot, int *out_type, int *out_value);
void vui_n64_binds_set(const char *path, int device, int input, int slot, int type, int value);
void vui_n64_binds_reset_device(const char *path, int device);
void vui_n64_binds_label(int type, int value, char *buffer, size_t size);

// Forgets both stores (the state at process start).
void vui_psx_n64_binds_unload();
