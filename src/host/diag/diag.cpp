#include "host/diag/diag.h"

#include "host/diag/scripted_input.h"
#include "host/diag/watches.h"
#include "host/host_globals.h"

void kv_diag_startup(void) {
  kv_watches_install();
  kv_scripted_input_startup(s_ninth);
}
