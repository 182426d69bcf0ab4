// server/core/database_damage.h: a damaged server database is a clear stop,
// then a repair at the next start, never a crash loop.
//
// When a server table operation meets a damaged file, the code that ends
// the server leaves a marker file beside the database
// ("tavrin_server_database.db.damaged", holding the code and the local
// time). The next start sees the marker and checks every table of the server
// catalogue (every index walked, every record read, index/record agreement):
// damaged indexes are rebuilt from their table's records and the marker is
// removed; damaged records stop the start with one line on stderr and in the
// trace naming the table and asking for the daily backup
// ("tavrin_server_database.db.BACKUP") to be restored, and the marker stays,
// so that every later start stops the same way. Without a marker the start
// only opens the file and each of its catalogue tables: a damaged-file code
// there stops the start the same way.
//
// Runs on the start-up thread before the database is opened for service;
// note_table_failure runs on whichever thread met the failure.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

// True for the codes that say the database file is damaged.
bool is_damaged_file_code(int32_t code);

// The marker's path beside the database at `database_path`.
std::string damage_marker_path(str_desc database_path);

// Writes the marker beside `database_path` (code and local time). 0 or a
// negative system code.
int32_t leave_damage_marker(str_desc database_path, int32_t code);

// For the failure path of server table operations: leaves the marker beside
// the server database when `code` is a damaged-file code, nothing otherwise.
void note_table_failure(int32_t code);

// The start-up check of the database at `path` (see above); remembers the
// path for note_table_failure. 0 when the start may go on, 1 when it must
// stop (the line has been written).
int32_t check_server_database_after_damage(str_desc path);

}  // namespace tavrin
