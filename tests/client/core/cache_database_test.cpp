/*
 * Follows the cache database from its creation through damage and layout conversion to the
 * one-time removal of an old file. Opening adds whatever tables of the catalogue the file lacks;
 * the conversions then move rows of older layouts into the current tables and leave the old ones
 * empty. A damage code, or a row that cannot be converted, closes the database and sets the file
 * aside, so that the next open starts empty. The steps share the handles in cache_tables, so the
 * database must be open for a conversion, and it is closed before its file is deleted. Old rows
 * are planted here by byte offset and read back through the indexes.
 */
#include "client/core/cache_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/cache_conversions.h"
#include "client/core/layout_cached_container.h"
#include "client/core/layout_cached_object.h"
#include "client/core/old_cache_removal.h"
#include "database/schema.h"
#include "foundation/bytes.h"
#include "inventory/layout_parameters.h"
#include "platform/file.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

constexpr auto all_tables = catalogue_views(cache_catalogue);

// Looks for any row from the start of the table's first index. Only the not-found code counts as
// empty, so another database error makes the check fail instead of passing.
bool table_is_empty(cache_table_slot slot) {
  std::vector<uint8_t> row(cache_catalogue[slot].record_size, 0);
  str_desc index = cache_catalogue[slot].indexes[0].name;
  return db_retrieve(cache_tables[slot], row.data(), row.size(), search_greater_or_equal, index) ==
         db_error_not_found;
}

// The buffer holds the row just read and serves as the key of the next search. The mode changes to
// strictly greater after the first hit, since otherwise the same row would be found forever.
int32_t count_rows(cache_table_slot slot) {
  std::vector<uint8_t> row(cache_catalogue[slot].record_size, 0);
  str_desc index = cache_catalogue[slot].indexes[0].name;
  int32_t n = 0;
  for (uint16_t mode = search_greater_or_equal;
       db_retrieve(cache_tables[slot], row.data(), row.size(), mode, index) == 0;
       mode = search_greater)
    ++n;
  return n;
}

using CacheDatabase = CacheFolder;

TEST_F(CacheDatabase, FirstStartCreatesTheTenTablesEmpty) {
  start_trace();
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  EXPECT_NE(stop_trace().find("info: creating new database '" + cache_path() + "'"),
            std::string::npos);
  for (uint32_t slot = 0; slot < cache_table_count; ++slot) {
    SCOPED_TRACE(std::string(cache_catalogue[slot].name));
    EXPECT_GT(cache_tables.tables[slot], 0);
    EXPECT_TRUE(table_is_empty(cache_table_slot(slot)));
  }
  close_cache_database();
  start_trace();
  // The file exists now, so this open must not report a creation.
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  EXPECT_EQ(stop_trace().find("creating"), std::string::npos);
}

// The row buffers are sized from record_size in the catalogue, so it has to agree with the size
// that the schema itself gives.
TEST_F(CacheDatabase, CatalogueSchemasGiveTheRecordSizes) {
  for (const cache_table_entry& entry : cache_catalogue) {
    table_definition table{};
    ASSERT_EQ(db_construct_table_definition(table, entry.schema), 0) << entry.name;
    EXPECT_EQ(table.record_size, entry.record_size) << entry.name;
  }
}

// A file of an earlier version: the first eight tables only, one object
// of the second layout waiting for its conversion.
TEST_F(CacheDatabase, AnOlderFileGetsTheNewTablesAndItsObjectsConverted) {
  std::array<table_handle, 8> handles{};
  db_handle db = open_catalogue_database(cache_path(), std::span(all_tables).first(8), handles, {});
  ASSERT_GE(db, 0);
  uint8_t row[cached_object_row_size] = {};
  put_u32le(&row[cached_object_server_id], 1);
  put_u32le(&row[cached_object_id], 4242);
  // An object without parts fits on a single page, which is why exactly one converted row is
  // expected.
  row[cached_object_part_count] = 0;
  ASSERT_EQ(db_insert(handles[cache_cached_object2], row, sizeof row), 0);
  // Tables and database are closed before the same file is opened again through the normal start.
  for (table_handle t : handles) db_close_table(t);
  db_close_database(db);

  // Opening adds the two tables that the file lacks but converts nothing; the waiting object moves
  // only with the call that follows.
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  EXPECT_GT(cache_tables[cache_cached_object4], 0);
  EXPECT_GT(cache_tables[cache_oash], 0);
  ASSERT_EQ(convert_cache_layouts(), 0);
  EXPECT_TRUE(table_is_empty(cache_cached_object2));
  EXPECT_EQ(count_rows(cache_cached_object4), 1);
}

