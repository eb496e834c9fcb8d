// The eleven console profiles: constant descriptions of each console the library serves.
#include "launcher/launcher_model.h"

namespace {

// The number in each entry equals its position in the table, and the other button tables here keep
// the same rule, so a new button belongs at the end with the next number. MakePsx passes the
// length 24 by hand, so the two must change together.
constexpr LauncherButton kPsxButtons[] = {
    {"Up", 0},          {"Down", 1},         {"Left", 2},          {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},      {"Cross", 6},        {"Square", 7},        {"L1", 8},             {"L2", 9},
    {"R1", 10},         {"R2", 11},          {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},     {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// Shared by the SNES, the Nintendo DS and the two consoles built by MakeSnesLike. An edit here
// reaches all four, and each of their builders passes the length 12 as a literal.
constexpr LauncherButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// The D-pad sits at 4 to 7 here, behind A, B, Z and Start, which is why this console needs a bind
// order that differs from table order.
constexpr LauncherButton kN64Buttons[] = {
    {"A", 0},      {"B", 1},        {"Z", 2},           {"Start", 3},       {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8},    {"R", 9},           {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12}, {"C-Right", 13}, {"Stick Up", 14},  {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// The first eight entries, Up through Start, are the whole three-button pad, and X, Y, Z and Mode
// follow. That split lets the pad modes below describe the smaller pad with just the count 8, so
// the extra buttons must stay at the end.
constexpr LauncherButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
constexpr LauncherButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
// Used by the NES and by both Game Boy profiles, so a change in order or length affects three
// consoles.
constexpr LauncherButton kNesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};

// Genesis: three-button and six-button pads.
constexpr LauncherPadMode kGenesisPadModes[] = {{3, "3-button", 8}, {6, "6-button", 12}};

// Table order unchanged. The twelve entries fill the 3 by 4 bind grid set in MakeSnes.
constexpr int kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Holds indices into kN64Buttons, each of 0 to 17 exactly once. It starts with 4, 5, 6, 7, so the
// D-pad comes first, then 0 to 3 (A, B, Z, Start), and the rest follow in table order. A missing
// or repeated index would drop or double a button.
constexpr int kN64BindOrder[] = {4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// Panel lists carry no length: Make stores only the pointer, so the closing nullptr is the only
// mark of where a list ends. The same holds for the dashboard, settings and controller lists
// below.
const char *const kDashGameController[] = {"game", "controller", nullptr};
const char *const kDashPsx[] = {"game", "controller", "save", nullptr};
const char *const kDashN64[] = {"game", "controller", "tpak", nullptr};
const char *const kDashNds[] = {"game", "controller", "identity", nullptr};
const char *const kSetVideoAudio[] = {"video", "audio", nullptr};
const char *const kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char *const kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char *const kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char *const kSetNds[] = {"video", "audio", "input", nullptr};
const char *const kControllerPanels[] = {"controller_config", nullptr};

// Unlike the panel lists, these name tables have no closing nullptr. Their length travels in
// screen_kind_count, taken with Count.
const char *const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char *const kGbScreens[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White",
                                  "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};
// The profile stores no length for this table, so its size of two is a fixed part of the
// arrangement.
const char *const kNesRenderers[] = {"Accelerated", "Software"};

// File patterns are stored with an explicit count and no terminator, so each builder has to set
// rom_patterns and rom_pattern_count from the same table.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi"};
const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kNesPatterns[] = {"*.nes"};
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};

// Takes the array by reference so that the compiler deduces N. Passing a plain pointer does not
// compile, which rules out a wrong length from a decayed array.
template <typename T, int N>
constexpr int Count(const T (&)[N]) { return N; }

// Fills in what every console needs; the builders then set their extras on the returned copy.
// Several neighbouring arguments are plain ints, so swapping two of them compiles without
// complaint. The profile keeps the pointers it is given and owns nothing, which works because the
// callers pass string literals and file-level tables.
LauncherSystemProfile Make(const char *id, const char *name, const LauncherButton *buttons, int button_count,
                           const char *pad_image, int max_players, int key_slots, int save_kind,
                           uint32_t hotkey_mask, const char *const *dash, const char *const *settings) {
  // The empty braces matter: builders skip fields that do not apply to them, and those must not
  // hold garbage. launcher_profile_brand_image, for one, tests brand_image for null.
  LauncherSystemProfile p{};
  p.id = id;
  p.display_name = name;
  p.buttons = buttons;
  p.button_count = button_count;
  p.pad_image = pad_image;
  p.max_players = max_players;
  p.key_slots = key_slots;
  p.save_kind = save_kind;
  // A default that MakePsx overrides with 2 after this call.
  p.memcard_count = 1;
  // A nonzero mask goes together with a settings list that contains "hotkeys"; the profiles that
  // pass 0 use lists without that panel. Keep the two arguments in step.
  p.hotkey_mask = hotkey_mask;
  p.dashboard_panels = dash;
  p.settings_panels = settings;
  p.controller_panels = kControllerPanels;
  return p;
}

LauncherSystemProfile MakePsx() {
  LauncherSystemProfile p = Make("psx", "PLAYSTATION", kPsxButtons, 24, "pad.tga", 8, 2, 2, 0xC391, kDashPsx, kSetPsx);
  p.pad_analog_image = "pad_analog.tga";
  p.pad_digital_image = "pad_digital.tga";
  p.memcard_count = 2;
  // Changes how rom.cpp treats a selection: the image is only measured, not read and hashed, and
  // the launch gate looks at the disc's verify state instead of the digests. No other profile sets
  // it.
  p.disc_based = 1;
  p.rom_patterns = kPsxPatterns;
  p.rom_pattern_count = Count(kPsxPatterns);
  p.rom_pattern_desc = "PlayStation disc / SBI (.cue/.bin/.car/.sbi)";
  p.brand_image = "brand_psx.tga";
  return p;
}

LauncherSystemProfile MakeSnes() {
  LauncherSystemProfile p = Make("snes", "SUPER NINTENDO", kSnesButtons, 12, "pad.tga", 2, 1, 1, 0xC7FF,
                                 kDashGameController, kSetVideoAudioHotkeys);
  p.gamepad_bind_order = kSnesBindOrder;
  // Columns times rows has to cover the bind order: 3 x 4 = 12 here, and 3 x 6 = 18 for the N64.
  p.bind_grid_columns = 3;
  p.bind_grid_rows = 4;
  p.rom_patterns = kSnesPatterns;
  p.rom_pattern_count = Count(kSnesPatterns);
  p.rom_pattern_desc = "SNES ROM (.sfc .smc .fig .swc)";
  return p;
}

LauncherSystemProfile MakeN64() {
  LauncherSystemProfile p = Make("n64", "NINTENDO 64", kN64Buttons, 18, "pad_n64.tga", 4, 1, 1, 0, kDashN64,
                                 kSetVideoAudio);
  p.gamepad_bind_order = kN64BindOrder;
  p.bind_grid_columns = 3;
  p.bind_grid_rows = 6;
  p.rom_patterns = kN64Patterns;
  p.rom_pattern_count = Count(kN64Patterns);
  p.rom_pattern_desc = "N64 ROM (.z64 .n64 .v64)";
  p.brand_image = "";
  p.wordmark_image = "wordmark_n64.tga";
  return p;
}

LauncherSystemProfile MakeGenesis() {
  LauncherSystemProfile p = Make("genesis", "SEGA GENESIS", kGenesisButtons, 12, "pad_genesis.tga", 2, 1, 1, 0,
                                 kDashGameController, kSetVideoAudio);
  // Both modes share the one twelve-button table passed to Make and differ in how many of its
  // leading entries they use.
  p.pad_modes = kGenesisPadModes;
  p.pad_mode_count = Count(kGenesisPadModes);
  p.ws_cells_offered = 1;
  p.rom_patterns = kGenesisPatterns;
  p.rom_pattern_count = Count(kGenesisPatterns);
  p.rom_pattern_desc = "Sega Genesis ROM (.bin/.md/.gen/.smd)";
  p.brand_image = "brand_genesis.tga";
  return p;
}

LauncherSystemProfile MakeGba() {
  LauncherSystemProfile p = Make("gba", "GAME BOY ADVANCE", kGbaButtons, 10, "pad_gba.tga", 1, 0, 1, 0x03F5,
                                 kDashGameController, kSetGba);
  p.screen_kind_names = kGbaScreens;
  p.screen_kind_count = Count(kGbaScreens);
  p.rom_patterns = kGbaPatterns;
  p.rom_pattern_count = Count(kGbaPatterns);
  p.rom_pattern_desc = "Game Boy Advance ROM (.gba)";
  return p;
}

LauncherSystemProfile MakeNes() {
  LauncherSystemProfile p = Make("nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesButtons, 8, "pad_nes.tga", 2, 0, 1, 0,
                                 kDashGameController, kSetVideoAudio);
  p.rom_patterns = kNesPatterns;
  p.rom_pattern_count = Count(kNesPatterns);
  p.rom_pattern_desc = "NES ROM (.nes)";
  p.renderer_names_pair = kNesRenderers;
  p.hide_sample_rate = 1;
  p.brand_image = "brand_nes.tga";
  return p;
}

// The two Game Boy profiles differ only in these five strings. Buttons, screen names, file
// patterns and panels are common, so a change in the body alters both consoles.
LauncherSystemProfile MakeGbFamily(const char *id, const char *name, const char *pad, const char *desc,
                                   const char *brand) {
  LauncherSystemProfile p = Make(id, name, kNesButtons, 8, pad, 1, 0, 1, 0, kDashGameController, kSetVideoAudio);
  p.screen_kind_names = kGbScreens;
  p.screen_kind_count = Count(kGbScreens);
  p.rom_patterns = kGbPatterns;
  p.rom_pattern_count = Count(kGbPatterns);
  p.rom_pattern_desc = desc;
  p.brand_image = brand;
  return p;
}

// Borrows the SNES button table, since the labels are the same twelve, but has its own pad picture
// and panel lists.
LauncherSystemProfile MakeNds() {
  LauncherSystemProfile p =
      Make("nds", "NINTENDO DS", kSnesButtons, 12, "pad_nds.tga", 1, 0, 0, 0, kDashNds, kSetNds);
  p.rom_patterns = kNdsPatterns;
  p.rom_pattern_count = Count(kNdsPatterns);
  p.rom_pattern_desc = "Nintendo DS ROM (.nds .srl)";
  p.hide_sample_rate = 1;
  p.brand_image = "brand_nds.tga";
  return p;
}

// Sets nothing beyond Make, so brand_image stays unset and launcher_profile_brand_image answers
// with the general mark. The hotkey mask 0x07FF is the SNES mask 0xC7FF without its top two bits.
LauncherSystemProfile MakeSnesLike(const char *id, const char *name) {
  return Make(id, name, kSnesButtons, 12, "pad.tga", 2, 0, 0, 0x07FF, kDashGameController, kSetVideoAudioHotkeys);
}

}  // namespace

extern "C" {

// These objects are filled by function calls during start-up, in the order written. A static
// initialiser in another source file may run earlier and find a profile still zeroed, so read them
// only once main has begun.
const LauncherSystemProfile kSystemProfilePsx = MakePsx();
const LauncherSystemProfile kSystemProfileSnes = MakeSnes();
const LauncherSystemProfile kSystemProfileN64 = MakeN64();
const LauncherSystemProfile kSystemProfileGenesis = MakeGenesis();
const LauncherSystemProfile kSystemProfileGba = MakeGba();
const LauncherSystemProfile kSystemProfileNes = MakeNes();
const LauncherSystemProfile kSystemProfileGbc =
    MakeGbFamily("gbc", "GAME BOY COLOR", "pad_gbc.tga", "Game Boy Color ROM (.gbc/.gb)", "brand_gbc.tga");
const LauncherSystemProfile kSystemProfileGb =
    MakeGbFamily("gb", "GAME BOY", "pad_gb.tga", "Game Boy ROM (.gb/.gbc)", "brand_gb.tga");
const LauncherSystemProfile kSystemProfileNds = MakeNds();
const LauncherSystemProfile kSystemProfileSmsgg = MakeSnesLike("smsgg", "MASTER SYSTEM");
const LauncherSystemProfile kSystemProfileVb = MakeSnesLike("vb", "VIRTUAL BOY");

// Holds addresses, which are fixed before any builder runs. The size is written out: a twelfth
// entry will not compile until the 11 is raised, while raising it alone leaves a null pointer at
// the end.
const LauncherSystemProfile *const kSystemProfiles[11] = {
    &kSystemProfilePsx, &kSystemProfileSnes, &kSystemProfileN64, &kSystemProfileGenesis,
    &kSystemProfileGba, &kSystemProfileNes,  &kSystemProfileGbc, &kSystemProfileGb,
    &kSystemProfileNds, &kSystemProfileSmsgg, &kSystemProfileVb,
};

// Gives three answers: the general mark when the profile or its image is null, nullptr when the
// image is an empty string, and otherwise the profile's own image. Callers must therefore be ready
// for a null result.
const char *launcher_profile_brand_image(const LauncherSystemProfile *profile) {
  if (!profile || !profile->brand_image) return "brand_mark.tga";
  return profile->brand_image[0] ? profile->brand_image : nullptr;
}

}  // extern "C"
