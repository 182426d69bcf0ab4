// server/core/dispatch_table.h: the dispatch table of the server's channel
// threads, built from the one list in server/core/dispatch_list.h.
//
// A row gives a job type (its channel is the type's millions digit), the
// size rule its jobs must meet, the shape in which the handler receives the
// job, a special treatment and the handler. The table is constant, ordered
// by type code, and may be read from any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// One of the pointers is set, the one of the row's form.
struct job_handler_ref {
  fixed_job_handler* fixed = nullptr;
  sized_job_handler* sized = nullptr;
  after_type_job_handler* after_type = nullptr;
  kind_byte_job_handler* kind_byte = nullptr;
  value_and_kind_job_handler* value_and_kind = nullptr;
  session_only_job_handler* session_only = nullptr;

  static constexpr job_handler_ref make_fixed(fixed_job_handler* f) { return {.fixed = f}; }
  static constexpr job_handler_ref make_sized(sized_job_handler* f) { return {.sized = f}; }
  static constexpr job_handler_ref make_after_type(after_type_job_handler* f) {
    return {.after_type = f};
  }
  static constexpr job_handler_ref make_kind_byte(kind_byte_job_handler* f) {
    return {.kind_byte = f};
  }
  static constexpr job_handler_ref make_value_and_kind(value_and_kind_job_handler* f) {
    return {.value_and_kind = f};
  }
  static constexpr job_handler_ref make_session_only(session_only_job_handler* f) {
    return {.session_only = f};
  }
};

struct dispatch_row {
  uint32_t type;
  size_rule rule;
  uint32_t low, high;
  handler_form form;
  row_special special;
  job_handler_ref handler;

  uint32_t channel() const { return job_type_channel(type); }
  // Whether a job of this many bytes (type code included) meets the rule.
  bool size_fits(uint32_t size) const;
};

#define TAVRIN_DISPATCH_TABLE_ROW(type_name, rule_name, low_size, high_size, form_name,       \
                                  special_name, handler_name)                                \
  dispatch_row{type_name,          size_rule::rule_name,       low_size,                     \
               high_size,          handler_form::form_name,    row_special::special_name,    \
               job_handler_ref::make_##form_name(&handler_name)},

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

}  // namespace tavrin
