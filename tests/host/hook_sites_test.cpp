// The hook sites: every address a hook's switch names (its `case` labels and its `pc ==` and
// `at ==` tests) is in the list its file declares, and the program lane stops at every listed
// site of banks $00 and $01 once the hooks are installed, so a hook added to a switch without
// its site is caught here rather than silently run past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame_machine.h"
#include "host/frame/frame_profile.h"
#include "host/frame/music_hooks.h"
#include "host/frame/program_hooks.h"
#include "host/widescreen/widescreen.h"
#include "host/hooks/hooks.h"
#include "host/hooks/hooks_internal.h"
#include "host/menus/frame_hooks.h"
#include "render/render_services.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/world.h"

namespace fs = std::filesystem;
using kvtest::FrameMachine;

namespace {

// An address a source names: the whole K:PC (six digits) or the PC alone (four digits).
struct Named {
  uint32_t value;
  bool with_bank;
  int line;
};

// The addresses `text` compares the CPU's PC or K:PC with.
std::vector<Named> NamedAddresses(const std::string &text) {
  static const std::regex kSite(R"((?:case |\bpc [!=]= |\bat [!=]= )0x([0-9A-Fa-f]{6}|[0-9A-Fa-f]{4})\b)");
  std::vector<Named> out;
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    for (std::sregex_iterator m(line.begin(), line.end(), kSite), end; m != end; ++m) {
      const std::string hex = (*m)[1].str();
      out.push_back({uint32_t(std::strtoul(hex.c_str(), nullptr, 16)), hex.size() == 6, n});
    }
  return out;
}

bool Listed(const KvHookSites &list, const Named &named) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t at = list.sites[i].at;
    if (named.with_bank ? at == named.value : (at & 0xFFFF) == named.value) return true;
  }
  return false;
}

// The addresses of `text` missing from `list`, as "line: $address".
std::vector<std::string> Missing(const std::string &text, const KvHookSites &list) {
  std::vector<std::string> out;
  for (const Named &named : NamedAddresses(text))
    if (!Listed(list, named)) {
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "line %d: $%0*X", named.line, named.with_bank ? 6 : 4,
                    unsigned(named.value));
      out.push_back(buffer);
    }
  return out;
}

std::string Read(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct HookFile {
  const char *path;  // under src/
  const KvHookSites *list;
};

const HookFile kHookFiles[] = {
    {"host/hooks/menus.cpp", &kKvMenuHookSites},
    {"host/hooks/content.cpp", &kKvContentHookSites},
    {"host/hooks/simulation.cpp", &kKvSimHookSites},
    {"host/hooks/traces.cpp", &kKvTraceHookSites},
    {"host/menus/frame_hooks.cpp", &kKvMenuFrameHookSites},
    {"host/widescreen/ws_game_hooks.cpp", &kKvVehicleHookSites},
    {"host/frame/music_hooks.cpp", &kKvMusicHookSites},
    {"host/frame/frame_profile.h", &kKvFrameProfileSites},
    {"render/menu_screens.cpp", &kKvScenarioMenuSites},
    {"sim/scenarios/scenario_event.cpp", &kKvScenarioEventSites},
    {"sim/scenarios/mars.cpp", &kKvMarsScenarioSites},
};

}  // namespace

TEST(HookSites, EveryAddressASwitchNamesIsListed) {
  const fs::path src = fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src";
  for (const HookFile &file : kHookFiles) {
    const std::string text = Read(src / file.path);
    ASSERT_FALSE(text.empty()) << file.path;
    std::string missing;
    for (const std::string &m : Missing(text, *file.list)) missing += "  " + m + "\n";
    EXPECT_TRUE(missing.empty()) << file.path << " names addresses its list lacks:\n" << missing;
  }
}

// The check itself, on small sources.
TEST(HookSites, CheckFindsAnUnlistedAddress) {
  const KvHookSite sites[] = {{0x018976}, {0x03C8A1}};
  const KvHookSites list = KvHookSitesOf(sites);
  const struct {
    const char *text;
    size_t missing;
  } cases[] = {
      {"  case 0x8976: break;\n", 0},            // a PC of a listed site
      {"  case 0x018976:\n", 0},                 // the whole listed site
      {"  case 0x008976:\n", 1},                 // the PC listed in another bank
      {"  if (cpu->pc == 0xC8A1) x();\n", 0},
      {"  if (cpu->pc != 0x9106) return;\n", 1},
      {"  if (at == 0x01AECC) y();\n", 1},
      {"  cpu->pc = 0x9106;\n  case 40: case 0x40:\n", 0},  // a redirect and other labels
  };
  for (const auto &c : cases) EXPECT_EQ(Missing(c.text, list).size(), c.missing) << c.text;
}

