// server/core/dispatch.h: the handling of one received job on a channel
// thread.
//
// handle_job finds the job's row by channel and type code (a job shorter
// than 4 bytes has type 0, which no row has), checks the job's size against
// the row's rule, then the sender against the row's peer rule, calls the
// handler in the row's form and disconnects the session (not immediately)
// when the result is negative:
//   - no row: one trace line "received illegal job type", then disconnect;
//   - a size outside the rule: disconnect without a trace line (except the
//     drop_bad_size row, whose wrong sizes are dropped silently);
//   - a peer the row does not admit: the handler is not called and the result
//     is -1 (a `server` row adds one trace line);
//   - result_ignored and drop_bad_size rows never disconnect through their
//     result; the disconnect_after row always disconnects.
// A request trusted by its sender's address (server/core/proven_peer.h)
// from a peer that has not proven its address is held, not handled
// (result 0); handle_proven_jobs hands it on once the proof holds.
// A handler's result of 0 or more asks the transport to count the
// connection as established (except for never_establishing_job_types).
// The job is traced when taken up and again with the milliseconds spent.
//
// Called by each channel thread for its own channel; the table (bound at
// start-up) and the server_io (server/core/dispatch_io.h) are shared,
// read-only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "server/core/dispatch_table.h"

namespace tavrin {

struct dispatch_outcome {
  const dispatch_row* row;  // nullptr for an illegal type
  int32_t result;           // negative: the session was disconnected
  bool handler_called;
  bool held = false;  // kept until the peer proves its address (server/core/held_jobs.h)
};

// The type code of a job: its first u32, or 0 when it is shorter than 4 bytes.
uint32_t job_type_of(const uint8_t* job, uint32_t size);

dispatch_outcome handle_job(const dispatch_table& table, uint8_t channel, uint32_t session,
                            const uint8_t* job, uint32_t size);

// With the server's own dispatch table (server_dispatch_table()).
dispatch_outcome handle_server_job(uint8_t channel, uint32_t session,
                                   const std::vector<uint8_t>& job);

// Handles the channel's held jobs whose peers have proven their address
// since (server/core/proven_peer.h); the channel's thread calls it between
// jobs.
void handle_proven_jobs(const dispatch_table& table, uint8_t channel);

}  // namespace tavrin
