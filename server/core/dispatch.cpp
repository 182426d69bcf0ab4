/*
 * Takes one job from raw bytes to a handler's result and keeps the table that says which handler
 * serves which row. Binding comes first: handlers go into handlers_, which runs parallel to rows_,
 * and require_every_row_bound stops the program on a gap. After that handle_job looks up the row,
 * then either holds the job or sends it through run_row, run_admitted and call_handler, and turns
 * a negative result into a disconnect. Held jobs come back through handle_proven_jobs and pass the
 * same checks again.
 */
#include "server/core/dispatch.h"

#include <algorithm>
#include <string>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "protocol/job_layout.h"
#include "server/core/dispatch_io.h"
#include "server/core/held_jobs.h"
#include "server/core/proven_peer.h"
#include "server/core/sessions.h"
#include "transport/job_trace.h"

namespace tavrin {

// Bounds are inclusive: for between with low 12 and high 20, sizes 12 and 20 fit and 21 does not.
// exact looks at low alone and at_most at high alone. A rule value outside the enum fits no size.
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

// A binary search, so the rows must be sorted by ascending type. The channel is compared only
// after the type is found: a known type arriving on another channel gives nullptr and is treated
// as illegal. The pointer refers to the element inside rows, which handler_of depends on.
const dispatch_row* find_dispatch_row(std::span<const dispatch_row> rows, uint32_t channel,
                                      uint32_t type) {
  auto it = std::lower_bound(rows.begin(), rows.end(), type,
                             [](const dispatch_row& row, uint32_t t) { return row.type < t; });
  if (it == rows.end() || it->type != type || it->channel() != channel) return nullptr;
  return &*it;
}

// Numbers above INT32_MAX would turn negative in the cast, so they are refused before
// is_session_valid sees them.
static bool is_logged_in_session(uint32_t session) {
  return session <= uint32_t(INT32_MAX) && is_session_valid(int32_t(session));
}

// Slot i of handlers_ serves row i of rows_. Only the session check is bound here; the other peer
// rules need a bind_peer_check before first_unbound_type can report a complete table.
dispatch_table::dispatch_table(std::span<const dispatch_row> rows)
    : rows_(rows), handlers_(rows.size()) {
  bind_peer_check(dispatch_peer::session, is_logged_in_session);
}

// slot_for uses the row right after a failed test, so program_error must not return.
static void binding_error(const char* what, uint32_t type) {
  std::string text = std::string(what) + " (job type " + std::to_string(type) + ")";
  program_error(text.c_str());
}

job_handler_ref& dispatch_table::slot_for(uint32_t type, const handler_form* form) {
  const dispatch_row* row = find(job_type_channel(type), type);
  if (!row) binding_error("a handler is bound to a type without a dispatch row", type);
  if (form && *form != row->form) binding_error("a handler of another form is bound", type);
  job_handler_ref& slot = handlers_[size_t(row - rows_.data())];
  if (slot.bound()) binding_error("a dispatch row is bound twice", type);
  return slot;
}

// The handler's signature selects the overload, and the overload fixes both the form and the slot
// member, so the two agree.
void dispatch_table::bind(uint32_t type, fixed_job_handler* handler) {
  bind_form(type, handler_form::fixed, &job_handler_ref::fixed, handler);
}
void dispatch_table::bind(uint32_t type, sized_job_handler* handler) {
  bind_form(type, handler_form::sized, &job_handler_ref::sized, handler);
}
// Has a name of its own because after_type_job_handler and sized_job_handler are the same function
// type; an overload of bind could not tell them apart. The caller's choice of name decides whether
// the handler gets the whole job or the bytes after the type.
void dispatch_table::bind_after_type(uint32_t type, after_type_job_handler* handler) {
  bind_form(type, handler_form::after_type, &job_handler_ref::after_type, handler);
}
void dispatch_table::bind(uint32_t type, kind_byte_job_handler* handler) {
  bind_form(type, handler_form::kind_byte, &job_handler_ref::kind_byte, handler);
}
void dispatch_table::bind(uint32_t type, value_and_kind_job_handler* handler) {
  bind_form(type, handler_form::value_and_kind, &job_handler_ref::value_and_kind, handler);
}
void dispatch_table::bind(uint32_t type, session_only_job_handler* handler) {
  bind_form(type, handler_form::session_only, &job_handler_ref::session_only, handler);
}

void dispatch_table::bind_stand_in(uint32_t type, stand_in_job_handler* handler) {
  slot_for(type, nullptr).stand_in = handler;
}

// Unlike a handler slot, this one may be set again: a later check replaces the earlier, including
// the session check from the constructor.
void dispatch_table::bind_peer_check(dispatch_peer peer, peer_check* check) {
  peer_checks_[size_t(peer)] = check;
}

static bool peer_needs_check(dispatch_peer peer) { return peer != dispatch_peer::any; }

// 0 can stand for "complete" because no row has type 0. A row counts as unbound without a handler,
// or when its peer rule is other than any and has no check.
uint32_t dispatch_table::first_unbound_type() const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!handlers_[i].bound()) return rows_[i].type;
    if (peer_needs_check(rows_[i].peer) && !peer_checks_[size_t(rows_[i].peer)])
      return rows_[i].type;
  }
  return 0;
}

