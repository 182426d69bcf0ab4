// server/core/server_database.h: opening and creating the server's database.
//
// The server keeps its whole state in one database file. Opening it creates
// the file when it is missing, then makes sure that every table and index of
// the server catalogue (server/core/tables/server_catalogue.h) exists and opens all
// 62 tables into server_tables, slot by slot in catalogue order. Every
// failure is traced with the failing call, the table (and index) and the
// code, and returned; the caller treats any non-zero result as fatal.
//
// State: closed (server_database == -1, all slots 0) -> open (after
// open_server_database returned 0) -> closed (close_server_database).
// Opening and closing run on the start-up thread before the service threads
// exist; afterwards the handles are read-only and any thread may use them.
#pragma once
#include <array>
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {

constexpr const char* server_database_file = "tavrin_server_database.db";

// The open server database, -1 when none.
extern db_handle server_database;
// Slot i holds the handle of catalogue table i, 0 while it is not open.
extern std::array<table_handle, server_table_count> server_tables;

// Opens (creating when missing) and opens all tables: 0 or a negative code.
// When a table step fails the database is closed again.
int32_t open_server_database(str_desc path);

// Creates the file with all tables and indexes; leaves no database open.
int32_t create_server_database(str_desc path);

// For a table that exists in the open database: creates every catalogue
// index that the file lacks (filled from the records).
int32_t create_missing_indexes(uint32_t slot);

// Creates the table of that slot with all its catalogue indexes.
int32_t create_table_and_index(uint32_t slot);

// Transactions that the open server database has counted, or a negative
// code.
int64_t get_transaction_count();

// Closes the server database and forgets every table handle.
int32_t close_server_database();

// Defragmenting at start: a database that counted more than this many
// transactions is defragmented before it is opened for service, except on
// the one computer that the server settings name ([settings]
// no_defrag_computer, default below; compared ignoring ASCII case, at most
// 32 bytes).
constexpr int64_t defragment_threshold = 50000000;
constexpr const char* default_no_defrag_computer = "TVN";

bool defragment_due(int64_t transaction_count, str_desc computer, str_desc excluded_computer);
// The same, with this computer's name and the server settings file.
bool defragment_due_at_start(int64_t transaction_count);

}  // namespace tavrin
