// tests/support/world_client.h: the login tests' scripted client grown into
// a world client: it logs in to a server (tests/server/services/loopback_login.h)
// and then speaks the world's requests, waiting for the replies by type.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "tests/server/services/loopback_login.h"

namespace tavrin::test {

// One container wanted by LOAD_CONTAINERS(_SLOW).
struct container_wish {
  uint8_t kind;
  uint8_t level;
  uint8_t signature[16];
};

class world_client : public loopback_client {
 public:
  // LOAD_CONTAINERS (channel 6) or LOAD_CONTAINERS_SLOW (channel 7).
  void load_containers(uint8_t channel, uint8_t tag, const std::vector<container_wish>& wishes) {
    std::vector<uint8_t> job(5 + 18 * wishes.size());
    put_u32le(job.data(), channel == 6 ? 6002100u : 7002100u);
    job[4] = tag;
    for (size_t i = 0; i < wishes.size(); ++i) {
      uint8_t* e = job.data() + 5 + 18 * i;
      e[0] = wishes[i].kind;
      e[1] = wishes[i].level;
      std::memcpy(e + 2, wishes[i].signature, 16);
    }
    send(channel, job);
  }
  // The next job of that type on the channel within the time (other jobs
  // are passed over), or empty.
  std::vector<uint8_t> receive_type(uint8_t channel, uint32_t type, uint32_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<uint8_t> job = receive(channel, 100);
      if (job.size() >= 4 && get_u32le(job.data()) == type) return job;
    }
    return {};
  }
};

}  // namespace tavrin::test
