/*
 * Runs the server database against real files: opening and creating the catalogue's tables,
 * migrating old layouts, and keeping the server's clock and identity. A test opens the database,
 * which fills the global server_database and server_tables, and hands these to the migration
 * before running it. Old records are inserted straight into their tables, and the outcome is
 * compared byte for byte with records built in the test. The clock reads its time from a
 * replaceable source, so days can pass without waiting. These globals outlive a test, so the
 * fixture closes and resets them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "platform/system_info.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/container_layout_conversion.h"
#include "server/core/tables/domain_layout_conversion.h"
#include "server/core/tables/migrations.h"
#include "server/core/tables/object_layout_conversion.h"

namespace tavrin {
namespace {

using record = std::vector<uint8_t>;

// Each test works in a folder of its own, removed afterwards.
class ServerDatabase : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep tests that run at the same time out of each other's
    // folder.
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_serverdb_" + std::string(info->name()) + "_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / server_database_file).string();
    set_world_checks(nullptr, nullptr);  // the core's steps alone, not the assembled world's
  }
  // The database is closed before its folder goes, since an open file may block the removal. A
  // test that closed it already leaves server_database at -1, and one whose opening failed does
  // too.
  void TearDown() override {
    if (server_database >= 0) close_server_database();
    set_world_checks(nullptr, nullptr);
    set_server_clock_source(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // A failed ASSERT leaves only this helper; the calling test runs on. The table handles change
  // with each opening, so they are handed to the migration again every time.
  void open_and_migrate() {
    ASSERT_EQ(open_server_database(path_), 0);
    set_migration_tables(server_database, server_tables.data());
    migrate_server_database();
  }

  std::filesystem::path folder_;
  std::string path_;
};

record blank(uint32_t slot) { return record(server_table_catalogue[slot].record_size, 0); }

// The pattern repeats after 251 bytes rather than 256, so bytes that end up at the wrong offset
// are likely to differ. Values wrap at 256. Callers overwrite the key fields they need afterwards.
record numbered_record(uint32_t slot, uint8_t seed) {
  record r = blank(slot);
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(seed + i % 251);
  return r;
}

void insert(uint32_t slot, const record& r) {
  ASSERT_EQ(db_insert(server_tables[slot], r.data(), r.size()), 0) << server_table_catalogue[slot].name;
}

// Every record of a table in the order of `index`.
std::vector<record> all_records(uint32_t slot, str_desc index) {
  // The record just read serves as the key for the next search_greater. The walk stops at the
  // first result other than 0, so a read error looks like the end of the table.
  std::vector<record> out;
  record r = blank(slot);
  uint16_t mode = search_first;
  while (db_retrieve(server_tables[slot], r.data(), r.size(), mode, index) == 0) {
    out.push_back(r);
    mode = search_greater;
  }
  return out;
}

// The kind in the first four bytes is the key. An empty vector means that no record was read, so
// callers check for it before they use offsets into the result.
record parameter(uint32_t kind) {
  record r = blank(table_parameter);
  put_u32le(r.data(), kind);
  if (db_retrieve(server_tables[table_parameter], r.data(), r.size(), search_equal, "PRIMARY") != 0)
    return {};
  return r;
}

TEST_F(ServerDatabase, NewDatabaseHoldsTheWholeCatalogueAndMigratesOnce) {
  // The checks are passed as plain functions, so the lambdas cannot capture; static counters are
  // reachable without that. They are set to 0 by hand because a repeated run in the same process
  // would keep the old counts.
  static int checks_a = 0, checks_b = 0;
  checks_a = checks_b = 0;
  set_world_checks([] { ++checks_a; }, [] { ++checks_b; });
  open_and_migrate();
  for (uint32_t slot = 0; slot < server_table_count; ++slot) {
    const server_table_entry& table = server_table_catalogue[slot];
    EXPECT_GT(server_tables[slot], 0) << table.name;
    table_definition stored;
    ASSERT_EQ(db_query_table_definition(server_database, table.name, &stored), 0) << table.name;
    EXPECT_EQ(stored.record_size, table.record_size) << table.name;
    for (size_t i = 0; i < table.index_count(); ++i) {
      index_definition index, expected;
      ASSERT_EQ(db_query_index_definition(server_database, table.name, table.indexes[i].name, &index), 0)
          << table.name << "." << table.indexes[i].name;
      // The stored index is compared with a definition built from the catalogue's own column text.
      ASSERT_EQ(db_construct_index_definition(expected, table.indexes[i].columns), 0);
      EXPECT_EQ(index.part_count, expected.part_count) << table.name << "." << table.indexes[i].name;
    }
  }
  char name[32];
  // Table numbers start at 0, so the number equal to the count must already fail.
  EXPECT_LT(db_query_table_name(server_database, server_table_count, name), 0);  // no 63rd table

  record state = parameter(parameter_kind_migration);
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(get_u16le(state.data() + migration_version_offset), 305);
  EXPECT_EQ(get_u32le(state.data() + migration_level_offset), 6u);
  for (uint32_t kind : {parameter_kind_world_check_a, parameter_kind_world_check_b}) {
    // Each world check leaves a marker of 1 in a parameter record of its own; the second start
    // below relies on it to skip the check.
    record marker = parameter(kind);
    ASSERT_FALSE(marker.empty()) << kind;
    EXPECT_EQ(get_u32le(marker.data() + world_check_marker_offset), 1u);
  }
  EXPECT_EQ(checks_a, 1);
  EXPECT_EQ(checks_b, 1);
  int64_t transactions = get_transaction_count();
  EXPECT_GT(transactions, 0);

  // The next start finds everything in place and runs nothing again.
  ASSERT_EQ(close_server_database(), 0);
  EXPECT_EQ(server_database, -1);
  open_and_migrate();
  EXPECT_EQ(checks_a, 1);
  EXPECT_EQ(checks_b, 1);
  // The whole migration record must be unchanged, not just its version and level. The transaction
  // count, by contrast, keeps growing across the restart.
  EXPECT_EQ(parameter(parameter_kind_migration), state);
  EXPECT_GT(get_transaction_count(), transactions);
}

TEST_F(ServerDatabase, LevelSixRunsNoStepAndOnlyRewritesTheVersion) {
  open_and_migrate();
  record state = parameter(parameter_kind_migration);
  // Only the version is changed; the level stays at the 6 that the first run stored. Steps are
  // chosen by level, so even a strange version must not start one.
  put_u16le(state.data() + migration_version_offset, 400);
  ASSERT_EQ(db_update(server_tables[table_parameter], state.data(), state.size(), "PRIMARY"), 0);
  // One record for each kind of step that could wrongly run: an old domain that would be moved, a
  // current one that would be altered, and a settings record that would be deleted.
  record old_domain = numbered_record(table_domain2, 3);
  put_u32le(old_domain.data(), 12);
  insert(table_domain2, old_domain);
  record domain = numbered_record(table_domain5, 5);
  put_u32le(domain.data(), 12);
  insert(table_domain5, domain);
  record settings = numbered_record(table_parameter, 9);
  put_u32le(settings.data(), parameter_kind_world_settings);
  insert(table_parameter, settings);

  migrate_server_database();
  EXPECT_EQ(all_records(table_domain2, "primary"), std::vector<record>{old_domain});
  EXPECT_EQ(all_records(table_domain5, "primary"), std::vector<record>{domain});
  EXPECT_EQ(parameter(parameter_kind_world_settings), settings);
  // Putting 305 back into the copy gives the record expected: the version is rewritten and every
  // other byte is kept.
  put_u16le(state.data() + migration_version_offset, 305);
  EXPECT_EQ(parameter(parameter_kind_migration), state);
}

// --- an old-layout database ---

// An OBJECT3 object with ten parts, as the third layout stores it.
std::vector<object_page> object3_with_ten_parts(uint32_t id) {
  // Four pages share one object id and are told apart by their page number. The part count is set
  // on page 0 only.
  std::vector<object_page> pages;
  for (uint8_t k = 0; k < 4; ++k) {
    record r = numbered_record(table_object3, uint8_t(20 + k));
    object_page page{};
    std::memcpy(page.data(), r.data(), page.size());
    page[object_page_number_offset] = k;
    put_u32le(page.data() + object_id_offset, id);
    pages.push_back(page);
  }
  pages[0][object3_part_count_offset] = 10;
  return pages;
}

// An OBJECT (first layout) object with five parts: two on page 0, three on page 1.
std::vector<object_page> object1_with_five_parts(uint32_t id) {
  std::vector<object_page> pages;
  for (uint8_t k = 0; k < 2; ++k) {
    record r = numbered_record(table_object, uint8_t(60 + k));
    object_page page{};
    std::memcpy(page.data(), r.data(), page.size());
    page[object_page_number_offset] = k;
    put_u32le(page.data() + object_id_offset, id);
    pages.push_back(page);
  }
  pages[0][object1_part_count_offset] = 5;
  return pages;
}

// Builds the expected pages with the same converters the migration uses. It therefore checks that
// pages are read, grouped and stored properly, not the converters themselves. The first step works
// page by page; the later ones take the whole object, because parts may move to other pages.
std::vector<object_page> through_layouts_1_to_4(const std::vector<object_page>& object1) {
  std::vector<object_page> object2, object3, object4;
  for (const object_page& page : object1) {
    object2.emplace_back();
    convert_object1_page(page.data(), object2.back().data());
  }
  EXPECT_EQ(convert_object2_to_object3(object2, object3), 0);
  EXPECT_EQ(convert_object3_to_object4(object3, object4), 0);
  return object4;
}

record as_record(const object_page& page) { return record(page.begin(), page.end()); }

TEST_F(ServerDatabase, OldLayoutsMigrateToTheCurrentOne) {
  ASSERT_EQ(open_server_database(path_), 0);

  // Containers: 1000 content bytes on three old pages, and a small picture.
  record content(1000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + 1);
  // The first page has 36 bytes before its content and the others 20, so they hold 464 and 480
  // bytes. The third takes the rest: 464 + 480 + 56 = 1000.
  std::vector<old_container_page> container(3);
  for (uint16_t k = 0; k < 3; ++k) {
    container[k][0] = 2;
    std::memset(container[k].data() + 1, 0x5A, 16);
    put_u16le(container[k].data() + container_page_number_offset, k);
  }
  std::memset(container[0].data() + container_key_size, 0xC3, 12);
  put_u32le(container[0].data() + container_length_offset, 1000);
  std::memcpy(container[0].data() + 36, content.data(), 464);
  std::memcpy(container[1].data() + 20, content.data() + 464, 480);
  std::memcpy(container[2].data() + 20, content.data() + 944, 56);
  old_container_page picture{};
  picture[0] = 11;
  uint8_t picture_signature[16];
  for (int i = 0; i < 16; ++i) picture_signature[i] = uint8_t(0x90 + i);
  std::memcpy(picture.data() + 1, picture_signature, 16);
  put_u32le(picture.data() + container_length_offset, 4);
  // The pages go in out of order and mixed with the picture, so the migration cannot rely on the
  // order of insertion to join them.
  for (auto* page : {&container[2], &container[0], &picture, &container[1]}) insert(table_container, as_record(*page));

  record delete_entry = numbered_record(table_async_delete2, 1);
  insert(table_async_delete2, delete_entry);

  // Objects: one in the first layout, one in the third.
  std::vector<object_page> object1 = object1_with_five_parts(31);
  for (const object_page& page : object1) insert(table_object, as_record(page));
  std::vector<object_page> object3 = object3_with_ten_parts(32);
  for (const object_page& page : object3) insert(table_object3, as_record(page));

  // Domains: id 0 (never repaired or changed in place), id 5 whose picture
  // signature lost its first byte, id 7 whose picture does not exist.
  record domain0 = numbered_record(table_domain2, 40), domain5 = numbered_record(table_domain2, 50),
         domain7 = numbered_record(table_domain2, 70);
  put_u32le(domain0.data(), 0);
  put_u32le(domain5.data(), 5);
  // The signature runs from 0x90 to 0x9F and belongs at bytes 358 to 373. Stored here are 0x91 to
  // 0x9F, moved one place forward, with a stray 0xEE at the end. The migration must find the
  // picture by the 15 bytes that are left.
  std::memcpy(domain5.data() + 358, picture_signature + 1, 15);
  domain5[373] = 0xEE;
  put_u32le(domain7.data(), 7);
  for (const record* d : {&domain0, &domain5, &domain7}) insert(table_domain2, *d);

  record member = numbered_record(table_members, 2), web_user = numbered_record(table_groupuser, 3);
  insert(table_members, member);
  insert(table_groupuser, web_user);
  record settings = numbered_record(table_parameter, 4);
  put_u32le(settings.data(), parameter_kind_world_settings);
  insert(table_parameter, settings);

  set_migration_tables(server_database, server_tables.data());
  migrate_server_database();

  // OBJECT2 and DOMAIN3 were never filled by the test, but they lie on the way between the
  // layouts, so they must be empty at the end as well.
  for (uint32_t slot : {table_container, table_async_delete2, table_object, table_object2, table_object3,
                        table_domain2, table_domain3, table_members, table_groupuser})
    EXPECT_TRUE(all_records(slot, server_table_catalogue[slot].indexes[0].name).empty())
        << server_table_catalogue[slot].name;

  std::vector<record> containers = all_records(table_container2, "PRIMARY");
  ASSERT_EQ(containers.size(), 2u);
  const record& page0 = containers[0];  // type 2 sorts before type 11
  // The three old pages have become one: the first page's 36 bytes are kept, the content follows
  // without gaps, and the remainder is zero.
  EXPECT_EQ(std::memcmp(page0.data(), container[0].data(), 36), 0);
  EXPECT_EQ(std::memcmp(page0.data() + 36, content.data(), 1000), 0);
  EXPECT_TRUE(std::all_of(page0.begin() + 1036, page0.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(containers[1][0], 11);

  EXPECT_EQ(all_records(table_async_delete3, "PRIMARY"), std::vector<record>{delete_entry});

  // The index "id" puts object 31 before object 32, so the expected pages are collected in that
  // order.
  std::vector<record> expected_objects;
  for (const object_page& page : through_layouts_1_to_4(object1)) expected_objects.push_back(as_record(page));
  std::vector<object_page> object4;
  ASSERT_EQ(convert_object3_to_object4(object3, object4), 0);
  ASSERT_EQ(object4.size(), 4u);  // one part on page 0, then 3, 3 and 3
  for (const object_page& page : object4) expected_objects.push_back(as_record(page));
  EXPECT_EQ(all_records(table_object4, "id"), expected_objects);

  std::vector<record> domains = all_records(table_domain5, "primary");
  ASSERT_EQ(domains.size(), 3u);
  // Builds the expected DOMAIN5 record from an old one and the signature it should end up with.
  // after_0 is false for id 0, which goes through the layout conversions but is left out of the
  // later changes in place.
  auto domain5_of = [](const record& old, const uint8_t* signature, bool after_0) {
    record d3(domain3_record_size), d5(domain5_record_size);
    convert_domain2_record(old.data(), d3.data());
    std::memcpy(d3.data() + domain3_signature_offset, signature, 16);
    convert_domain3_record(d3.data(), d5.data());
    if (after_0) {
      clear_domain5_tail(d5.data());
      set_domain5_level6_value(d5.data());
    }
    return d5;
  };
  EXPECT_EQ(domains[0], domain5_of(domain0, domain0.data() + 358, false));
  // Domain 5 gets the full signature of the picture that was found. Domain 7 has no picture to
  // match, so its signature is cleared to zeros.
  EXPECT_EQ(domains[1], domain5_of(domain5, picture_signature, true));
  const uint8_t zero[16] = {};
  EXPECT_EQ(domains[2], domain5_of(domain7, zero, true));

  EXPECT_EQ(all_records(table_members2, "primary"), std::vector<record>{member});
  EXPECT_EQ(all_records(table_groupuser2, "user"), std::vector<record>{web_user});
  EXPECT_TRUE(parameter(parameter_kind_world_settings).empty());
  record state = parameter(parameter_kind_migration);
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(get_u32le(state.data() + migration_level_offset), 6u);
}

TEST_F(ServerDatabase, LowerLevelsRunOnlyTheirSteps) {
  // A database at level 4: kind 6 is deleted (level 5), DOMAIN5 gets 9.0
  // (level 6), but its tail (level 4) is left as it is.
  open_and_migrate();
  record state = parameter(parameter_kind_migration);
  // The level of a finished database is set back, so the next run has only the steps for levels 5
  // and 6 to do.
  put_u32le(state.data() + migration_level_offset, 4);
  ASSERT_EQ(db_update(server_tables[table_parameter], state.data(), state.size(), "PRIMARY"), 0);
  record domain = numbered_record(table_domain5, 1);
  put_u32le(domain.data(), 3);
  insert(table_domain5, domain);
  record settings = numbered_record(table_parameter, 2);
  put_u32le(settings.data(), parameter_kind_world_settings);
  insert(table_parameter, settings);

  migrate_server_database();
  // Only the level 6 value is applied to the expected record. Had the tail been cleared too, the
  // numbered bytes there would differ.
  set_domain5_level6_value(domain.data());
  EXPECT_EQ(all_records(table_domain5, "primary"), std::vector<record>{domain});
  EXPECT_TRUE(parameter(parameter_kind_world_settings).empty());
  EXPECT_EQ(get_u32le(parameter(parameter_kind_migration).data() + migration_level_offset), 6u);
}

// The table is built by hand with "user" as its only index and filled before the server opens it,
// so the index "dtf" has to take in records that exist already.
TEST_F(ServerDatabase, MissingIndexIsCreatedFromTheRecords) {
  // A file whose RHS table lacks its index "dtf".
  ASSERT_EQ(db_create_database(path_), 0);
  db_handle db = db_open_database(path_);
  ASSERT_GE(db, 0);
  const server_table_entry& rhs = server_table_catalogue[table_rhs];
  table_definition definition;
  ASSERT_EQ(db_construct_table_definition(definition, rhs.schema), 0);
  ASSERT_EQ(db_create_table(db, rhs.name, definition), 0);
  index_definition user_index;
  ASSERT_EQ(db_construct_index_definition(user_index, "user"), 0);
  ASSERT_EQ(db_create_index(db, rhs.name, "user", user_index), 0);
  table_handle table = db_open_table(db, rhs.name, &definition);
  ASSERT_GT(table, 0);
  // Records 1, 2 and 3 carry the stamps 300, 100 and 200, so in ascending order of stamp the first
  // bytes read 2, 3, 1.
  const int64_t stamps[] = {300, 100, 200};
  for (uint8_t i = 0; i < 3; ++i) {
    record r(rhs.record_size, 0);
    r[0] = uint8_t(i + 1);
    put_i64le(r.data() + 16, stamps[i]);
    ASSERT_EQ(db_insert(table, r.data(), r.size()), 0);
  }
  // The file must be closed here, because open_server_database opens the same path itself.
  ASSERT_EQ(db_close_database(db), 0);

  ASSERT_EQ(open_server_database(path_), 0);
  index_definition dtf;
  EXPECT_EQ(db_query_index_definition(server_database, rhs.name, "dtf", &dtf), 0);
  std::vector<record> by_stamp = all_records(table_rhs, "dtf");
  ASSERT_EQ(by_stamp.size(), 3u);
  EXPECT_EQ(by_stamp[0][0], 2);
  EXPECT_EQ(by_stamp[1][0], 3);
  EXPECT_EQ(by_stamp[2][0], 1);
}

TEST_F(ServerDatabase, OpeningFailuresAreReturnedAndLeaveNothingOpen) {
  std::string nowhere = (folder_ / "missing_folder" / server_database_file).string();
  EXPECT_LT(open_server_database(nowhere), 0);
  EXPECT_EQ(server_database, -1);
  // A table of the catalogue stored with another layout cannot be opened.
  ASSERT_EQ(db_create_database(path_), 0);
  db_handle db = db_open_database(path_);
  table_definition other;
  // PARAMETER exists under its right name but with other columns, so creating it is skipped and
  // opening it reports the difference.
  ASSERT_EQ(db_construct_table_definition(other, "uint4 kind byte8 data "), 0);
  ASSERT_EQ(db_create_table(db, "PARAMETER", other), 0);
  ASSERT_EQ(db_close_database(db), 0);
  EXPECT_EQ(open_server_database(path_), db_error_definition_differs);
  EXPECT_EQ(server_database, -1);
  // A failure part of the way must also clear the handles of tables that were opened before it.
  for (table_handle handle : server_tables) EXPECT_EQ(handle, 0);
}

// Exactly 50000000 is not yet due. Names are compared without regard to case and in full up to 32
// bytes: "TVN2" is another computer, while names of 43 and 32 characters that agree in their first
// 32 count as the same.
TEST(ServerDefragment, DueAboveTheThresholdExceptOnTheNamedComputer) {
  EXPECT_FALSE(defragment_due(50000000, "HOST", "TVN"));
  EXPECT_TRUE(defragment_due(50000001, "HOST", "TVN"));
  EXPECT_FALSE(defragment_due(50000001, "tvn", "TVN"));
  EXPECT_TRUE(defragment_due(50000001, "TVN2", "TVN"));
  EXPECT_FALSE(defragment_due(50000001, std::string("tvn") + std::string(40, 'x'),
                              std::string("TVN") + std::string(29, 'X')));  // first 32 bytes
}

// --- the clock and the identity ---

uint64_t clock_now = 0;
// The clock takes a plain function, so the time it returns is kept in a global that the tests set
// before each reading.
uint64_t fixed_clock() { return clock_now; }

// A file time counts units of 100 ns from the start of 1601, hence 10000000 to the second. The
// 109572 days are 300 years of 365 days plus 72 leap days.
uint64_t utc_filetime(uint32_t year, uint32_t month, uint32_t day, uint32_t seconds) {
  constexpr uint64_t days_1601_to_1901 = 109572;
  uint64_t days = days_1601_to_1901 + calendar_day_number(year, month, day);
  return (days * 86400 + seconds) * 10000000ull;
}

record stored_clock() { return parameter(parameter_kind_server_time); }

TEST_F(ServerDatabase, ClockCountsTheDaysOnWhichItWasRead) {
  ASSERT_EQ(open_server_database(path_), 0);
  set_server_clock_source(fixed_clock);
  clock_now = utc_filetime(2026, 3, 10, 12 * 3600);
  EXPECT_EQ(get_server_time(1), 1u);  // a new database counts day 1 at once
  // Noon is 43200 seconds into the day, half of the 288 units, so day 1 gives 288 + 144.
  EXPECT_EQ(get_server_time(288), 288u + 144u);
  record stored = stored_clock();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(get_u32le(stored.data() + server_time_last_day_offset), calendar_day_number(2026, 3, 10));
  EXPECT_EQ(get_u32le(stored.data() + server_time_counter_offset), 1u);

  clock_now = utc_filetime(2026, 3, 10, 86399);
  EXPECT_EQ(get_server_time(288), 288u + 287u);
  clock_now = utc_filetime(2026, 3, 11, 0);
  // Midnight begins day 2 with no units gone: 2 * 288 + 0.
  EXPECT_EQ(get_server_time(288), 2u * 288u);

  // Stopped for ten days: one day more at the first reading, as stored.
  set_server_clock_source(fixed_clock);  // a restart forgets the copy
  clock_now = utc_filetime(2026, 3, 21, 7 * 3600);
  // The ten days without a reading add one day, not ten: day 3 at seven o'clock is 3 * 24 + 7 =
  // 79.
  EXPECT_EQ(get_server_time(24), 3u * 24u + 7u);
  EXPECT_EQ(get_server_time(1), 3u);
  EXPECT_EQ(get_u32le(stored_clock().data() + server_time_counter_offset), 3u);
}

TEST_F(ServerDatabase, ClockInsideAnOpenTransaction) {
  ASSERT_EQ(open_server_database(path_), 0);
  set_server_clock_source(fixed_clock);
  clock_now = utc_filetime(2026, 5, 1, 600);
  // The first reading has to store the new day while the caller's transaction is already open. At
  // 600 seconds two units of 300 have passed, and the counter must still be there once the
  // transaction has ended.
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  EXPECT_EQ(get_server_time(288), 288u + 2u);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  EXPECT_EQ(get_u32le(stored_clock().data() + server_time_counter_offset), 1u);
}

TEST_F(ServerDatabase, ThreadsMeetingANewDayAdvanceItOnce) {
  ASSERT_EQ(open_server_database(path_), 0);
  set_server_clock_source(fixed_clock);
  clock_now = utc_filetime(2026, 6, 1, 0);
  std::vector<std::thread> threads;
  // Wrong readings are counted atomically and checked after the join. If two threads both saw the
  // new day and each advanced it, a reading or the stored counter would be 2.
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        if (get_server_time(1) != 1u) ++wrong;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(get_u32le(stored_clock().data() + server_time_counter_offset), 1u);
}

TEST_F(ServerDatabase, IdentityIsMadeOnceAndKept) {
  ASSERT_EQ(open_server_database(path_), 0);
  // Opening the database does not make an identity; the first load_server_id does.
  EXPECT_TRUE(parameter(parameter_kind_server_id).empty());
  load_server_id();
  auto first = server_id;
  record stored = parameter(parameter_kind_server_id);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::memcmp(stored.data() + server_id_offset, first.data(), server_id_size), 0);
  // The bytes between the kind and offset 24 stay zero.
  EXPECT_TRUE(std::all_of(stored.begin() + 4, stored.begin() + 24, [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(close_server_database(), 0);

  // The copy in memory is wiped, so it can only match again if load_server_id reads the stored
  // identity instead of making a new one.
  server_id.fill(0);
  ASSERT_EQ(open_server_database(path_), 0);
  load_server_id();
  EXPECT_EQ(server_id, first);
}

}  // namespace
}  // namespace tavrin