void dispatch_table::require_every_row_bound() const {
  uint32_t type = first_unbound_type();
  if (type != 0) binding_error("a dispatch row has no handler or no peer check", type);
}

bool dispatch_table::admits_peer(const dispatch_row& row, uint32_t session) const {
  if (!peer_needs_check(row.peer)) return true;
  peer_check* check = peer_checks_[size_t(row.peer)];
  if (!check) binding_error("a dispatch row's peer rule has no check", row.type);
  return check(session);
}

// The index comes from the row's address, so the row must be an element of this table's rows_; a
// copy would give a meaningless index.
const job_handler_ref& dispatch_table::handler_of(const dispatch_row& row) const {
  return handlers_[size_t(&row - rows_.data())];
}

dispatch_table& server_dispatch_table() {
  static dispatch_table table;
  return table;
}

uint32_t job_type_of(const uint8_t* job, uint32_t size) { return size >= 4 ? get_u32le(job) : 0; }

static int32_t call_handler(const dispatch_table& table, const dispatch_row& row,
                            uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  const job_handler_ref& h = table.handler_of(row);
  if (h.stand_in) return h.stand_in(row, channel, session);
  switch (row.form) {
    case handler_form::fixed: return h.fixed(channel, session, job);
    case handler_form::sized: return h.sized(channel, session, size, job);
    // The subtractions here and below are unsigned: a 3-byte job less a 5-byte head would give
    // 4294967294. The row's size rule, tested in run_row, must therefore guarantee at least the
    // head.
    case handler_form::after_type:
      return h.after_type(channel, session, size - type_head::size, job + type_head::size);
    case handler_form::kind_byte:
      return h.kind_byte(channel, session, job[kind_byte_head::kind], size - kind_byte_head::size,
                         job + kind_byte_head::size);
    case handler_form::value_and_kind: {
      using head = value_and_kind_head;
      return h.value_and_kind(channel, session, get_u32le(job + head::value), job[head::kind],
                              size - head::size, job + head::size);
    }
    case handler_form::session_only: return h.session_only(session);
  }
  return -1;
}

// The result for a job of the right size from a peer the row does not
// admit: -1, as the row's handler gave before the dispatcher checked peers.
static int32_t refuse_peer(const dispatch_row& row, uint8_t channel, uint32_t session) {
  // Only server rows leave a trace line; other refusals are silent. A type that find_job_type does
  // not know is shown by its number.
  if (row.peer == dispatch_peer::server) {
    const job_type_row* known = find_job_type(row.type);
    std::string name = known ? std::string(known->name) : std::to_string(row.type);
    write_trace("channel=%u  session=%d : %s on a connection that was not polled - disconnect\n",
                uint32_t(channel), int32_t(session), name.c_str());
  }
  return -1;
}

// The handler's result for a job that meets the row's size rule, or the
// refusal of a peer the row does not admit (the handler is then not called).
static int32_t run_admitted(const dispatch_table& table, const dispatch_row& row,
                            uint8_t channel, uint32_t session, const uint8_t* job,
                            uint32_t size, bool& called) {
  if (!table.admits_peer(row, session)) return refuse_peer(row, channel, session);
  // Set only once the peer is admitted, so a refused job can never mark the connection as
  // established in handle_job.
  called = true;
  return call_handler(table, row, channel, session, job, size);
}