TEST_F(CacheDatabase, DamageCodesSetTheFileAsideOthersChangeNothing) {
  std::string aside = path("client-cache-has-errors.db");
  // A file set aside earlier is already there, so the test also covers replacing it.
  ASSERT_EQ(std::system(("echo older > " + aside).c_str()), 0);
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  // Success, a missing row, a duplicate key and -1 are no signs of damage: the database stays
  // open.
  for (int32_t rc : {0, db_error_not_found, db_error_duplicate_key, -1}) {
    EXPECT_FALSE(check_cache_db_result(rc)) << rc;
    EXPECT_GE(cache_tables.database, 0);
  }
  EXPECT_TRUE(check_cache_db_result(db_error_corrupted_block));
  // The handle of -1 marks the database as closed, and its file now stands under the other name in
  // place of the older one.
  EXPECT_EQ(cache_tables.database, -1);
  EXPECT_FALSE(file_exists(cache_path()));
  EXPECT_NE(read_text(aside), "older\n");
  // The next open starts afresh.
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  EXPECT_TRUE(table_is_empty(cache_server));
}

// --- start-up conversions -----------------------------------------------------

uint8_t pattern(size_t i) { return uint8_t(i * 7 + 3); }

TEST_F(CacheDatabase, AnOldContainerOf5000BytesBecomesOneCurrentPage) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  const uint32_t length = 5000;
  uint8_t row[old_cached_container_row_size] = {};
  row[old_cached_container_typ] = 1;
  std::memset(&row[old_cached_container_sign], 0xAB, 16);
  row[old_cached_container_lod] = 2;
  uint8_t* data = &row[old_cached_container_data];
  // The first old page begins with 16 bytes of header, count, stamp and length, which leaves 480 -
  // 16 = 464 bytes for content.
  put_u32le(&data[0], 3);                       // reference count
  put_i64le(&data[4], 0x0102030405060708);      // release stamp
  put_u32le(&data[12], length);
  size_t at = 0;
  for (size_t i = 0; i < 464; ++i) data[16 + i] = pattern(at++);
  ASSERT_EQ(db_insert(cache_tables[cache_cached_container], row, sizeof row), 0);
  // After page 0, 5000 - 464 = 4536 bytes remain. At 480 a page that takes ten more, the last
  // holding 216, which makes the eleven rows counted below.
  for (uint16_t page = 1; at < length; ++page) {
    put_u16le(&row[old_cached_container_page], page);
    // Clears the header or content of the page before, so the unfilled end of the last page is
    // zero.
    std::memset(data, 0, 480);
    for (size_t i = 0; i < 480 && at < length; ++i) data[i] = pattern(at++);
    ASSERT_EQ(db_insert(cache_tables[cache_cached_container], row, sizeof row), 0);
  }
  EXPECT_EQ(count_rows(cache_cached_container), 11);

  ASSERT_EQ(convert_cached_containers(), 0);
  EXPECT_TRUE(table_is_empty(cache_cached_container));
  ASSERT_EQ(count_rows(cache_cached_container2), 1);
  std::vector<uint8_t> page0(cached_container2_row_size, 0);
  ASSERT_EQ(db_retrieve(cache_tables[cache_cached_container2], page0.data(), page0.size(),
                        search_greater_or_equal, "PRIMARY"),
            0);
  EXPECT_EQ(page0[cached_container_typ], 1);
  EXPECT_EQ(page0[cached_container_sign + 15], 0xAB);
  EXPECT_EQ(page0[cached_container_lod], 2);
  EXPECT_EQ(get_u32le(&page0[cached_container_reference_count]), 3u);
  EXPECT_EQ(get_i64le(&page0[cached_container_release_stamp]), 0x0102030405060708);
  EXPECT_EQ(get_u32le(&page0[cached_container_content_length]), length);
  for (size_t i = 0; i < length; ++i)
    ASSERT_EQ(page0[cached_container_first_content + i], pattern(i)) << i;
  // The byte after the content is still zero, so nothing was copied beyond the stored length.
  EXPECT_EQ(page0[cached_container_first_content + length], 0);
}

TEST_F(CacheDatabase, AContainerWithAMissingPageIsADamagedCache) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  uint8_t row[old_cached_container_row_size] = {};
  // 2000 - 464 = 1536 bytes do not fit on three pages of 480. None of the four is inserted, so the
  // conversion breaks off at the first gap.
  put_u32le(&row[old_cached_container_data + 12], 2000);  // needs four more pages
  ASSERT_EQ(db_insert(cache_tables[cache_cached_container], row, sizeof row), 0);
  EXPECT_LT(convert_cached_containers(), 0);
  EXPECT_EQ(cache_tables.database, -1);
  EXPECT_TRUE(file_exists(path("client-cache-has-errors.db")));
}

