#include "client/core/cache_database.h"

#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

db_handle cache_database = -1;

int32_t open_cache_database(str_desc path) {
  if (cache_database >= 0) program_error("open_cache_database: already open");
  db_handle db = db_open_database(path);
  if (db == db_error_no_such_file) {
    write_trace("info: creating new database '%s'\n", path);
    int32_t rc = db_create_database(path);
    if (rc < 0) {
      write_trace("error: db_create_database(%s) returned %d\n", path, rc);
      return rc;
    }
    db = db_open_database(path);
  }
  if (db < 0) {
    write_trace("error: db_open_database(%s) returned %d\n", path, db);
    return db;
  }
  cache_database = db;
  return 0;
}

void close_cache_database() {
  if (cache_database < 0) return;
  db_close_database(cache_database);
  cache_database = -1;
}

void delete_old_cache_once(str_desc) {}
void convert_cached_containers() {}
void convert_cached_objects_v2() {}
void convert_cached_objects_v4() {}

}  // namespace tavrin
