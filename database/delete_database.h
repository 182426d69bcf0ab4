// database/delete_database.h: removing a database file and the companion
// file its header names.
//
// The file is opened without sharing (retried while in use, -32 after 9
// attempts), so a database open anywhere is not deleted. Results: 0, -2
// (missing), -32, -203 (not a database), the block read's error, or the
// error of deleting the companion or the file. Any thread; holds the global
// database lock.
#pragma once
#include <cstdint>

#include "database/database.h"

namespace tavrin {

// db_delete_database itself is declared in database.h.

}  // namespace tavrin
