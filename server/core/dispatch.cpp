#include "server/core/dispatch.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/dispatch_io.h"
#include "transport/job_trace.h"

namespace tavrin {

bool dispatch_row::size_fits(uint32_t size) const {
  switch (rule) {
    case size_rule::exact: return size == low;
    case size_rule::at_least: return size >= low;
    case size_rule::at_most: return size <= high;
    case size_rule::between: return size >= low && size <= high;
    case size_rule::any: return true;
  }
  return false;
}

const dispatch_row* find_dispatch_row(std::span<const dispatch_row> rows, uint32_t channel,
                                      uint32_t type) {
  auto it = std::lower_bound(rows.begin(), rows.end(), type,
                             [](const dispatch_row& row, uint32_t t) { return row.type < t; });
  if (it == rows.end() || it->type != type || it->channel() != channel) return nullptr;
  return &*it;
}

uint32_t job_type_of(const uint8_t* job, uint32_t size) { return size >= 4 ? get_u32le(job) : 0; }

static int32_t call_handler(const dispatch_row& row, uint8_t channel, uint32_t session,
                            const uint8_t* job, uint32_t size) {
  const job_handler_ref& h = row.handler;
  switch (row.form) {
    case handler_form::fixed: return h.fixed(channel, session, job);
    case handler_form::sized: return h.sized(channel, session, size, job);
    case handler_form::after_type: return h.after_type(channel, session, size - 4, job + 4);
    case handler_form::kind_byte: return h.kind_byte(channel, session, job[4], size - 5, job + 5);
    case handler_form::value_and_kind:
      return h.value_and_kind(channel, session, get_u32le(job + 4), job[8], size - 9, job + 9);
    case handler_form::session_only: return h.session_only(session);
  }
  return -1;
}

// The result of a job whose row is known: the handler's result, or the
// fixed result of the row's special treatment.
static int32_t run_row(const dispatch_row& row, uint8_t channel, uint32_t session,
                       const uint8_t* job, uint32_t size, bool& called) {
  bool fits = row.size_fits(size);
  switch (row.special) {
    case row_special::drop_bad_size:
      if (fits) {
        called = true;
        call_handler(row, channel, session, job, size);
      }
      return 0;
    case row_special::disconnect_after:
      if (fits) {
        called = true;
        call_handler(row, channel, session, job, size);
      }
      return -1;
    case row_special::result_ignored:
      if (!fits) return -1;
      called = true;
      call_handler(row, channel, session, job, size);
      return 0;
    default:
      if (!fits) return -1;
      called = true;
      return call_handler(row, channel, session, job, size);
  }
}

dispatch_outcome handle_job(std::span<const dispatch_row> rows, uint8_t channel, uint32_t session,
                            const uint8_t* job, uint32_t size) {
  server_io_interface& io = server_io();
  uint32_t type = job_type_of(job, size);
  trace_job(true, false, int32_t(session), channel, job, size, 0);
  uint32_t start = io.tick_count();
  dispatch_outcome outcome{find_dispatch_row(rows, channel, type), -1, false};
  if (!outcome.row) {
    write_trace("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                uint32_t(channel), int32_t(session), type);
  } else {
    outcome.result = run_row(*outcome.row, channel, session, job, size, outcome.handler_called);
  }
  if (outcome.result < 0) io.disconnect_session(session, false);
  trace_job(false, false, int32_t(session), channel, job, size, io.tick_count() - start);
  return outcome;
}

dispatch_outcome handle_server_job(uint8_t channel, uint32_t session,
                                   const std::vector<uint8_t>& job) {
  return handle_job(server_dispatch_rows, channel, session, job.data(), uint32_t(job.size()));
}

}  // namespace tavrin
