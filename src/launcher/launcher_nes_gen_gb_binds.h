// Keyboard bind stores of the NES port (two players, Zapper options, camera keys),
// the Genesis port ([input.p1]/[input.p2] of its settings file) and the Game Boy
// port (lines of its runtime preferences file). Each store loads once; its setters
// change only their own lines of the file.
#pragma once

#include <cstdint>

void vui_nes_binds_init(const char *path);
uint32_t vui_nes_binds_get(const char *path, int player, int button);
void vui_nes_binds_set(const char *path, int player, int button, uint32_t scancode);
void vui_nes_binds_reset(const char *path, int player);
void vui_nes_zapper_get(const char *path, int *out_mouse, int *out_crosshair);
void vui_nes_zapper_set(const char *path, int mouse, int crosshair);
uint32_t vui_nes_camera_bind_get(const char *path, int index);
void vui_nes_camera_bind_set(const char *path, int index, uint32_t scancode);
void vui_nes_camera_bind_reset(const char *path);
uint32_t nes_kb_name_to_scancode(const char *name);

void vui_genesis_binds_init(const char *path);
uint32_t vui_genesis_binds_get_key(const char *path, int player, int button);
void vui_genesis_binds_get_pad(const char *path, int player, int button, int *out_type, int *out_value,
                               int *out_direction);
void vui_genesis_binds_set_key(const char *path, int player, int button, uint32_t scancode);
void vui_genesis_binds_set_pad(const char *path, int player, int button, int type, int value, int direction);
void vui_genesis_binds_reset(const char *path, int player);

void vui_gb_binds_init(const char *path);
int vui_gb_binds_get(const char *path, int button);
void vui_gb_binds_set(const char *path, int button, int scancode);
void vui_gb_binds_reset(const char *path);

// Forgets the three stores (the state at process start).
void vui_nes_gen_gb_binds_unload();
