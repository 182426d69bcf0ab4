// server/core/dispatch_table.h: the dispatch table of the server's channel
// threads: the constant rows built from the one list in
// server/core/dispatch_list.h, and the handlers bound to them at start-up.
//
// A row gives a job type (its channel is the type's millions digit), the
// size rule its jobs must meet, the shape in which the handler receives the
// job, a special treatment and who may send it. The rows are constant,
// ordered by type code, and may be read from any thread.
//
// A dispatch_table pairs rows with handlers. The start-up binds every row
// once (each subsystem its own rows, then a stand-in for every row that is
// not served yet) before the channel threads start; from then on the table
// is read-only. Binding a row twice, binding a type that has no row, or
// binding a handler of another form than the row's is a program error, and
// so is a row left without a handler or a peer rule left without its check
// (require_every_row_bound). The session rule's check is bound from the
// start: is_session_valid (server/core/sessions.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "server/core/dispatch_handlers.h"
#include "server/core/dispatch_list.h"
#include "transport/job_types.h"

namespace tavrin {

enum class size_rule : uint8_t { exact, at_least, at_most, between, any };

enum class handler_form : uint8_t { fixed, sized, after_type, kind_byte, value_and_kind, session_only };

enum class row_special : uint8_t {
  none,
  result_ignored,    // the handler's result does not disconnect
  drop_bad_size,     // a wrong size is dropped silently; the result is ignored
  disconnect_after,  // the session is disconnected whatever the size or result
  events_pending,    // channel 6 runs its queued script events at its next pass
  tick_due,          // the channel-6 tick becomes due at once
};

// Who may send a row's jobs. The dispatcher asks the check bound to the
// rule after the size rule and before the handler; a job whose peer fails
// is refused as its handler used to refuse it (-1, subject to the row's
// special treatment). A rule that needs more than the connection number
// gets its own entry here.
enum class dispatch_peer : uint8_t {
  any,      // no check
  session,  // a logged-in session
  server,   // the connection this server opened to poll another server
};
constexpr size_t dispatch_peer_count = 3;

// Whether the connection `session` may send jobs of a peer rule.
using peer_check = bool(uint32_t session);

// The handler bound to a row: the pointer of the row's form, or a stand-in.
// None is set while the row is unbound.
struct job_handler_ref {
  fixed_job_handler* fixed = nullptr;
  sized_job_handler* sized = nullptr;
  after_type_job_handler* after_type = nullptr;
  kind_byte_job_handler* kind_byte = nullptr;
  value_and_kind_job_handler* value_and_kind = nullptr;
  session_only_job_handler* session_only = nullptr;
  stand_in_job_handler* stand_in = nullptr;

  bool bound() const {
    return fixed || sized || after_type || kind_byte || value_and_kind || session_only ||
           stand_in;
  }
};

struct dispatch_row {
  uint32_t type;
  size_rule rule;
  uint32_t low, high;
  handler_form form;
  row_special special;
  dispatch_peer peer;

  uint32_t channel() const { return job_type_channel(type); }
  // Whether a job of this many bytes (type code included) meets the rule.
  bool size_fits(uint32_t size) const;
};

#define TAVRIN_DISPATCH_TABLE_ROW(type_name, rule_name, low_size, high_size, form_name, \
                                  special_name, peer_name)                              \
  dispatch_row{type_name,                  size_rule::rule_name,                        \
               low_size,                   high_size,                                   \
               handler_form::form_name,    row_special::special_name,                   \
               dispatch_peer::peer_name},

inline constexpr dispatch_row server_dispatch_rows[] = {
    TAVRIN_DISPATCH_ROWS(TAVRIN_DISPATCH_TABLE_ROW)};
#undef TAVRIN_DISPATCH_TABLE_ROW

constexpr size_t server_dispatch_row_count = std::size(server_dispatch_rows);

constexpr bool dispatch_rows_ordered() {
  for (size_t i = 1; i < server_dispatch_row_count; ++i)
    if (server_dispatch_rows[i - 1].type >= server_dispatch_rows[i].type) return false;
  return true;
}
static_assert(dispatch_rows_ordered(), "dispatch rows must be in ascending type order");

// The row of a type received on a channel, or nullptr when the server has
// no handler for that type on that channel. `rows` must be ordered by type.
const dispatch_row* find_dispatch_row(std::span<const dispatch_row> rows, uint32_t channel,
                                      uint32_t type);

class dispatch_table {
 public:
  // `rows` must be ordered by type and outlive the table.
  explicit dispatch_table(std::span<const dispatch_row> rows = server_dispatch_rows);

  void bind(uint32_t type, fixed_job_handler* handler);
  void bind(uint32_t type, sized_job_handler* handler);
  void bind(uint32_t type, kind_byte_job_handler* handler);
  void bind(uint32_t type, value_and_kind_job_handler* handler);
  void bind(uint32_t type, session_only_job_handler* handler);
  // The after_type form has the sized form's signature: named apart.
  void bind_after_type(uint32_t type, after_type_job_handler* handler);
  void bind_stand_in(uint32_t type, stand_in_job_handler* handler);
  // The check of a peer rule (replacing the one bound before); nullptr
  // unbinds it. The `any` rule has no check.
  void bind_peer_check(dispatch_peer peer, peer_check* check);

  // The type of the first row without a handler, or 0 when every row has one.
  uint32_t first_unbound_type() const;
  // Program error when a row has no handler or its peer rule no check.
  void require_every_row_bound() const;
  // Whether the row's peer rule admits the connection; program error when
  // the rule has no check.
  bool admits_peer(const dispatch_row& row, uint32_t session) const;

  std::span<const dispatch_row> rows() const { return rows_; }
  const dispatch_row* find(uint32_t channel, uint32_t type) const {
    return find_dispatch_row(rows_, channel, type);
  }
  const job_handler_ref& handler_of(const dispatch_row& row) const;

 private:
  // The handler slot of a type for a handler of `form` (nullptr for a stand-in);
  // program error when the type has no row, the forms differ or it is bound.
  job_handler_ref& slot_for(uint32_t type, const handler_form* form);
  template <typename F>
  void bind_form(uint32_t type, handler_form form, F* job_handler_ref::*member, F* handler) {
    slot_for(type, &form).*member = handler;
  }

  std::span<const dispatch_row> rows_;
  std::vector<job_handler_ref> handlers_;
  std::array<peer_check*, dispatch_peer_count> peer_checks_{};
};

// The server's table, bound by the start-up.
dispatch_table& server_dispatch_table();

}  // namespace tavrin
