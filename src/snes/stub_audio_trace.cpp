// STAND-IN: replaced by the real module at merge
#include "snes/audio_trace.h"

void audio_trace_set_producer(int) {}
void audio_trace_on_cpu_port_read(int, uint8_t) {}
