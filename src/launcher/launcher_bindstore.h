// Generic gamepad bind store ("input.ini"): per console, one default mapping shared
// by all pads and per-pad overrides keyed by the SDL joystick GUID, each with a
// display name, a custom-name flag and a deadzone. The store rewrites its own three
// sections ([gamepads], [mapping], [mapping.<guid>]) and keeps every other line.
//
// Device names and GUIDs come from the system's joystick layer: before they are
// stored, CR, LF and other control bytes are removed from both, and "=", "[" and "]"
// from GUIDs, so that a written name or GUID stays on its own line and in its own
// section.
#pragma once

#include <cstddef>

constexpr int VUI_PAD_MAX_STORES = 4;
constexpr int VUI_PAD_MAX_BUTTONS = 24;
constexpr int VUI_PAD_MAX_PROFILES = 16;

struct PadBindSpec {
  const char *const *key_names;
  const char *const *default_sources;
  int button_count;
  int cardinal_count;
  int default_deadzone;
  int key_width;  // 0: the larger of 11 and the longest key name
  const char *header;
  const char *const *legacy_probe;  // null-terminated line prefixes, or null
  int cardinal_first;
};

struct PadBindProfile {
  char guid[40];
  char name[64];
  int name_custom;
  int deadzone;
  char sources[VUI_PAD_MAX_BUTTONS][48];
  int in_use;
};

struct PadBindStore {
  const PadBindSpec *spec;
  char defaults[VUI_PAD_MAX_BUTTONS][48];
  PadBindProfile profiles[VUI_PAD_MAX_PROFILES];
  int loaded;
  char path[1024];
};

extern const PadBindSpec kPsxPadSpec;
extern const PadBindSpec kSnesPadSpec;
extern const PadBindSpec kN64PadSpec;

PadBindStore *vui_pad_binds_init(const PadBindSpec *spec, const char *path);
void vui_pad_binds_remember(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone);
void vui_pad_binds_save_profile(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                                int custom, int deadzone);
void vui_pad_binds_rename(const PadBindSpec *spec, const char *path, const char *guid, const char *name);
void vui_pad_binds_delete(const PadBindSpec *spec, const char *path, const char *guid);
void vui_pad_binds_label(const PadBindSpec *spec, const char *path, const char *guid, int button, char *out,
                         int size);
void vui_pad_binds_set(const PadBindSpec *spec, const char *path, const char *guid, int button, int kind, int code,
                       int value);
void vui_pad_binds_reset(const PadBindSpec *spec, const char *path, const char *guid);
int vui_pad_binds_known_count(const PadBindSpec *spec, const char *path);
int vui_pad_binds_known_at(const PadBindSpec *spec, const char *path, int index, char *guid_out, int guid_size,
                           char *name_out, int name_size);
void vui_pad_binds_name(const PadBindSpec *spec, const char *path, const char *guid, char *out, int size);
int vui_pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid);
int vui_pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid);
void vui_pad_binds_sibling_path(const char *base, const char *file_name, char *out, int size);
// Unbinds every store slot from its spec (the state at process start).
void vui_pad_binds_release_all();

// Per-console facades: the same operations with the console's spec.
#define VUI_PAD_FACADE_DECL(prefix, label_name)                                                                   \
  PadBindStore *prefix##_init(const char *path);                                                                  \
  void prefix##_##label_name(const char *path, const char *guid, int button, char *out, int size);               \
  void prefix##_set(const char *path, const char *guid, int button, int kind, int code, int value);              \
  void prefix##_reset(const char *path, const char *guid);                                                        \
  void prefix##_remember(const char *path, const char *guid, const char *name, int deadzone);                    \
  void prefix##_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone);    \
  void prefix##_rename(const char *path, const char *guid, const char *name);                                    \
  void prefix##_delete(const char *path, const char *guid);                                                       \
  int prefix##_known_count(const char *path);                                                                     \
  int prefix##_known_at(const char *path, int index, char *guid_out, int guid_size, char *name_out,              \
                        int name_size);                                                                           \
  void prefix##_name(const char *path, const char *guid, char *out, int size);                                   \
  int prefix##_name_is_custom(const char *path, const char *guid);                                                \
  int prefix##_deadzone(const char *path, const char *guid);

VUI_PAD_FACADE_DECL(vui_psx_pad_binds, label)
VUI_PAD_FACADE_DECL(vui_snes_pad_binds, label)
VUI_PAD_FACADE_DECL(vui_n64_pad_binds, source)

// SNES UI button order (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to
// store order; -1 above 11.
int vui_snes_pad_binds_index_from_ui(int i);
// An older SNES gamepad token ("dpadup", "lb", ...) as an SDL binding name, or null.
const char *vui_snes_pad_binds_legacy_token(const char *token);
// "input.ini" beside the N64 "input.cfg".
void vui_n64_pad_binds_path(const char *base, char *out, int size);