// Part k of an object in the second layout: 78 bytes of value k + 1 where
// the widening keeps them, so that every byte's place can be checked.
void fill_part78(uint8_t* part, uint8_t k) {
  // Byte i of part k is k * 100 + i, cut to eight bits: part 1 starts at 100 and part 3 at 300 -
  // 256 = 44, so neighbouring parts differ at each place.
  for (size_t i = 0; i < old_cached_part_size; ++i) part[i] = uint8_t(k * 100 + i % 78);
}

// Widening from 78 to 96 bytes keeps the first 14, inserts two zeros, moves the other 64 up by two
// and fills the last 16 with zeros.
void expect_widened(const uint8_t* part, uint8_t k) {
  uint8_t old[old_cached_part_size];
  fill_part78(old, k);
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(part[i], old[i]);
  EXPECT_EQ(part[14], 0);
  EXPECT_EQ(part[15], 0);
  for (size_t i = 14; i < 78; ++i) EXPECT_EQ(part[i + 2], old[i]) << "byte " << i;
  for (size_t i = 80; i < 96; ++i) EXPECT_EQ(part[i], 0);
}

TEST_F(CacheDatabase, AnObjectOfNinePartsFillsThreePages) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  uint8_t row[cached_object_row_size] = {};
  put_u32le(&row[cached_object_server_id], 7);
  row[cached_object_x] = 3;
  put_u16le(&row[cached_object_nr], 12);
  put_u32le(&row[cached_object_id], 99);
  // Each byte gets its own index as its value, so the check below can tell which ones were kept
  // and whether any moved.
  for (size_t i = 13; i < 187; ++i) row[i] = uint8_t(i);
  row[cached_object_part_count] = 9;
  // In the second layout page 0 holds four parts from byte 188 and a later page five from byte 32,
  // together the nine of this object.
  for (uint8_t k = 0; k < 4; ++k) fill_part78(&row[188 + 78 * k], k);
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object2], row, sizeof row), 0);
  // Server id, x and number lie before the page field and stay as the shared key. The object id
  // lies behind it and is cleared too, so it is written again.
  std::memset(row + cached_object_page, 0, sizeof row - cached_object_page);
  row[cached_object_page] = 1;
  put_u32le(&row[cached_object_id], 99);
  for (uint8_t k = 0; k < 5; ++k) fill_part78(&row[32 + 78 * k], uint8_t(4 + k));
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object2], row, sizeof row), 0);

  ASSERT_EQ(convert_cached_objects_v4(), 0);
  EXPECT_TRUE(table_is_empty(cache_cached_object2));
  ASSERT_EQ(count_rows(cache_cached_object4), 3);
  uint8_t pages[3][cached_object_row_size] = {};
  for (uint8_t page = 0; page < 3; ++page) {
    uint8_t* p = pages[page];
    put_u32le(&p[cached_object_server_id], 7);
    p[cached_object_x] = 3;
    put_u16le(&p[cached_object_nr], 12);
    p[cached_object_page] = page;
    ASSERT_EQ(db_retrieve(cache_tables[cache_cached_object4], p, cached_object_row_size,
                          search_equal, "nr"),
              0);
    EXPECT_EQ(get_u32le(&p[cached_object_id]), 99u);
  }
  for (size_t i = 13; i < 187; ++i) {
    // Bytes 13 to 43 and 61 to 174 keep their places; 44 to 60 and 175 to 186 come out as zero.
    bool kept = i <= 43 || (i >= 61 && i <= 174);
    EXPECT_EQ(pages[0][i], kept ? uint8_t(i) : 0) << "byte " << i;
  }
  EXPECT_EQ(pages[0][cached_object_part_count], 9);
  // The wider parts leave room for three on page 0, from byte 208, and five on each later page,
  // from byte 16. Nine parts thus spread as 3, 5 and 1.
  for (uint8_t k = 0; k < 3; ++k) expect_widened(&pages[0][208 + 96 * k], k);
  for (uint8_t k = 0; k < 5; ++k) expect_widened(&pages[1][16 + 96 * k], uint8_t(3 + k));
  expect_widened(&pages[2][16], 8);
  // The only part of the last page ends at 16 + 96 = 112, and the rest of the row must be zero.
  for (size_t i = 112; i < cached_object_row_size; ++i) EXPECT_EQ(pages[2][i], 0);
}

