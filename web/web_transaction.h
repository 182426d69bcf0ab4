// web/web_transaction.h: the server database transaction of a web handler.
//
// The handlers first take turns among themselves (one web mutex), and only
// the handler whose turn it is waits for the database lock. However many
// pages are being asked for, the world's tick, which takes the lock every
// 16 ms, so finds at most one page transaction ahead of it rather than a
// queue of them. Pages are serialised by the database lock anyway, so the
// turn costs the web side nothing.
//
// For code that runs on web handler threads only: the world's own threads
// use server_transaction, and never wait for a web turn. Like a server
// transaction, a web transaction never nests.
#pragma once
#include <mutex>

#include "server/core/server_transaction.h"

namespace tavrin {

class web_database_turn {
 public:
  web_database_turn();
  ~web_database_turn();
  web_database_turn(const web_database_turn&) = delete;
  web_database_turn& operator=(const web_database_turn&) = delete;
};

class web_transaction {
 public:
  web_transaction() = default;
  web_transaction(const web_transaction&) = delete;
  web_transaction& operator=(const web_transaction&) = delete;

  void cancel_at_exit() { transaction_.cancel_at_exit(); }

 private:
  web_database_turn turn_;  // taken before the transaction begins, given after it ends
  server_transaction transaction_;
};

// The two halves, for a transaction that spans the slices of a search.
void begin_web_transaction();
void end_web_transaction();

}  // namespace tavrin
