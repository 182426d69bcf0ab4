/*
 * Builds a repeatable sample database and turns a database into one text that tests can compare as
 * a string. fill_sample_database creates four tables, then inserts, deletes and updates rows in a
 * single transaction, with its random values drawn from one seeded generator. dump_database passes
 * the sorted names from table_names to dump_table, which writes the definitions, walks each index
 * both ways and expects the backward walk to mirror the forward one. trace_capture stands apart
 * and ties the process trace to a scratch file.
 */
#include "tests/database/maintenance_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "foundation/bytes.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"

namespace tavrin::test {

namespace {

// The people columns add up to this: 4 for id, 4 for score, 32 for name, 60 for extra. It must
// follow the schema text in fill_sample_database, as must blob_size, 4 + 1500.
constexpr size_t people_size = 100;
constexpr size_t blob_size = 1504;
constexpr size_t max_walk = 1000000;

std::string name_of(const char* field) { return std::string(field, db_name_length(field)); }

void create(db_handle db, const char* table, const char* schema,
            std::vector<std::pair<const char*, const char*>> indexes) {
  table_definition definition;
  ASSERT_EQ(db_construct_table_definition(definition, schema), 0);
  ASSERT_EQ(db_create_table(db, table, definition), 0);
  for (auto& [name, columns] : indexes) {
    index_definition index;
    ASSERT_EQ(db_construct_index_definition(index, columns), 0);
    ASSERT_EQ(db_create_index(db, table, name, index), 0);
  }
}

// The name depends on the id alone. The product wraps at 32 bits, which scatters names against
// ids: 1 gives p30_1, 2 gives p91_2 and 3 gives p121_3, the first of the three in text order. A
// name has at most 15 characters, so it fits its 32 bytes and zeros fill the rest.
std::vector<uint8_t> person(uint32_t id, int32_t score, uint32_t salt) {
  std::vector<uint8_t> record(people_size, 0);
  put_u32le(record.data(), id);
  put_i32le(record.data() + 4, score);
  std::string name = format_string("p%u_%u", (id * 2654435761u) % 997u, id);
  std::memcpy(record.data() + 8, name.data(), name.size());
  for (size_t i = 40; i < people_size; ++i) record[i] = uint8_t(id * 7 + salt + i);
  return record;
}

std::string hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Walks an index with (first, next) modes: every record as hex, one a line.
std::string walk(table_handle table, const char* index, size_t size, uint16_t first,
                 uint16_t next) {
  std::string out;
  std::vector<uint8_t> record(size, 0);
  int rc = db_retrieve(table, record.data(), size, first, index);
  for (size_t walked = 0; rc == 0; ++walked) {
    // Ends a walk that never runs out of records. rc is still 0 here, so the check after the loop
    // fails too.
    if (walked == max_walk) {
      ADD_FAILURE() << "endless walk through " << index;
      break;
    }
    out += hex(record.data(), size) + "\n";
    rc = db_retrieve(table, record.data(), size, next, index);
  }
  EXPECT_EQ(rc, db_error_not_found) << index;
  return out;
}

// The lines of a walk in the opposite order.
std::string reversed_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Needs a newline after the last line too, as walk writes it; without one, find returns npos
    // and start goes back to 0.
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  return out;
}

std::string dump_table(db_handle db, const std::string& table) {
  std::string out = "table " + table + "\n";
  table_definition definition;
  EXPECT_EQ(db_query_table_definition(db, table, &definition), 0);
  out += format_string("size %u:", definition.record_size);
  for (uint32_t c = 0; c < definition.column_count; ++c) {
    const column_definition& column = definition.columns[c];
    out += format_string(" %u/%u/%u/%s", column.offset, column.size, uint32_t(column.type),
                         name_of(column.name));
  }
  out += "\n";
  std::vector<std::string> indexes;
  for (uint32_t n = 0;; ++n) {
    char index[db_name_size];
    int rc = db_query_index_name(db, table, n, index);
    if (rc == db_error_end_of_list) break;
    EXPECT_EQ(rc, 0);
    // Errors other than the end of the list must leave the loop as well, since n has no bound of
    // its own.
    if (rc < 0) break;
    indexes.push_back(name_of(index));
    index_definition parts;
    EXPECT_EQ(db_query_index_definition(db, table, indexes.back(), &parts), 0);
    out += "index " + indexes.back() + ":";
    for (uint32_t p = 0; p < parts.part_count; ++p) out += " " + name_of(parts.names[p]);
    out += "\n";
  }
  table_handle handle = db_open_table(db, table, &definition);
  EXPECT_GT(handle, 0) << table;
  if (handle <= 0) return out;
  for (const std::string& index : indexes) {
    std::string forward = walk(handle, index.c_str(), definition.record_size, 0, 4);
    std::string backward = walk(handle, index.c_str(), definition.record_size, 5, 1);
    EXPECT_EQ(reversed_lines(backward), forward) << table << "." << index;
    out += "records by " + index + ":\n" + forward;
  }
  EXPECT_EQ(db_close_table(handle), 0);
  return out;
}

}  // namespace

