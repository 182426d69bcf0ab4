/*
 * Wraps the database's begin, end and cancel calls so that a failing return code becomes a program
 * error rather than a result each caller must check.
 */
#include "server/core/server_transaction.h"

#include "database/database.h"
#include "foundation/program_error.h"
#include "server/core/server_database.h"

namespace tavrin {

std::atomic<bool> bulk_sender_waiting{false};

void begin_server_transaction() {
  if (db_begin_transaction(server_database) != 0)
    program_error("db_begin_transaction failed on the server database");
}

void end_server_transaction() {
  if (db_end_transaction(server_database) != 0)
    program_error("db_end_transaction failed on the server database");
}

server_transaction::server_transaction() { begin_server_transaction(); }

// Either end or cancel runs, not both; cancelling counts only a negative result as failure.
server_transaction::~server_transaction() {
  if (!cancel_) {
    end_server_transaction();
  } else if (cancel_transaction(server_database) < 0) {
    program_error("cancel_transaction failed on the server database");
  }
}

}  // namespace tavrin
