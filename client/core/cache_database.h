// client/core/cache_database.h: "client-cache.db", the client's cache of
// world data between visits (areas, objects, containers of every server
// visited). Nothing in it is authoritative: it may be thrown away at any
// time and is then filled again from the servers.
//
// open_cache_database opens the file, creating it with the ten catalogue
// tables when it is missing ("info: creating new database '%s'\n") and
// adding any catalogue table that an existing file lacks; 0, or the failing
// engine call's negative code (-32 and -33: another process holds the
// file), traced; a failed open leaves the cache closed.
//
// check_cache_db_result is called with the result of every retrieve,
// insert, update and delete on the cache: a code that says the file is
// damaged closes the cache and renames the file to
// "client-cache-has-errors.db" (replacing an older one), so that the next
// open starts a fresh cache and the damaged file stays for inspection.
//
// Threads: opened by the window thread at start; the handles are read by
// every thread afterwards (the engine's lock guards each call).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "client/core/cache_catalogue.h"
#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

constexpr str_desc cache_file = "client-cache.db";
constexpr str_desc damaged_cache_file = "client-cache-has-errors.db";

// The open cache: the database (-1 while closed), its tables in catalogue
// order, and the path it was opened with (for setting a damaged file aside).
struct cache_handles {
  db_handle database = -1;
  std::array<table_handle, cache_table_count> tables{};
  std::string path;

  table_handle operator[](cache_table_slot slot) const { return tables[slot]; }
};
extern cache_handles cache_tables;

int32_t open_cache_database(str_desc path);
// Creates the file with the ten empty tables and their indexes, then closes it.
int32_t create_cache_database(str_desc path);
// Creates catalogue table `position` (0..9) and its indexes in the open cache
// (named apart from the server's create_table_and_index: both live in one
// program).
int32_t create_cache_table_and_index(uint32_t position);
void close_cache_database();

// True when the code says the cache file is damaged; the file has then been
// set aside.
bool check_cache_db_result(int32_t rc);

}  // namespace tavrin
