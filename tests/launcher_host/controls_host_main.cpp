// A host for the controller-page and mods-page window tests. It describes a console chosen
// by KV_CONSOLE ("psx" PlayStation-like with mouse, motion and assist shortcuts; "n64"
// N64-like with a transfer pak, motion and the light gun; "snes") and offers a stub mods
// provider with three packages (versions, authors with links, a removable one, options of
// every kind), three features (a camera feature, a developer feature with validation
// results, one with an owner file that cannot be disabled) and one package that failed to
// load. Every provider
// call that changes something is appended as one line to the file KV_CALLS.
//   KV_PROVIDER=packages  leaves out the feature slots, so only the packages view exists
//   KV_PATCH=<file>       offers ROM patching with that patch chosen (cache: KV_PATCH_CACHE)
//   KV_VPAD=1             attaches an SDL virtual gamepad and gives it to player 1
//   KV_VPAD=attach        attaches it only (the player chooses it in the source combo)
//   KV_VPAD_PRESS=1       taps the virtual pad's Guide button every 400 ms (a button the
//                         launcher's pad navigation leaves alone), so a pad capture gets it
//   KV_FIXTURE_ROM=<file> expected digests of that file (the ROM verifies)
// Prints "result=<r> patch=<enabled> source0=<n>" when the launcher returns.
#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher.h"
#include "host_common.h"

