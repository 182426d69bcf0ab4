// tests/web/cabin_tables.h: the cabin and mini-chat state a test leaves
// behind: the process-wide cabin and participant tables, and the journal
// lines the mini-chat wrote, flushed into the test's own database.
#pragma once

#include "server/core/server_journal.h"
#include "server/core/server_transaction.h"
#include "server/services/cabins.h"

namespace tavrin::test {

inline void clear_cabin_tables() {
  section_guard guard(cabin_lock());
  cabin_table().clear();
  participant_table().clear();
}

// Clears the tables and writes the journal lines out while the test's
// database is still open (else a later test would count them).
inline void end_cabin_test() {
  clear_cabin_tables();
  server_transaction transaction;
  flush_journal();
}

}  // namespace tavrin::test
