// server/services/money_history.h: the channel-7 requests through which a client
// brings its copy of its money history up to date, and the per-session list
// of time intervals that the world's money senders work through.
//
// MONEY_TRIM1 names the bucket digests the client holds; the session's list
// becomes the intervals of the user's newest buckets (at most 100) whose
// digest the client lacks, in ascending order. MONEY_TRANS2 hands in
// transactions that touch the session's own account alone (one side is the
// account, the other the account or nobody); any other is skipped and
// traced, since storing it would plant it in another account's history.
// MONEY_TRANS_ACK1 stores the stamp of the newest transaction the client has
// in the account row's acknowledged-stamp field.
//
// A bucket b covers the FILETIME interval [b << 46, (b + 1) << 46).
// Everything here runs on the channel-7 thread, each request in one
// transaction; the list lives until the connection has finished.
#pragma once
#include <cstdint>

#include "protocol/jobs_money.h"

namespace tavrin {

constexpr uint32_t money_intervals_max = 100;
constexpr uint32_t money_trim1_max_size =
    request_money_trim1::head_size + 28 * money_intervals_max;  // 2808
constexpr uint32_t money_transaction_size = 80;
constexpr uint32_t money_trans2_max_records = 10000;

struct money_interval {
  uint64_t from;
  uint64_t to;  // excluded
};

struct money_interval_list {
  uint32_t count = 0;
  money_interval intervals[money_intervals_max]{};
};

int32_t treat_request_money_trim1(uint8_t channel, uint32_t session, uint32_t size,
                                  const uint8_t* job);
int32_t treat_request_money_trans2(uint8_t channel, uint32_t session, uint32_t size,
                                   const uint8_t* job);
int32_t treat_request_money_trans_ack1(uint8_t channel, uint32_t session, const uint8_t* job);
void release_money_intervals(uint32_t session);

// The session's list, nullptr when it has none.
money_interval_list* money_intervals_of(uint32_t session);

}  // namespace tavrin