void fill_sample_database(db_handle db, uint32_t seed, uint32_t rows) {
  create(db, "people", "uint4 id int4 score string32 name byte60 extra",
         {{"by_id", "id"}, {"by_score", "score,id"}, {"by_name", "name,id"}});
  create(db, "blobs", "uint4 id byte1500 data", {{"blob_id", "id"}});
  create(db, "loose", "uint4 a uint4 b", {});
  create(db, "empty", "uint4 k", {{"by_k", "k"}});
  // The same seed and row count give the same rows only while the draws keep their order; one
  // extra draw shifts the values after it.
  std::mt19937 random(seed);
  ASSERT_EQ(db_begin_transaction(db), 0);
  table_handle people = db_open_table(db, "people", nullptr);
  table_handle blobs = db_open_table(db, "blobs", nullptr);
  ASSERT_GT(people, 0);
  ASSERT_GT(blobs, 0);
  for (uint32_t id = 1; id <= rows; ++id) {
    auto record = person(id, int32_t(random() % 2001) - 1000, seed);
    ASSERT_EQ(db_insert(people, record.data(), record.size()), 0);
    if (id % 8 == 0) {
      std::vector<uint8_t> blob(blob_size, 0);
      put_u32le(blob.data(), id);
      for (size_t i = 4; i < blob_size; ++i) blob[i] = uint8_t(random());
      ASSERT_EQ(db_insert(blobs, blob.data(), blob.size()), 0);
    }
  }
  for (uint32_t id = 1; id <= rows; ++id) {
    auto record = person(id, 0, seed);
    // About a third of the rows are deleted and a quarter of the others, a sixth of the whole, are
    // updated. The score of 0 need not match the stored one, because by_id looks the row up by id.
    if (random() % 3 == 0) {
      ASSERT_EQ(db_delete(people, record.data(), record.size(), "by_id"), 0);
    } else if (random() % 4 == 0) {
      // The salt of seed + 1 moves each byte of extra up by one, so the record changes even when
      // the new score equals the old one.
      record = person(id, int32_t(random() % 2001) - 1000, seed + 1);
      ASSERT_EQ(db_update(people, record.data(), record.size(), "by_id"), 0);
    }
    // A multiple of 16 is also a multiple of 8, so its blob was inserted above. With 32 rows,
    // blobs 8 and 24 remain.
    if (id % 16 == 0) {
      std::vector<uint8_t> blob(blob_size, 0);
      put_u32le(blob.data(), id);
      ASSERT_EQ(db_delete(blobs, blob.data(), blob.size(), "blob_id"), 0);
    }
  }
  ASSERT_EQ(db_close_table(people), 0);
  ASSERT_EQ(db_close_table(blobs), 0);
  ASSERT_EQ(db_end_transaction(db), 0);
}

std::string dump_database(db_handle db) {
  // Enumeration follows creation order; sorting keeps that order out of the dump, so databases
  // filled in another order can still compare equal.
  std::vector<std::string> names = table_names(db);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += dump_table(db, name);
  return out;
}

std::string dump_database_file(const std::string& path) {
  db_handle db = db_open_database(path);
  EXPECT_GE(db, 0) << path;
  // Zero is a valid database handle, while a table handle must be above zero. The code goes into
  // the text, so a comparison shows it.
  if (db < 0) return "cannot open: " + std::to_string(db);
  std::string out = dump_database(db);
  EXPECT_EQ(db_close_database(db), 0);
  return out;
}

std::vector<std::string> table_names(db_handle db) {
  std::vector<std::string> names;
  for (uint32_t n = 0;; ++n) {
    char name[db_name_size];
    int rc = db_query_table_name(db, n, name);
    if (rc == db_error_end_of_list) break;
    EXPECT_EQ(rc, 0);
    if (rc < 0) break;
    names.push_back(name_of(name));
  }
  return names;
}

trace_capture::trace_capture() : path_(scratch_path("trace.tra")) {
  open_trace(path_, trace_size_limit, false, false, false);
}

trace_capture::~trace_capture() {
  process_trace().close();
  remove_scratch(path_);
}

std::string trace_capture::text() {
  std::string bytes;
  read_whole_file(path_, bytes);
  return bytes;
}

}  // namespace tavrin::test