TEST_F(CacheDatabase, FirstLayoutPartsAreRearranged) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  uint8_t row[cached_object_row_size] = {};
  // Starts behind the key fields, which stay zero, so the zeroed out row further down finds the
  // converted object with an equal search.
  for (size_t i = 9; i < cached_object_row_size; ++i) row[i] = uint8_t(i);
  row[cached_object_part_count] = 1;
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object], row, sizeof row), 0);
  ASSERT_EQ(convert_cached_objects_v2(), 0);
  EXPECT_TRUE(table_is_empty(cache_cached_object));
  uint8_t out[cached_object_row_size] = {};
  ASSERT_EQ(db_retrieve(cache_tables[cache_cached_object2], out, sizeof out, search_equal, "nr"), 0);
  for (size_t i = 9; i < 188; ++i) {
    bool kept = i <= 43 || (i >= 61 && i <= 154) || i == 187;
    EXPECT_EQ(out[i], kept ? row[i] : 0) << "byte " << i;
  }
  const uint8_t* old_part = &row[188];
  const uint8_t* part = &out[188];
  for (size_t i = 0; i <= 13; ++i) EXPECT_EQ(part[i], old_part[i]);
  // The sixteen bytes at 25 to 40 of the old part move down to 14. Bytes 30 to 40 and 46 become
  // zero, and the others stay where they were.
  for (size_t i = 14; i <= 29; ++i) EXPECT_EQ(part[i], old_part[i + 11]);
  for (size_t i = 30; i <= 40; ++i) EXPECT_EQ(part[i], 0);
  for (size_t i = 41; i <= 45; ++i) EXPECT_EQ(part[i], old_part[i]);
  EXPECT_EQ(part[46], 0);
  for (size_t i = 47; i <= 77; ++i) EXPECT_EQ(part[i], old_part[i]);
}

TEST_F(CacheDatabase, APartCountAbove32IsADamagedCache) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  uint8_t row[cached_object_row_size] = {};
  // 33 is the first count that is refused.
  row[cached_object_part_count] = 33;
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object2], row, sizeof row), 0);
  EXPECT_LT(convert_cached_objects_v4(), 0);
  EXPECT_TRUE(file_exists(path("client-cache-has-errors.db")));
  // After the damaged file is set aside, a fresh one opens and its empty tables convert without
  // error, so the next start works.
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  EXPECT_EQ(convert_cache_layouts(), 0);
}

// --- one-time removal ---------------------------------------------------------

bool old_cache_marker_present() {
  uint8_t row[parameters_row::size] = {};
  put_u32le(&row[parameters_row::nr], parameters_old_cache_marker);
  return db_retrieve(inventory_tables.tables[inventory_parameters], row, sizeof row, search_equal,
                     "PRIMARY") == 0;
}

TEST_F(CacheDatabase, TheOldCacheIsDeletedOnce) {
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  close_cache_database();
  EXPECT_TRUE(delete_old_cache_once(cache_path()));
  EXPECT_FALSE(file_exists(cache_path()));
  EXPECT_TRUE(old_cache_marker_present());
  ASSERT_EQ(open_cache_database(cache_path()), 0);
  close_cache_database();
  // The marker makes this call return true without deleting, so the newly created cache stays.
  EXPECT_TRUE(delete_old_cache_once(cache_path()));
  EXPECT_TRUE(file_exists(cache_path()));
}

TEST_F(CacheDatabase, ALockedFileIsTriedTwelveTimesThenLeftForTheNextStart) {
  int tries = 0;
  std::vector<uint32_t> sleeps;
  // The comma expression counts the try and then returns the failure code.
  old_cache_removal_hooks locked{[&](str_desc) { return ++tries, -16; },
                                 [&](uint32_t ms) { sleeps.push_back(ms); }};
  start_trace();
  EXPECT_FALSE(delete_old_cache_once(cache_path(), locked));
  std::string trace = stop_trace();
  EXPECT_EQ(tries, 12);
  // The waits fall between the tries and none follows the last: twelve tries make eleven waits of
  // 5000 ms, 55 seconds in all.
  EXPECT_EQ(sleeps, std::vector<uint32_t>(11, 5000));
  EXPECT_NE(trace.find("info: delete cache rc=-16"), std::string::npos);
  // No marker is written after a failure, so the next start tries again.
  EXPECT_FALSE(old_cache_marker_present());
  // A result of -2 counts as done: one more try, the thirteenth, is enough, the marker is written
  // and the empty sleep hook is not needed.
  old_cache_removal_hooks gone{[&](str_desc) { return ++tries, -2; }, {}};
  EXPECT_TRUE(delete_old_cache_once(cache_path(), gone));
  EXPECT_EQ(tries, 13);
  EXPECT_TRUE(old_cache_marker_present());
}

}  // namespace
}  // namespace tavrin
