// server/core/held_jobs.h: jobs waiting for their connection's peer to
// prove its address (server/core/proven_peer.h).
//
// Life of a held job (per channel and connection):
//
//   hold_job --peer proven--> handed back by release_proven_jobs (in order)
//       \----connection lost--> forget_held_jobs (one rate-limited trace line)
//
// The first job held for a connection sends the peer a probe it can
// acknowledge without answering: two channel-0 REQUEST_TYPE_VEHICLE_MOVED_ACK
// jobs of random sizes other than 10 and random content, which a peer drops
// without a word while its transport acknowledges the second at once; that
// acknowledgement is the proof. Held jobs are bounded per connection and in
// all; a job beyond a bound is refused.
//
// Threads: each channel's jobs are kept apart and belong to that channel's
// thread (the dispatcher runs on it); only the byte count is shared.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "transport/transport_io.h"

namespace tavrin {

constexpr uint32_t held_jobs_per_connection = 16;
constexpr uint64_t held_bytes_limit = 64ull << 20;
// The smallest and largest size of a probe job.
constexpr uint32_t probe_job_smallest = 11;
constexpr uint32_t probe_job_largest = 300;
// One trace line about dropped held jobs per this many ms at most.
constexpr uint32_t held_drop_trace_period_ms = 10000;

// Keeps a copy of the job; false when a bound refuses it.
bool hold_job(transport_io& io, uint8_t channel, uint32_t session, const uint8_t* job,
              uint32_t size);
// Hands every held job of the channel whose connection is now proven to
// `handle` (oldest first) and forgets it.
void release_proven_jobs(transport_io& io, uint8_t channel,
                         const std::function<void(uint32_t session, const std::vector<uint8_t>& job)>& handle);
// The connection ended: its held jobs of the channel go.
void forget_held_jobs(transport_io& io, uint8_t channel, uint32_t session);
// The number of jobs the channel holds for the connection.
uint32_t held_job_count(uint8_t channel, uint32_t session);

}  // namespace tavrin
