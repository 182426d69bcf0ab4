/*
 * Ties the keep-alive request's handler and the three journal steps to the table and hooks the
 * caller passes in; binding the rows twice on one table is a program error.
 */
#include "server/core/core_bindings.h"

#include "server/core/dispatch_keep_alive.h"
#include "server/core/server_journal.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_core_rows(dispatch_table& table) {
  table.bind(REQUEST_TYPE_STATISTICS_KEEP_ALIVE, treat_request_statistics_keep_alive);
}

void bind_core_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, flush_journal, flush_journal);
  TAVRIN_BIND_HOOK(hooks, append_journal, append_journal);
  TAVRIN_BIND_HOOK(hooks, append_journal_and_flush, append_journal_and_flush);
}

}  // namespace tavrin
