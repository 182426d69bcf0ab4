// Helpers of the defragment, copy and backup tests: a sample database with
// several kinds of tables, and a dump of everything a query can see.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"

namespace tavrin::test {

// Fills an open database with the sample tables: "people" (three indexes,
// rows inserted, updated and partly deleted so that free space remains),
// "blobs" (records of several blocks), "loose" (no index) and "empty".
void fill_sample_database(db_handle db, uint32_t seed, uint32_t rows);

// Everything the public interface shows of one database: per table (in
// name order) its definition, its indexes with their definitions, and the
// records walked forward and backward through every index.
std::string dump_database(db_handle db);
// The same for a database file, opened for the dump.
std::string dump_database_file(const std::string& path);

// Table names in enumeration order (newest first).
std::vector<std::string> table_names(db_handle db);

// The process's trace written into a scratch file while alive.
class trace_capture {
 public:
  trace_capture();
  ~trace_capture();
  std::string text();

 private:
  std::string path_;
};

}  // namespace tavrin::test
