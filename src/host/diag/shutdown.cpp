/*
 * Shutdown does no work: the context is ignored and 0 returned.
 */
#include "host/diag/shutdown.h"

int kv_shutdown_sequence(KvShutdownContext *) { return 0; }
