// tests/support/free_port.h: a UDP port nobody holds, for a server process
// started by a test; tests running at once in other processes pick others.
#pragma once
#include <cstdint>

#include "platform/system_info.h"
#include "platform/udp_socket.h"

namespace tavrin {

// A free UDP port in [low, high), tried from a point that differs per process.
inline uint16_t free_port(uint16_t low, uint16_t high) {
  uint32_t span = high - low;
  uint32_t start = (uint32_t(process_id()) * 7919u) % span;
  for (uint32_t i = 0; i < span; ++i) {
    uint16_t port = uint16_t(low + (start + i * 37u) % span);
    udp_socket_set probe{};
    if (open_udp_sockets(probe, port, udp_families::both) == 0) {
      close_udp_sockets(probe);
      return port;
    }
  }
  return 0;
}

}  // namespace tavrin
