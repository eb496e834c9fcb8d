// The diagnostics' start-up: watches installed and scripted-input switches read, right
// after the machine and the CPU record exist.
#pragma once

void kv_diag_startup(void);
