// The back rooms' names: every function the renderer's and the widescreen composition's shared
// headers declare carries its front door's prefix, unless it is one of the established names of
// the pixel, row and screen pieces, which stay as they are (listed here per header). A new
// unprefixed function in one of these headers fails here until it takes the prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_scope.h"

namespace {

namespace fs = std::filesystem;

// The functions declared or defined at file scope of a header's text, by name.
std::vector<std::string> FileScopeFunctions(const std::string &text) {
  std::vector<std::string> names;
  for (const kvtest::FileScopeFunction &f : kvtest::FileScopeFunctions(text)) names.push_back(f.name);
  return names;
}

// The names of `names` that neither begin with one of `prefixes` nor are among `kept`.
std::vector<std::string> Unprefixed(const std::vector<std::string> &names, const std::vector<std::string> &prefixes,
                                    const std::set<std::string> &kept) {
  std::vector<std::string> out;
  for (const std::string &n : names) {
    bool ok = kept.count(n) > 0;
    for (const std::string &p : prefixes) ok = ok || n.rfind(p, 0) == 0;
    if (!ok) out.push_back(n);
  }
  return out;
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct BackRoom {
  const char *header;
  std::vector<std::string> prefixes;
  std::set<std::string> kept;
};

TEST(BackRoomNames, EveryFunctionCarriesItsFrontDoorsPrefix) {
  const fs::path src = fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src";
  // The renderer's pieces and their words (docs/layout.md).
  const std::vector<std::string> renderer = {"KvRenderer",   "KvCity",      "KvMapView_",     "KvVehicles_", "KvFleet",
                                             "KvTitleSign_", "KvSelector_", "KvScenarioMenu", "KvNativePpu"};
  const BackRoom rooms[] = {
      {"render/renderer_internal.h",
       renderer,
       {"tile_pixel", "sprite_pixel", "composite_color", "bg_sample", "cell_pixel", "find_wood", "rom_read",
        "edge_has_overlay", "render_row", "capture_native_row", "host_sprite_row", "land_point",
        "city_hud_row", "KvObjLayerCode"}},
      {"render/screens.h",
       renderer,
       {"clipboard_text", "zoom_local", "map_device_pixel", "setup_text", "record"}},
      {"render/city_rows.h",
       renderer,
       {"terrain_row", "terrain_planes", "terrain_resources", "terrain_city_row", "terrain_objects_grid",
        "power_warning_cell", "power_warning_pixel", "powered_owner_near", "stale_power_warning", "mars_status_rect",
        "zoom_city_row", "view_label_near"}},
      {"host/widescreen/ws_internal.h", {"kv_ws_", "kv_host_map_", "kv_seam_"}, {"host_map_init"}},
  };
  for (const BackRoom &room : rooms) {
    const std::string text = ReadText(src / room.header);
    ASSERT_FALSE(text.empty()) << room.header;
    const std::vector<std::string> names = FileScopeFunctions(text);
    EXPECT_GT(names.size(), 3u) << room.header << ": the declarations were not found";
    std::string list;
    for (const std::string &n : Unprefixed(names, room.prefixes, room.kept)) list += " " + n;
    EXPECT_TRUE(list.empty()) << room.header << " exports names without its prefix:" << list;
  }
}

TEST(BackRoomNames, DeclarationsAreFoundAtFileScopeOnly) {
  const std::string text =
      "// void commented_out(int);\n"
      "namespace kv_detail {\n"
      "int in_namespace(int a);\n"
      "}  // namespace kv_detail\n"
      "struct KvThing {\n"
      "  int member(int a);\n"
      "  int field;\n"
      "};\n"
      "inline int KvInline(int a) {\n"
      "  return helper(a);\n"
      "}\n"
      "uint32_t *read_screen(const KvThing *t,\n"
      "                      int (*fn)(void *), void *user);\n"
      "/* void block_comment(void); */\n"
      "typedef void (*KvFn)(int);\n"
      "extern \"C\" {\n"
      "void c_entry(void);\n"
      "}\n";
  const std::vector<std::string> expected = {"in_namespace", "KvInline", "read_screen", "c_entry"};
  EXPECT_EQ(FileScopeFunctions(text), expected);
  std::vector<bool> defined;  // a body follows: the inline function alone
  for (const kvtest::FileScopeFunction &f : kvtest::FileScopeFunctions(text)) defined.push_back(f.defined);
  EXPECT_EQ(defined, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(Unprefixed(expected, {"Kv"}, {"c_entry"}), (std::vector<std::string>{"in_namespace", "read_screen"}));
}

}  // namespace
