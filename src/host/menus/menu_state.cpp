#include "host/menus/menu_state.h"

#include "sim/run_storage.h"

namespace {

KvMenuState MadeMenuState(void) {
  KvMenuState state;
  state.build_plan = &KvRunRecord<KvConstructionRequest>();
  return state;
}

}  // namespace

KvMenuState g_kv_menus = MadeMenuState();

void kv_menu_state_reset(void) {
  if (g_kv_menus.build_work) KvConstructionFree(g_kv_menus.build_work);
  KvClipboardClear(&g_kv_menus.clipboard);
  KvConstructionRequest *const plan = g_kv_menus.build_plan;
  g_kv_menus = KvMenuState{};
  g_kv_menus.build_plan = plan;
  plan->count = 0;
}
