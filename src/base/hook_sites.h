// Where a per-address hook acts: each hook file lists the guest addresses its switch names,
// beside the switch, in one of these lists. The frame's program lane hands control back to
// the executor at every listed address of banks $00 and $01 (the executor's steps of banks
// $02 and $03 are never run inside the lane), so a hook whose address is in its file's list
// is never run past; nobody keeps a second list of them.
#pragma once

#include <cstddef>
#include <cstdint>

// When a listed address is a hook site: always, or only while the host is in a state.
enum KvHookSiteWhen : uint8_t {
  KV_HOOK_SITE_ALWAYS,
  KV_HOOK_SITE_ESCAPE_SAVE,  // only while the escape-save dialog is open
  KV_HOOK_SITE_TEST_CITY,    // only while the test city is played
};

struct KvHookSite {
  uint32_t at;                            // bank << 16 | PC
  uint8_t when = KV_HOOK_SITE_ALWAYS;     // a KvHookSiteWhen
};

// One hook file's list.
struct KvHookSites {
  const KvHookSite *sites;
  uint32_t count;
};

template <size_t N>
constexpr KvHookSites KvHookSitesOf(const KvHookSite (&sites)[N]) {
  return {sites, uint32_t(N)};
}
