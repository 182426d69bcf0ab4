// client/core/client_job_table.h: which jobs each client channel accepts,
// from whom, at which size, and the handler that runs each.
//
// A received job's type is its first u32 when it has at least 4 bytes, else
// 0 (never a table type). A job is illegal, and its connection dropped, when
// its type is not in its channel's table, its size differs from the row's
// exact size, or its sender is not the row's: server rows only from
// server_session (channel 7 also from a connection to server_address, its
// second connection); the webcam frame request and reply from anyone.
// Channel 1 takes every job and drops it unread (keep-alive). Channel 6 runs
// its own table (client/core/cnet6_job_table.h), with the handlers called
// outside the event cache.
//
// A handler gets the channel, the connection number, the whole job (type
// included) and its size; 0 or more is success, below 0 drops the connection.
// Constant tables; the handlers run on their channel's thread.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {

constexpr uint32_t any_job_size = 0;

using client_job_handler = int32_t (*)(uint8_t channel, uint32_t session, const uint8_t* job,
                                       uint32_t size);

enum class job_sender : uint8_t { server, anyone };

struct client_job_row {
  uint32_t type;
  uint32_t size;  // the exact size, or any_job_size
  client_job_handler handler;
  job_sender sender;
};

std::span<const client_job_row> client_job_table(uint8_t channel);
const client_job_row* find_client_job_row(uint8_t channel, uint32_t type);

enum class client_job_outcome : uint8_t { handled, illegal, failed };

// The type of a received job (0 below 4 bytes).
uint32_t received_job_type(const std::vector<uint8_t>& job);

// Checks the job against the table and runs its handler: handled, illegal
// (the trace line is written) or failed (the handler's result was negative).
client_job_outcome dispatch_client_job(uint8_t channel, uint32_t session,
                                       const std::vector<uint8_t>& job);

}  // namespace tavrin