// Every listed site of banks $00 and $01 stops the program lane, in the state its list names.
TEST(HookSites, ProgramLaneStopsAtEveryListedSite) {
  auto *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  uint32_t lists = 0;
  const KvHookSites *const *installed = kv_hooks_site_lists(&lists);
  for (const HookFile &file : kHookFiles) {
    for (uint32_t i = 0; i < file.list->count; ++i) {
      const KvHookSite &site = file.list->sites[i];
      if (site.at >> 16 > 0x01) continue;
      FrameMachine m;
      kv_program_install_sites(&m.host, installed, lists);
      m.host.world = world;
      world->test_city = site.when == KV_HOOK_SITE_TEST_CITY;
      m.host.escape_save_active = site.when == KV_HOOK_SITE_ESCAPE_SAVE;
      m.cpu->k = uint8_t(site.at >> 16);
      m.cpu->pc = uint16_t(site.at);
      EXPECT_TRUE(kv_program_host_boundary(m.cpu)) << file.path << std::hex << " $" << site.at;
      if (site.when == KV_HOOK_SITE_ALWAYS) continue;
      world->test_city = 0;
      m.host.escape_save_active = 0;
      EXPECT_FALSE(kv_program_host_boundary(m.cpu)) << file.path << std::hex << " $" << site.at << " out of its state";
    }
  }
  std::free(world);
}

// The lane's boundary table against the lists it is built from, at every address of banks $00
// and $01 in each state a site can need: with the per-address hooks' lists installed and
// without (the frame's own sites alone).
TEST(HookSites, BoundaryTableMatchesTheListsAtEveryAddress) {
  const KvHookSites *const frame_lists[] = {&kKvScenarioMenuSites, &kKvMusicHookSites, &kKvFrameProfileSites};
  uint32_t count = 0;
  const KvHookSites *const *installed = kv_hooks_site_lists(&count);
  auto *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  for (const bool with_hooks : {false, true}) {
    // The listed sites by address: the states in which each is a boundary (bit 0: always).
    std::vector<uint8_t> listed(0x20000, 0);
    auto add = [&](const KvHookSites &list) {
      for (uint32_t i = 0; i < list.count; ++i)
        if (list.sites[i].at <= 0x01FFFF) listed[list.sites[i].at] |= uint8_t(1u << list.sites[i].when);
    };
    for (const KvHookSites *list : frame_lists) add(*list);
    for (uint32_t i = 0; with_hooks && i < count; ++i) add(*installed[i]);
    FrameMachine m;
    if (with_hooks) kv_program_install_sites(&m.host, installed, count);
    m.host.world = world;
    for (const int state : {KV_HOOK_SITE_ALWAYS, KV_HOOK_SITE_ESCAPE_SAVE, KV_HOOK_SITE_TEST_CITY}) {
      m.host.escape_save_active = state == KV_HOOK_SITE_ESCAPE_SAVE;
      world->test_city = state == KV_HOOK_SITE_TEST_CITY;
      size_t wrong = 0;
      for (uint32_t at = 0; at < 0x20000; ++at) {
        const uint8_t k = uint8_t(at >> 16);
        const uint16_t pc = uint16_t(at);
        const bool expected =
            (listed[at] & (1u | 1u << state)) ||
            (k == 0x00 && (KvDispatchChainClaims(KV_STEP_FRAME, 0x00, pc) || KvWaitOwns(pc))) ||
            (k == 0x01 && KvDispatchOwns(KV_KERNEL_TILE_LOOKUP, 0x01, pc));
        m.cpu->k = k;
        m.cpu->pc = pc;
        if (kv_program_host_boundary(m.cpu) != expected && ++wrong <= 5)
          ADD_FAILURE() << (with_hooks ? "hooks installed" : "frame's sites") << ", state " << state << std::hex
                        << ": $" << at << " expected " << expected;
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
  std::free(world);
}
