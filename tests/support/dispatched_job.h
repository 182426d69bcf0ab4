// tests/support/dispatched_job.h: one job run through the assembled
// server's dispatcher (size rule, peer rule, handler), as a channel thread
// runs it: for the checks that a handler no longer makes itself.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/dispatch.h"
#include "transport/job_types.h"

namespace tavrin::test {

// The dispatcher's result for `size` bytes of `job` (its type code first)
// from `session`, on the type's channel.
inline int32_t dispatched_result(uint32_t session, const uint8_t* job, uint32_t size) {
  uint32_t type = get_u32le(job);
  return handle_job(server_dispatch_table(), uint8_t(job_type_channel(type)), session, job, size)
      .result;
}

inline int32_t dispatched_result(uint32_t session, const std::vector<uint8_t>& job) {
  return dispatched_result(session, job.data(), uint32_t(job.size()));
}

}  // namespace tavrin::test
