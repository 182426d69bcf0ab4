/*
 * Opens, creates and closes the client's cache database and keeps its handles in the shared
 * `cache_tables`. A second open is a program error until closing has reset the handles. When an
 * engine result reports damage, the file is closed and moved out of the way under the path
 * remembered at opening.
 */
#include "client/core/cache_database.h"

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/file.h"

namespace tavrin {

cache_handles cache_tables;

namespace {

constexpr catalogue_rules cache_rules{};
constexpr auto cache_views = catalogue_views(cache_catalogue);

void forget_handles() {
  // The path is left alone, because check_cache_db_result still needs it after closing.
  cache_tables.database = -1;
  cache_tables.tables = {};
}

// The damaged file's name beside the cache file.
std::string damaged_path(const std::string& path) {
  // "data/client-cache.db" gives "data/client-cache-has-errors.db"; a path without a slash gives
  // the bare name.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + std::string(damaged_cache_file);
}

}  // namespace

int32_t open_cache_database(str_desc path) {
  if (cache_tables.database >= 0) program_error("open_cache_database: already open");
  cache_tables.path = std::string(path);
  db_handle db = open_catalogue_database(path, cache_views, cache_tables.tables, cache_rules);
  if (db < 0) {
    forget_handles();
    return db;
  }
  cache_tables.database = db;
  return 0;
}

int32_t create_cache_database(str_desc path) {
  return create_catalogue_database(path, cache_views, cache_rules);
}

int32_t create_cache_table_and_index(uint32_t position) {
  if (position >= cache_table_count) program_error("create_cache_table_and_index: no such table");
  return create_catalogue_table(cache_tables.database, cache_views[position], cache_rules);
}

void close_cache_database() {
  if (cache_tables.database < 0) return;
  for (table_handle table : cache_tables.tables)
    if (table > 0) db_close_table(table);
  db_close_database(cache_tables.database);
  forget_handles();
}

bool check_cache_db_result(int32_t rc) {
  if (!db_is_damage_code(rc)) return false;
  std::string aside = damaged_path(cache_tables.path);
  write_trace("error: client cache damaged (%d): set aside as %s\n", rc, aside);
  // Closing comes before the file is renamed or deleted, so that this process no longer holds it
  // open.
  close_cache_database();
  if (file_exists(aside)) file_delete(aside);
  int renamed = file_rename(cache_tables.path, aside);
  if (renamed != 0) {
    write_trace("error: rename %s returned %d\n", cache_tables.path, renamed);
    // If the rename fails, deleting the file keeps the next open from meeting the same damage.
    file_delete(cache_tables.path);
  }
  return true;
}

}  // namespace tavrin
