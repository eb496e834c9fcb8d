// STAND-IN: replaced by the real module at merge
// The two audio-trace hooks the machine core calls.
#pragma once

#include <cstdint>

void audio_trace_set_producer(int producer);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