namespace {

// Serves a small in-memory set of packages, features and options to the launcher window through a
// table of C callbacks, and logs the calls that change them. Getters fill the caller's record and
// return 1, or 0 for a bad index. Changing calls are recorded first and then update the globals,
// so later getters report the new state; a refusal leaves its reason in g_error. main prepares the
// settings block, app info and provider, runs the window with them and prints what the block holds
// afterwards.
void Record(const std::string &line) {
  const char *path = std::getenv("KV_CALLS");
  if (!path) return;
  // Opened and closed for each line, so a test can read a call while the window is still open, and
  // the lines keep the order of the calls.
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

using kv_host_test::ReadAll;
using kv_host_test::Set;

// One stub package: fixed texts plus the state that Remove, SetPackageEnabled and SelectVersion
// change.
struct Pkg {
  const char *id, *name, *authors, *description, *license, *source_url;
  const char *versions[3];
  int version_count;
  // Index into `versions`; must stay below version_count, since PackageGet and FeatureGet use it
  // unchecked.
  int current;
  // option_count has to agree with PackageOptionGet, which has options for kv-voxel alone: 4
  // there, 0 for the other two.
  int removable, state_warning, enabled, option_count;
  // Removal is a mark, not an erase, so the array positions stay fixed and FeatureGet can still
  // look the package up.
  bool removed;
};

// The numbers after the versions follow the field order. For kv-voxel, 3, 2, 1, 0, 1, 4 means
// three versions, current index 2 ("2.1.0"), removable, no warning, enabled, four options.
Pkg g_pkgs[3] = {
    {"kv-voxel", "Voxel View", "Ana Lima and Bo Chen", "A free camera over the city in 3D.", "MIT",
     "https://example.org/voxel", {"1.0.0", "2.0.0", "2.1.0"}, 3, 2, 1, 0, 1, 4, false},
    {"kv-retro", "Retro Palette", "Cy", "Period colours for the map.", "", "", {"0.9", nullptr, nullptr}, 1, 0, 1, 1,
     0, 0, false},
    {"kv-base", "Base Pack", "The Team", "Shared assets.", "CC0", "", {"1.0", nullptr, nullptr}, 1, 0, 0, 0, 1, 0,
     false},
};

// Maps the launcher's package index to a position in g_pkgs. Once kv-retro is removed this returns
// {0, 2}, so index 1 then means kv-base.
std::vector<int> Visible() {
  std::vector<int> v;
  for (int i = 0; i < 3; ++i)
    if (!g_pkgs[i].removed) v.push_back(i);
  return v;
}
// Returns null for a null, unknown or removed id, which the callers turn into a refusal or a count
// of 0.
Pkg *FindPkg(const char *id) {
  for (Pkg &p : g_pkgs)
    if (!p.removed && id && std::strcmp(p.id, id) == 0) return &p;
  return nullptr;
}

// Holds the latest refusal; a later success does not clear it.
std::string g_error = "";
// Returns 0, the callbacks' failure value, so that a caller can store the reason and refuse in one
// statement.
int Fail(const char *why) {
  g_error = why;
  return 0;
}

int PackageCount(void *) { return static_cast<int>(Visible().size()); }
// `index` counts the packages still present, as PackageCount does, so it must go through Visible
// before it can index g_pkgs.
int PackageGet(void *, int index, VantorLauncherCModPackage *out) {
  const std::vector<int> v = Visible();
  if (!out || index < 0 || index >= static_cast<int>(v.size())) return 0;
  const Pkg &p = g_pkgs[v[static_cast<size_t>(index)]];
  Set(out->id, p.id);
  Set(out->version, p.versions[p.current]);
  Set(out->name, p.name);
  Set(out->authors, p.authors);
  Set(out->description, p.description);
  Set(out->license, p.license);
  Set(out->source_url, p.source_url);
  // The link names match the two people in the package's authors text. One link is a web address
  // and the other a file URL, so the page gets both schemes.
  if (std::strcmp(p.id, "kv-voxel") == 0) {
    Set(out->author_links[0].name, "Ana Lima");
    Set(out->author_links[0].url, "https://example.org/ana");
    Set(out->author_links[1].name, "Bo Chen");
    Set(out->author_links[1].url, "file:///etc/passwd");
    out->author_link_count = 2;
  }
  if (p.state_warning) Set(out->state_text, "Needs a newer launcher");
  out->enabled = p.enabled;
  out->option_count = p.option_count;
  out->removable = p.removable;
  out->state_warning = p.state_warning;
  return 1;
}

// Option values shared by the camera feature and its package.
std::string g_values[4] = {"true", "wide", "50", "City"};
// The tables here and g_values share one index. Index 2, for example, gives "height" of kind 2 in
// the group "Placement" with the value "50", in a range of 0 to 100 by steps of 5.
int OptionFill(int index, VantorLauncherCModOption *out) {
  if (!out || index < 0 || index > 3) return 0;
  static const char *const kIds[4] = {"smooth", "lens", "height", "label"};
  static const char *const kLabels[4] = {"Smooth motion", "Lens", "Height", "Caption"};
  static const int kKinds[4] = {0, 1, 2, 3};
  Set(out->id, kIds[index]);
  Set(out->label, kLabels[index]);
  Set(out->description, "An option of the camera.");
  Set(out->group, index < 2 ? "" : "Placement");
  Set(out->value, g_values[index].c_str());
  out->kind = kKinds[index];
  out->min = 0;
  out->max = 100;
  out->step = 5;
  // Only "lens" has choices; the 2 must match the indexes 0 and 1 that ChoiceFill accepts.
  out->choice_count = index == 1 ? 2 : 0;
  return 1;
}
int PackageOptionGet(void *, const char *pkg, int index, VantorLauncherCModOption *out) {
  return pkg && std::strcmp(pkg, "kv-voxel") == 0 && OptionFill(index, out);
}
int ChoiceFill(const char *option, int index, VantorLauncherCModChoice *out) {
  if (!option || std::strcmp(option, "lens") != 0 || !out || index < 0 || index > 1) return 0;
  Set(out->value, index == 0 ? "wide" : "narrow");
  Set(out->label, index == 0 ? "Wide angle" : "Narrow");
  return 1;
}
// The package is ignored because the option id "lens" alone identifies the choices; ChoiceGet does
// the same for features.
int PackageChoiceGet(void *, const char *, const char *option, int index, VantorLauncherCModChoice *out) {
  return ChoiceFill(option, index, out);
}
int VersionCount(void *, const char *pkg) {
  const Pkg *p = FindPkg(pkg);
  return p ? p->version_count : 0;
}
int VersionGet(void *, const char *pkg, int index, VantorLauncherCModVersion *out) {
  const Pkg *p = FindPkg(pkg);
  if (!p || !out || index < 0 || index >= p->version_count) return 0;
  Set(out->version, p->versions[index]);
  // Compared with the live index, so the mark moves as soon as SelectVersion succeeds.
  out->current = index == p->current;
  return 1;
}
// Always refuses, but the path is recorded first, so a test can still check what the launcher
// asked for.
int Install(void *, const char *path) {
  Record(std::string("install ") + (path ? path : ""));
  return Fail("installing is not supported here");
}
// The version is recorded but not used: the whole package goes, whichever version is named.
// kv-base is refused because its removable flag is 0.
int Remove(void *, const char *pkg, const char *version) {
  Record(std::string("remove ") + (pkg ? pkg : "") + " " + (version ? version : ""));
  Pkg *p = FindPkg(pkg);
  if (!p || !p->removable) return Fail("cannot remove that package");
  p->removed = true;
  return 1;
}
// Changes the package's own flag only; the enabled flags in g_feats are separate and stay as they
// are.
int SetPackageEnabled(void *, const char *pkg, int enabled) {
  Record(std::string("package_enabled ") + (pkg ? pkg : "") + " " + std::to_string(enabled));
  Pkg *p = FindPkg(pkg);
  if (!p) return Fail("no such package");
  p->enabled = enabled;
  return 1;
}
int SelectVersion(void *, const char *pkg, const char *version) {
  Record(std::string("select_version ") + (pkg ? pkg : "") + " " + (version ? version : ""));
  Pkg *p = FindPkg(pkg);
  // An unknown package leaves `p` null, which skips the loop and ends in the same refusal as an
  // unknown version. Selecting "1.0.0" of kv-voxel sets current to 0.
  for (int i = 0; p && i < p->version_count; ++i)
    if (version && std::strcmp(p->versions[i], version) == 0) {
      p->current = i;
      return 1;
    }
  return Fail("no such version");
}
int SetOptionValue(const char *option, const char *value) {
  // Must keep the order of the ids in OptionFill, because the position found here is the index
  // into g_values.
  static const char *const kIds[4] = {"smooth", "lens", "height", "label"};
  for (int i = 0; i < 4; ++i)
    if (option && std::strcmp(option, kIds[i]) == 0) {
      // Stored as given, without a check against the option's kind or range; null becomes an empty
      // value.
      g_values[i] = value ? value : "";
      return 1;
    }
  return Fail("no such option");
}
// Ends in the same store as SetOption, so a value changed on the package shows on the camera
// feature too, and the other way round.
int SetPackageOption(void *, const char *pkg, const char *option, const char *value) {
  Record(std::string("package_option ") + (pkg ? pkg : "") + " " + (option ? option : "") + " " + (value ? value : ""));
  return SetOptionValue(option, value);
}
// Nothing to apply here: each change took effect in its own call, and the log line shows when the
// launcher committed and with which ROM.
int Commit(void *, const char *rom) {
  Record(std::string("commit ") + (rom ? rom : ""));
  return 1;
}
// Points into g_error, so the text must be used or copied before the next refusal replaces it.
const char *LastError(void *) { return g_error.c_str(); }

// `id` and `pkg` together identify a feature in SetFeatureEnabled, and `pkg` must name an entry of
// g_pkgs for its version, name and authors to be found.
struct Feat {
  const char *id, *pkg, *title, *group;
  int enabled, camera, maturity, warning, options;
};
Feat g_feats[3] = {
    {"camera", "kv-voxel", "Voxel Camera", "Presentation", 1, 1, 1, 0, 4},
    {"palette", "kv-retro", "Retro Palette", "", 0, 0, 2, 1, 0},
    {"hud", "kv-base", "City HUD", "Presentation", 1, 0, 0, 0, 0},
};
// Empty until OwnerSet stores a path; OwnerGet reports it back.
std::string g_owner_path;

int FeatureCount(void *) { return 3; }
int FeatureGet(void *, int index, VantorLauncherCModFeature *out) {
  if (!out || index < 0 || index > 2) return 0;
  const Feat &f = g_feats[index];
  const Pkg *p = nullptr;
  // Searches the array directly instead of using FindPkg, so a feature whose package was removed
  // still gets its texts.
  for (const Pkg &q : g_pkgs)
    if (std::strcmp(q.id, f.pkg) == 0) p = &q;
  Set(out->id, f.id);
  Set(out->package_id, f.pkg);
  Set(out->version, p ? p->versions[p->current] : "");
  Set(out->name, p ? p->name : "");
  Set(out->title, f.title);
  Set(out->group, f.group);
  Set(out->authors, p ? p->authors : "");
  Set(out->description, p ? p->description : "");
  // A warning wins over the enabled state: the palette feature shows the outdated text although it
  // is disabled.
  Set(out->state_text, f.warning ? "Palette file is outdated" : (f.enabled ? "Enabled" : "Disabled"));
  out->enabled = f.enabled;
  out->option_count = f.options;
  out->state_warning = f.warning;
  out->adds_camera_controls = f.camera;
  out->maturity = f.maturity;
  return 1;
}
// Only the feature id decides; the package just has to be non-null. The && chain gives the 1 or 0
// the callback returns.
int OptionGet(void *, const char *pkg, const char *feat, int index, VantorLauncherCModOption *out) {
  return pkg && feat && std::strcmp(feat, "camera") == 0 && OptionFill(index, out);
}
int ChoiceGet(void *, const char *, const char *, const char *option, int index, VantorLauncherCModChoice *out) {
  return ChoiceFill(option, index, out);
}
int SetFeatureEnabled(void *, const char *pkg, const char *feat, int enabled) {
  Record(std::string("feature_enabled ") + (pkg ? pkg : "") + "/" + (feat ? feat : "") + " " + std::to_string(enabled));
  // Only disabling is refused, and it must be caught before the loop changes the flag. Enabling
  // the feature goes on as usual.
  if (feat && std::strcmp(feat, "hud") == 0 && !enabled) return Fail("City HUD is required by Base Pack");
  for (Feat &f : g_feats)
    if (feat && pkg && std::strcmp(f.id, feat) == 0 && std::strcmp(f.pkg, pkg) == 0) {
      f.enabled = enabled;
      return 1;
    }
  return Fail("no such feature");
}
int SetOption(void *, const char *pkg, const char *feat, const char *option, const char *value) {
  Record(std::string("option ") + (pkg ? pkg : "") + "/" + (feat ? feat : "") + " " + (option ? option : "") + " " +
         (value ? value : ""));
  return SetOptionValue(option, value);
}
// The count of 2 must match the indexes DiagnosticGet accepts.
int DiagnosticCount(void *, const char *, const char *feat) { return feat && std::strcmp(feat, "palette") == 0 ? 2 : 0; }
int DiagnosticGet(void *, const char *, const char *feat, int index, VantorLauncherCModDiagnostic *out) {
  if (!feat || std::strcmp(feat, "palette") != 0 || !out || index < 0 || index > 1) return 0;
  // The first result has the higher severity value and fills every field, while the second leaves
  // the resource and both involved ids empty, so the page has to lay out a full and a bare entry.
  out->severity = index == 0 ? 2 : 1;
  Set(out->message, index == 0 ? "Colour table has 15 entries, 16 expected." : "Uses an old manifest format.");
  Set(out->resource, index == 0 ? "palette/city.pal" : "");
  Set(out->involved_first, index == 0 ? "kv-base" : "");
  Set(out->involved_second, index == 0 ? "kv-voxel" : "");
  return 1;
}
int OwnerCount(void *, const char *, const char *feat) { return feat && std::strcmp(feat, "hud") == 0 ? 1 : 0; }
int OwnerGet(void *, const char *, const char *feat, int index, VantorLauncherCModOwnerFile *out) {
  if (!feat || std::strcmp(feat, "hud") != 0 || index != 0 || !out) return 0;
  Set(out->id, "font");
  Set(out->label, "Original font sheet");
  Set(out->description, "The font from your own copy of the game.");
  Set(out->path, g_owner_path.c_str());
  // The extra commas are deliberate input for the launcher's pattern splitting: cut at each comma,
  // this gives five pieces, of which only "*.bin" and "*.rom" are not empty.
  Set(out->patterns, ",*.bin,,*.rom,");
  Set(out->filter_description, "Font sheets");
  Set(out->kind, "file");
  return 1;
}
// A null path is stored as an empty one, which clears the file. The package and feature are
// ignored since only one owner file exists.
int OwnerSet(void *, const char *, const char *, const VantorLauncherCModOwnerFile *e, const char *path) {
  Record(std::string("owner_file ") + (e ? e->id : "") + " " + (path ? path : ""));
  g_owner_path = path ? path : "";
  return 1;
}
int LoadFailureCount(void *) { return 1; }
// Describes a package that is not in g_pkgs, so this failure is its only trace in the provider.
int LoadFailureGet(void *, int index, VantorLauncherCModDiagnostic *out) {
  if (index != 0 || !out) return 0;
  out->severity = 2;
  Set(out->message, "manifest.json: missing field 'id'");
  Set(out->resource, "/mods/broken.zoduri");
  return 1;
}

// Zero-initialised, so slots left unset are null; without `features` that holds for the whole
// feature, diagnostic and owner-file group.
VantorLauncherCModsProvider MakeProvider(bool features) {
  VantorLauncherCModsProvider p{};
  p.package_count = PackageCount;
  p.package_get = PackageGet;
  p.package_option_get = PackageOptionGet;
  p.package_choice_get = PackageChoiceGet;
  p.version_count = VersionCount;
  p.version_get = VersionGet;
  p.install = Install;
  p.remove = Remove;
  p.set_package_enabled = SetPackageEnabled;
  p.select_version = SelectVersion;
  p.set_package_option = SetPackageOption;
  p.commit = Commit;
  p.last_error = LastError;
  p.load_failure_count = LoadFailureCount;
  p.load_failure_get = LoadFailureGet;
  p.package_extension = ".zoduri";
  if (features) {
    p.feature_count = FeatureCount;
    p.feature_get = FeatureGet;
    p.option_get = OptionGet;
    p.choice_get = ChoiceGet;
    p.set_feature_enabled = SetFeatureEnabled;
    p.set_option = SetOption;
    p.diagnostic_count = DiagnosticCount;
    p.diagnostic_get = DiagnosticGet;
    p.owner_file_count = OwnerCount;
    p.owner_file_get = OwnerGet;
    p.owner_file_set = OwnerSet;
  }
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  static VantorLauncherCSettings block;
  kv_host_test::SeedBlock(&block);
  block.enable_audio = 1;
  block.mouse_sensitivity = 0.2f;
  block.gyro_sensitivity = 1.0f;
  block.mouse_binds[0] = 6;
  block.mouse_binds[1] = -1;
  block.mouse_binds[2] = 99;
  block.deadzone[0] = 20;
  // Player 1 starts on source 1 and the other seven on 0. A virtual pad may replace player 1's
  // source further down.
  for (int i = 0; i < 8; ++i) block.input_source[i] = i == 0 ? 1 : 0;
  block.assist_keys[0] = SDL_SCANCODE_F5;
  // The bind is 1000 plus a bit mask of gamepad buttons. Back is button 4 and Start is button 6,
  // so this is 1000 + 16 + 64 = 1080.
  block.assist_pad_binds[0] = 1000 + (1 << SDL_GAMEPAD_BUTTON_BACK) + (1 << SDL_GAMEPAD_BUTTON_START);

  const char *console = std::getenv("KV_CONSOLE");
  // An unset or unknown KV_CONSOLE ends in the last branch below, the PlayStation-like console.
  const std::string kind = console ? console : "psx";
  static const char *const kAssist[2] = {"Quick save", "Quick load"};
  VantorLauncherCAppInfo app = kv_host_test::MakeApp("Controls Test", "PLAYSTATION", "disc");
  app.player_count = 2;
  app.offer_input_sources = 1;
  app.offer_deadzone = 1;
  if (kind == "n64") {
    app.console_name = "NINTENDO 64";
    app.media_noun = "ROM";
    app.tpak_port_count = 1;
    app.offer_gyro = 1;
    app.offer_zapper = 1;
  } else if (kind == "snes") {
    app.console_name = "SUPER NINTENDO";
    app.media_noun = "ROM";
  } else {
    app.offer_mouse_source = 1;
    app.offer_gyro = 1;
    app.assist_action_names = kAssist;
    app.assist_action_count = 2;
    app.assist_tools_offered = 1;
  }
  static uint8_t sha256[1][32];
  if (const char *fixture = std::getenv("KV_FIXTURE_ROM")) {
    const std::vector<uint8_t> bytes = ReadAll(fixture);
    kv_host_test::ExpectDigests(&app, bytes, sha256);
    // The SHA-1 too: a ROM patch is only prepared for a ROM whose SHA-1 is known.
    static char sha1_hex[41];
    // Static because `app` keeps pointers to the list and the digits, and the window runs after
    // this block has ended.
    static const char *sha1_list[1] = {sha1_hex};
    uint8_t d[20];
    virerura_sha1_compute(bytes.data(), bytes.size(), d);
    virerura_sha1_hex(d, sha1_hex);
    app.sha1_hex_list = sha1_list;
    app.sha1_count = 1;
  }
  if (const char *patch = std::getenv("KV_PATCH")) {
    app.rom_patch_supported = 1;
    app.rom_patch_note = "Patches are applied to a copy; your ROM is never changed.";
    app.patch_cache_dir = std::getenv("KV_PATCH_CACHE");
    // Filling in the path makes the patch already chosen when the window opens. rom_patch_enabled
    // is not touched here, so the final line prints whatever the run left in it.
    std::snprintf(block.rom_patch_path, sizeof block.rom_patch_path, "%s", patch);
  }
  static VantorLauncherCModsProvider provider = MakeProvider(!kv_host_test::EnvIs("KV_PROVIDER", "packages"));
  // With KV_PROVIDER=none the pointer keeps the null that MakeApp gave it, so the launcher gets no
  // mods provider.
  if (!kv_host_test::EnvIs("KV_PROVIDER", "none")) app.mods_provider = &provider;

  // SDL never gives a joystick the id 0, so 0 stands for "no pad" in the checks below.
  SDL_JoystickID vpad = 0;
  if (std::getenv("KV_VPAD")) {
    SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD);
    SDL_VirtualJoystickDesc desc;
    // Has to come before the fields are set, since it clears the whole struct and records its
    // size.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "KV Virtual Pad";
    vpad = SDL_AttachVirtualJoystick(&desc);
    if (vpad) {
      char guid[33];
      SDL_GUIDToString(SDL_GetJoystickGUIDForID(vpad), guid, sizeof guid);
      std::printf("vpad=%s\n", guid);
      if (!kv_host_test::EnvIs("KV_VPAD", "attach")) {  // "attach": connected, not chosen
        // Source 2 together with the GUID ties player 1 to this pad, in place of source 1 set
        // above.
        block.input_source[0] = 2;
        std::snprintf(block.pad_guid[0], sizeof block.pad_guid[0], "%s", guid);
      }
    } else {
      std::printf("vpad=none %s\n", SDL_GetError());
    }
    // Output to a pipe is fully buffered; without the flush a test would not see the pad's line
    // until the host exits.
    std::fflush(stdout);
  }

  std::atomic<bool> stop{false};
  std::thread presser;
  // Null unless a pad was attached and KV_VPAD_PRESS is set, and then no thread is started.
  SDL_Joystick *joystick = (vpad && std::getenv("KV_VPAD_PRESS")) ? SDL_OpenJoystick(vpad) : nullptr;
  if (joystick) {
    // The thread uses `stop` and `joystick` by reference, so it must be joined before main leaves
    // their scope.
    presser = std::thread([&] {
      // One round is 250 ms released and 150 ms held, the 400 ms period. `stop` is tested once per
      // round, so the join can take about that long.
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_GUIDE, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_GUIDE, false);
      }
    });
  }

  // The ROM path is optional; without an argument the launcher gets null.
  const char *rom = argc > 1 ? argv[1] : nullptr;
  char out[1024] = "";
  const int r = vantor_launcher_run_window("Controls test", &block, &app, ".", rom, out, sizeof out);
  // Must be set before the join, which would otherwise wait forever. The join itself is needed
  // because destroying a running std::thread ends the process.
  stop = true;
  if (presser.joinable()) presser.join();
  // Read from the block after the run, so a test sees the source and patch setting as the launcher
  // left them.
  std::printf("result=%d patch=%d source0=%d\n", r, block.rom_patch_enabled, block.input_source[0]);
  return 0;
}
