// client/core/cnet6_job_table.h: the jobs that the channel-6 thread accepts
// from the server, each with its exact size (or any size for a list), whether
// the event cache may hold it, and its handler.
//
// A job is refused (its connection dropped) when it does not come from the
// server connection, has fewer than 4 bytes (type 0), a type not in the
// table, or a size other than its row's. A list job must have at least its
// 4-byte type. A held type's handler runs inside the event cache's
// transaction (in_transaction true) or opens its own.
//
// Holdable: the 14 burst event types, and REPLY_TYPE_CONTAINERS of at least
// 5 bytes whose request tag (byte 4) is 7 (move containers pushed with
// object moves).
//
// Constant table; the handlers run on the channel-6 thread.
#pragma once
#include <cstdint>
#include <span>

namespace tavrin {

using cnet6_handler = int32_t (*)(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);

struct cnet6_row {
  uint32_t type;
  uint32_t size;  // any_job_size: a list
  bool held;
  cnet6_handler handler;
};

constexpr uint8_t pushed_move_container_tag = 7;
constexpr uint32_t cnet6_table_size = 54;

std::span<const cnet6_row> cnet6_job_table();
const cnet6_row* find_cnet6_row(uint32_t type);
bool is_cached_event_type(uint32_t type);
// Whether the event cache may hold this job (a held type of another size
// is not: it is refused at once).
bool is_holdable_job(const uint8_t* job, uint32_t size);

// Checks the job (the trace line of a refusal is written) and runs its
// handler; below 0: drop the connection.
int32_t run_cnet6_job(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);

}  // namespace tavrin
