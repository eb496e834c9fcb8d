// The bus the simulation tests give the executor: the world's guest window first (the banks
// the world hook maps), then the plain guest bus of the synthetic image.
#pragma once

#include <cstdint>

#include "sim/world/guest_window.h"
#include "support/guest_bus.h"

namespace simtest {

struct HostBus {
  kvtest::GuestBus *bus;
  KvWorldGuest window{};
  static uint8_t Read(void *u, uint32_t a) {
    HostBus *h = static_cast<HostBus *>(u);
    uint8_t v;
    if (KvWorldGuestRead(&h->window, a, &v)) return v;
    return kvtest::GuestBus::Read(h->bus, a);
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    HostBus *h = static_cast<HostBus *>(u);
    if (KvWorldGuestWrite(&h->window, a, v)) return;
    kvtest::GuestBus::Write(h->bus, a, v);
  }
};

}  // namespace simtest
