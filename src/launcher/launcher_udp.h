// UDP port probes and "host:port" endpoint texts for the netplay pages.
//
// A probe opens an IPv4 UDP socket, binds it to 0.0.0.0:port (without address
// reuse, so a port another socket holds is reported busy) and closes it at once; it
// sends nothing and holds nothing. A free port is only advice: the caller still has
// to handle a bind that fails later.
#pragma once

#include <cstddef>

int launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int start, int tries);
int launcher_udp_prepare_guest_bind(char *out, size_t capacity);
int launcher_endpoint_port(const char *address);
int launcher_endpoint_set_port(char *address, size_t capacity, int port);
