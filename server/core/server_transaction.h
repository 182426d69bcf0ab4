// server/core/server_transaction.h: one transaction on the server database,
// ended by scope.
//
// server_transaction begins in its constructor and ends in its destructor,
// so every return path ends it exactly once and no callee ends what its
// caller began. A step that fails and must leave nothing behind calls
// cancel_at_exit(): the destructor then cancels the transaction instead of
// ending it. A failure of the database to begin, end or cancel is a
// program error (the process ends with a crash report).
//
// A transaction holds the database's global lock until it ends, so it
// stays on the thread that began it; transactions do not nest.
#pragma once
#include <atomic>

namespace tavrin {

class server_transaction {
 public:
  server_transaction();
  ~server_transaction();
  server_transaction(const server_transaction&) = delete;
  server_transaction& operator=(const server_transaction&) = delete;

  void cancel_at_exit() { cancel_ = true; }

 private:
  bool cancel_ = false;
};

// The two halves, for a transaction that spans the steps of a loop
// (the channel loops' begin_transaction and end_transaction hooks) rather
// than one scope.
void begin_server_transaction();
void end_server_transaction();

// Set by the channel-7 bulk container sender while it waits to begin its
// transaction: the channel-6 event pass does not give way to it.
extern std::atomic<bool> bulk_sender_waiting;

}  // namespace tavrin
