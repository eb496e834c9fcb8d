#include "host/diag/run_reports.h"

double s_perf_raster_ms, s_perf_native_ms, s_perf_custom_ms, s_perf_power_ms, s_perf_batches_ms, s_perf_population_ms;
uint64_t s_perf_spatial_cells, s_perf_native_development_calls;
namespace { KvPerfTotals s_totals; }
void kv_run_reports_open(void) {}
bool kv_perf_timing(void) { return false; }
double kv_perf_ms(uint64_t) { return 0; }
void kv_perf_pass(const KvPassTimes *, int) {}
void kv_perf_second_summary(double, double) {}
void kv_developer_traces(double) {}
void kv_debug_live_reset(void) {}
const KvPerfTotals *kv_perf_totals(void) { return &s_totals; }
void kv_run_reports_close(void) {}
