// The UDP port probe, the free-port search, the guest bind and the endpoint texts.
#include "launcher/launcher_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1 socket could not be created, 0 bind failed, 1 bound.
int probe(int port) {
  // Close-on-exec keeps the descriptor out of a child process started while the probe is open.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::close(fd);
  return rc == 0 ? 1 : 0;
}

}  // namespace

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  return probe(port) == 1 ? 1 : 0;
}

// A start outside 1 to 65535 becomes 7777 and a tries count of zero or less becomes 32. The search
// does not wrap: start 65530 with 32 tries probes six ports, then gives -1.
int launcher_udp_find_free_port(int start, int tries) {
  if (start < 1 || start > 65535) start = 7777;
  if (tries <= 0) tries = 32;
  for (int port = start; port <= 65535 && tries > 0; ++port, --tries)
    if (probe(port) == 1) return port;
  return -1;
}

int launcher_udp_prepare_guest_bind(char *out, size_t capacity) {
  for (int port = 7778; port <= 7809; ++port) {
    if (probe(port) != 1) continue;
    if (!out || capacity < 16) return -1;
    int n = std::snprintf(out, capacity, "0.0.0.0:%d", port);
    return (n > 0 && size_t(n) < capacity) ? 0 : -1;
  }
  return -1;
}

// Falls back to 7777 for anything unusable: "host", "host:" and "host:70000" all give 7777, while
// "host:8000x" gives 8000.
int launcher_endpoint_port(const char *address) {
  if (!address || !*address) return 7777;
  const char *colon = std::strrchr(address, ':');
  if (!colon || !colon[1]) return 7777;
  // Leading digits only, as the C library's integer conversion reads them; bounded
  // so that a long digit run cannot overflow.
  const char *p = colon + 1;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Tested after each digit, so value never passes 655359 before the loop stops.
    if (value > 65535) return 7777;
  }
  if (negative) value = -value;
  return (value >= 1 && value <= 65535) ? int(value) : 7777;
}

// The host is copied out first because address is both source and target of the print. It is cut
// at 63 bytes, and an empty host becomes 0.0.0.0. When the result does not fit, -1 is returned
// with address already overwritten.
int launcher_endpoint_set_port(char *address, size_t capacity, int port) {
  if (capacity < 4 || !address || port < 1 || port > 65535) return -1;
  char host[64];
  const char *colon = std::strrchr(address, ':');
  size_t len = colon ? size_t(colon - address) : std::strlen(address);
  if (len > 63) len = 63;
  std::memcpy(host, address, len);
  host[len] = '\0';
  if (!host[0]) std::strcpy(host, "0.0.0.0");
  int n = std::snprintf(address, capacity, "%s:%d", host, port);
  return (n > 0 && size_t(n) < capacity) ? 0 : -1;
}