// The result of a job whose row is known: the handler's result, or the
// fixed result of the row's special treatment. The size rule is checked
// first, then the peer rule.
static int32_t run_row(const dispatch_table& table, const dispatch_row& row, uint8_t channel,
                       uint32_t session, const uint8_t* job, uint32_t size, bool& called) {
  bool fits = row.size_fits(size);
  switch (row.special) {
    case row_special::drop_bad_size:
      // The result is discarded, so on this row neither a refused peer nor a failing handler
      // disconnects.
      if (fits) run_admitted(table, row, channel, session, job, size, called);
      return 0;
    case row_special::disconnect_after:
      if (fits) run_admitted(table, row, channel, session, job, size, called);
      // Returned even after a successful handler, so such a connection is dropped and not marked
      // as established.
      return -1;
    case row_special::result_ignored:
      // Only the handler's or the peer rule's result is ignored; a wrong size still disconnects.
      if (!fits) return -1;
      run_admitted(table, row, channel, session, job, size, called);
      return 0;
    default:
      if (!fits) return -1;
      return run_admitted(table, row, channel, session, job, size, called);
  }
}

// A request trusted by address from a peer that has not proven it: held
// (a job of the wrong size takes the row's usual way). Once the proof has
// come, a request still queues behind the connection's held ones until they
// are handed on, so that such requests are handled in the order they came.
static bool waits_for_proof(transport_io& io, const dispatch_row& row, uint8_t channel,
                            uint32_t session, uint32_t size) {
  // Example: request A is held and the proof arrives. Request B comes before A is handed on: the
  // connection is proven, but the held count is 1, so B is held too and stays behind A.
  return needs_proven_address(row.type) && row.size_fits(size) &&
         (!io.is_connection_proven(connection_number{session}) ||
          held_job_count(channel, session) > 0);
}

dispatch_outcome handle_job(const dispatch_table& table, uint8_t channel, uint32_t session,
                            const uint8_t* job, uint32_t size) {
  transport_io& io = server_io();
  uint32_t type = job_type_of(job, size);
  trace_job(true, false, int32_t(session), channel, job, size, 0);
  uint32_t start = io.tick_count();
  // The result starts at -1, so an illegal type reaches the disconnect below without further work.
  dispatch_outcome outcome{table.find(channel, type), -1, false};
  if (!outcome.row) {
    write_trace("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                uint32_t(channel), int32_t(session), type);
  } else if (waits_for_proof(io, *outcome.row, channel, session, size)) {
    // A job that cannot be held gives -1 and so costs the peer its connection. A held one gives 0
    // with handler_called still false, so it does not establish the connection.
    outcome.held = hold_job(io, channel, session, job, size);
    outcome.result = outcome.held ? 0 : -1;
  } else {
    outcome.result =
        run_row(table, *outcome.row, channel, session, job, size, outcome.handler_called);
  }
  if (outcome.result < 0) io.disconnect_session(connection_number{session}, false);
  // A handler accepted the job: the connection belongs to a peer that
  // speaks the protocol; once its peer has proven its address it is no
  // longer a stranger's half-open one.
  if (outcome.handler_called && outcome.result >= 0 && establishes_connection(type))
    io.mark_connection_established(connection_number{session});
  // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 5 gives 11 ms.
  trace_job(false, false, int32_t(session), channel, job, size, io.tick_count() - start);
  return outcome;
}

dispatch_outcome handle_server_job(uint8_t channel, uint32_t session,
                                   const std::vector<uint8_t>& job) {
  return handle_job(server_dispatch_table(), channel, session, job.data(),
                    uint32_t(job.size()));
}

void handle_proven_jobs(const dispatch_table& table, uint8_t channel) {
  // Each job goes through waits_for_proof again, so the session's held count must already read 0
  // when the callback runs; otherwise handle_job would put the job back in the queue.
  release_proven_jobs(server_io(), channel,
                      [&](uint32_t session, const std::vector<uint8_t>& job) {
                        handle_job(table, channel, session, job.data(), uint32_t(job.size()));
                      });
}

}  // namespace tavrin
