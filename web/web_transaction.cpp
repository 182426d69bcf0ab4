/*
 * Puts one process-wide mutex around the server transaction for web handlers.
 */
#include "web/web_transaction.h"

namespace tavrin {

namespace {

std::mutex& web_turns() {
  static std::mutex turns;
  return turns;
}

}  // namespace

web_database_turn::web_database_turn() { web_turns().lock(); }

web_database_turn::~web_database_turn() { web_turns().unlock(); }

void begin_web_transaction() {
  web_turns().lock();
  begin_server_transaction();
}

void end_web_transaction() {
  // Reverse order of the beginning: the next handler gets its turn only once the database lock is
  // free of this one.
  end_server_transaction();
  web_turns().unlock();
}

}  // namespace tavrin
