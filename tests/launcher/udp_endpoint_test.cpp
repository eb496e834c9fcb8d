// UDP port probes (only against sockets this test opens on 127.0.0.1) and endpoint
// texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_udp.h"

namespace {

// A UDP socket bound to 127.0.0.1 on a port the system picks; held until destroyed.
struct HeldPort {
  // -1 marks that no socket is owned, so the destructor skips the close.
  int fd = -1;
  int port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port; getsockname then reads back the number it chose. If
    // socket or bind fails, port stays 0, which the test's ASSERT_GT catches.
    a.sin_port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
      port = ntohs(a.sin_port);
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(UdpProbe, HeldPortIsBusyAndProbeHoldsNothing) {
  HeldPort held;
  ASSERT_GT(held.port, 0);
  EXPECT_EQ(launcher_udp_port_available(held.port), 0);
  EXPECT_EQ(launcher_udp_find_free_port(held.port, 1), -1);
  // With two candidates the search may move past the held port. The neighbour may be busy too,
  // giving -1, so only inequality is checked.
  const int next = launcher_udp_find_free_port(held.port, 2);
  EXPECT_NE(next, held.port);
  for (int bad : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;

  // A probe does not keep the port: after our socket closes, probing twice in a row
  // succeeds both times (unless something else on the machine took it meanwhile).
  const int port = held.port;
  ::close(held.fd);
  // Stops the destructor from closing this descriptor number a second time, when it might already
  // belong to something else.
  held.fd = -1;
  if (launcher_udp_port_available(port)) {
    EXPECT_EQ(launcher_udp_port_available(port), 1);
  }
}

TEST(UdpProbe, FindFreePortStopsAtTheLastPort) {
  // Five tries from 65535 would run past the valid range, so the result is that port or, if it is
  // busy, -1.
  const int r = launcher_udp_find_free_port(65535, 5);
  EXPECT_TRUE(r == 65535 || r == -1);
}

TEST(UdpProbe, GuestBindNeedsSixteenBytes) {
  char small[15];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  char out[32];
  if (launcher_udp_prepare_guest_bind(out, sizeof out) == 0) {
    EXPECT_EQ(std::strncmp(out, "0.0.0.0:", 8), 0);
    const int port = std::atoi(out + 8);
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
  }
}

TEST(Endpoint, PortOfAddress) {
  struct {
    const char *address;
    int port;
  } cases[] = {{nullptr, 7777},        {"", 7777},           {"host:", 7777},      {"host", 7777},
               {"1.2.3.4:70000", 7777}, {"1.2.3.4:0", 7777},  {"[::1]:8000", 8000}, {"h:123abc", 123},
               {"h:65535", 65535},     {"h:-5", 7777},       {"h:99999999999999999999", 7777}};
  // Streaming a null char pointer is undefined, hence the substitute text.
  for (const auto &c : cases) EXPECT_EQ(launcher_endpoint_port(c.address), c.port) << (c.address ? c.address : "null");
}

TEST(Endpoint, SetPort) {
  char a[64] = ":7777";
  EXPECT_EQ(launcher_endpoint_set_port(a, sizeof a, 7780), 0);
  EXPECT_STREQ(a, "0.0.0.0:7780");
  EXPECT_EQ(launcher_endpoint_set_port(a, sizeof a, 0), -1);
  EXPECT_STREQ(a, "0.0.0.0:7780");
  char b[64] = "lobby.example";
  EXPECT_EQ(launcher_endpoint_set_port(b, sizeof b, 9000), 0);
  EXPECT_STREQ(b, "lobby.example:9000");
  char c[64] = "[::1]:8000";
  EXPECT_EQ(launcher_endpoint_set_port(c, sizeof c, 8001), 0);
  EXPECT_STREQ(c, "[::1]:8001");
  char d[10] = "1.2.3.4:1";
  EXPECT_EQ(launcher_endpoint_set_port(d, sizeof d, 65535), -1);
  EXPECT_STREQ(d, "1.2.3.4:6");  // truncated, terminated
  char e[4] = "a:1";
  // The size passed is 3, one less than the array: "a:5" needs 4 bytes with its terminator.
  EXPECT_EQ(launcher_endpoint_set_port(e, 3, 5), -1);
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 5), -1);
  // A host part longer than 63 bytes is cut.
  char f[128];
  std::memset(f, 'h', 100);
  std::strcpy(f + 100, ":1");
  EXPECT_EQ(launcher_endpoint_set_port(f, sizeof f, 2), 0);
  // 63 kept host characters plus ":2" make 65.
  EXPECT_EQ(std::strlen(f), 65u);
}

}  // namespace
