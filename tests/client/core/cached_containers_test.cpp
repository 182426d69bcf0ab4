/*
 * Runs the client's container cache against a real database file and checks both what it gives
 * back and which rows it leaves. Contents go in through cache_container_blob() or
 * write_cached_container() and come back through read_cached_container() or
 * lookup_cached_container(), while the fixture's helpers count rows and read the reference count
 * from the head page. The fixture keeps one transaction open around each test body. The death test
 * and the arrival test end it for a while, because the code they run begins its own, and begin it
 * again before TearDown().
 */
#include "client/core/cached_containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/container_waiting_lists.h"
#include "client/core/layout_async_delete.h"
#include "client/core/layout_cached_container.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "images/container_picture.h"
#include "images/picture_levels.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/images/picture_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

struct sig16 {
  uint8_t b[16] = {};
};
// Different values of n give different signatures, so tests and table rows can keep their
// containers apart with one number.
sig16 sig_of(uint8_t n) {
  sig16 s;
  std::memset(s.b, n, 16);
  return s;
}

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 256 is seed + 1,
// not seed again. Pages stored in the wrong order or cut at the wrong place therefore change the
// content that is compared.
bytes patterned(size_t length, uint8_t seed) {
  bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t(seed + i * 7 + i / 251);
  return out;
}

class CachedContainers : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  }
  // The transaction ends before the base class closes the database it belongs to.
  void TearDown() override {
    db_end_transaction(cache_tables.database);
    CacheFolder::TearDown();
  }
  // Walks the table along its first index. The zeroed row is the starting key, so the first search
  // takes the lowest row at or above it; every hit overwrites the row, which then serves as the
  // key for the next strictly greater search. The loop ends at the first search that returns
  // anything but 0.
  int32_t rows_of(cache_table_slot slot) {
    std::vector<uint8_t> row(cache_catalogue[slot].record_size, 0);
    str_desc index = cache_catalogue[slot].indexes[0].name;
    int32_t n = 0;
    for (uint16_t mode = search_greater_or_equal;
         db_retrieve(cache_tables[slot], row.data(), row.size(), mode, index) == 0; mode = search_greater)
      ++n;
    return n;
  }
  // The count is kept on the page at level 0, page 0, whichever levels are stored. A missing head
  // fails the test here instead of passing for a count of zero.
  uint32_t count_of(uint8_t kind, const sig16& s) {
    cached_container_page head(kind, s.b, 0, 0);
    EXPECT_TRUE(head.read());
    return head.reference_count();
  }
  bool stored(const bytes& content, uint8_t kind, const sig16& s) {
    return cache_container_blob(kind, s.b, content.data(), uint32_t(content.size()));
  }
};

// The first page takes 7964 bytes and each later one 7980. So 7964 bytes fit in one page, 15944
// fill two exactly and 15945 need a third.
TEST_F(CachedContainers, PagesFollowTheContentLength) {
  struct row {
    size_t length;
    int32_t pages;
  } table[] = {{1, 1}, {7964, 1}, {7965, 2}, {7964 + 7980, 2}, {7964 + 7980 + 1, 3}};
  uint8_t n = 1;
  for (const row& r : table) {
    SCOPED_TRACE(r.length);
    // Each length gets a signature of its own; under a shared one the pages of the row before
    // would be replaced and the difference in rows would be wrong.
    sig16 s = sig_of(n++);
    bytes content = patterned(r.length, n);
    int32_t before = rows_of(cache_cached_container2);
    EXPECT_TRUE(stored(content, 12, s));
    EXPECT_EQ(rows_of(cache_cached_container2) - before, r.pages);
    EXPECT_EQ(read_cached_container(12, 0, s.b), content);
    EXPECT_TRUE(is_container_cached(12, s.b, false));
  }
}

TEST_F(CachedContainers, AShorterContentLeavesNoStalePages) {
  sig16 s = sig_of(3);
  // 3 * 7980 is 23940 bytes, 16 more than the 23924 that three pages hold, hence four rows.
  bytes longer = patterned(3 * 7980, 1), shorter = patterned(100, 2);
  ASSERT_TRUE(write_cached_container(12, s.b, 0, longer.data(), uint32_t(longer.size())));
  EXPECT_EQ(rows_of(cache_cached_container2), 4);
  // False is no failure here: the result tells whether the level was empty before the write, and
  // the first write has filled it.
  EXPECT_FALSE(write_cached_container(12, s.b, 0, shorter.data(), uint32_t(shorter.size())));
  EXPECT_EQ(rows_of(cache_cached_container2), 1);
  EXPECT_EQ(read_cached_container(12, 0, s.b), shorter);
}

// The lengths make the level grow and shrink in turn, through 1, 4, 2, 3 and 1 pages, so both the
// adding and the removing of pages are met at the head's own level and at another one.
TEST_F(CachedContainers, ARewrittenLevelHoldsTheNewContentInItsPagesAndKeepsItsCount) {
  struct row {
    size_t length;
    int32_t rows;
    bool was_empty;
  } table[] = {{100, 1, true}, {3 * 7980, 4, false}, {7965, 2, false}, {7964 + 7980 + 1, 3, false}, {10, 1, false}};
  for (uint8_t level : {uint8_t(0), uint8_t(2)}) {
    SCOPED_TRACE(int(level));
    sig16 s = sig_of(uint8_t(0x60 + level));
    // A placeholder holding one reference: at level 0 it is the head itself.
    const int32_t before = rows_of(cache_cached_container2) + (level == 0 ? 0 : 1);
    // The reference is taken before any content exists; the count of 1 at the end shows that none
    // of the five writes reset it.
    update_container_references(12, s.b, true);
    uint8_t seed = 1;
    for (const row& r : table) {
      SCOPED_TRACE(r.length);
      bytes content = patterned(r.length, seed++);
      EXPECT_EQ(write_cached_container(12, s.b, level, content.data(), uint32_t(content.size())), r.was_empty);
      EXPECT_EQ(rows_of(cache_cached_container2) - before, r.rows);
      EXPECT_EQ(read_cached_container(12, level, s.b), content);
    }
    EXPECT_EQ(count_of(12, s), 1u);
  }
  // Replacing pages must not list a container for deletion while something still refers to it.
  EXPECT_EQ(rows_of(cache_async_delete), 0);
}

TEST_F(CachedContainers, APictureIsStoredWithItsLowerLevelsOnceEqualToTheServersLevels) {
  sig16 s = sig_of(9);
  rgba_image picture = photo_like(1024, 1200, 4);  // level 10
  bytes upload = upload_blob(picture, 0x01, 10, 0);
  ASSERT_TRUE(stored(upload, cached_picture_kind, s));
  // Both row counts are taken after the first store, to show below that a second store of the same
  // upload adds nothing.
  int32_t rows = rows_of(cache_cached_container2), listed = rows_of(cache_async_delete);
  // The server's levels, made the same way from the same upload.
  rgba_image working;
  // The picture is unpacked once and every lower level is made from this full-size copy, not from
  // the level above it.
  ASSERT_EQ(unpack_container_blob(upload.data(), upload.size(), working), 0);
  for (int level = 10; level >= 0; --level) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(is_level_cached(cached_picture_kind, s.b, uint8_t(level)));
    bytes expected = upload;
    // Level 10 is the upload itself and must come back byte for byte; only levels 9 to 0 are made.
    if (level < 10) {
      ASSERT_EQ(make_texture_level(uint8_t(level), working, upload.data(), upload.size(), expected), 0);
    }
    EXPECT_EQ(read_cached_container(cached_picture_kind, uint8_t(level), s.b), expected);
  }
  EXPECT_TRUE(stored(upload, cached_picture_kind, s));
  EXPECT_EQ(rows_of(cache_cached_container2), rows);
  EXPECT_EQ(rows_of(cache_async_delete), listed);
  // Storing takes no reference for the container itself, so two arrivals still leave the count at
  // zero.
  EXPECT_EQ(count_of(cached_picture_kind, s), 0u);
  EXPECT_TRUE(is_container_cached(cached_picture_kind, s.b, true));
}

TEST_F(CachedContainers, LookupGivesTheHighestLevelNotAboveTheWantedOne) {
  rgba_image picture = photo_like(64, 64, 2);  // level 6
  sig16 six = sig_of(1), nine_only = sig_of(2);
  ASSERT_TRUE(stored(upload_blob(picture, 0x01, 6, 0), cached_picture_kind, six));
  auto found = lookup_cached_container(cached_picture_kind, six.b, best_picture_level);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[blob_level], 6);
  bytes level9 = upload_blob(picture, 0x01, 9, 0);
  // Written directly, level 9 stands alone, without the lower levels that cache_container_blob()
  // adds for a picture. The lookup must then answer nothing instead of giving a level above the
  // wanted one.
  ASSERT_TRUE(write_cached_container(cached_picture_kind, nine_only.b, 9, level9.data(),
                                     uint32_t(level9.size())));
  EXPECT_FALSE(lookup_cached_container(cached_picture_kind, nine_only.b, best_picture_level));
  EXPECT_FALSE(lookup_cached_container(cached_picture_kind, sig_of(7).b, best_picture_level));
}

// A reference can come before the content. The placeholder then carries only the count: it is
// neither reported as cached nor found by a lookup, and it is not listed for deletion.
TEST_F(CachedContainers, AReferenceToAnUnknownContainerMakesAPlaceholder) {
  sig16 s = sig_of(4);
  update_container_references(12, s.b, true);
  EXPECT_FALSE(is_container_cached(12, s.b, false));
  EXPECT_FALSE(lookup_cached_container(12, s.b, 0));
  EXPECT_EQ(rows_of(cache_async_delete), 0);
  bytes content = patterned(20, 5);
  EXPECT_TRUE(stored(content, 12, s));  // the arrival keeps the count
  EXPECT_EQ(count_of(12, s), 1u);
  EXPECT_TRUE(is_container_cached(12, s.b, false));
  EXPECT_TRUE(is_container_cached(12, sig16{}.b, false));
}

using CachedContainersDeathTest = CachedContainers;

// Googletest runs suites whose names end in DeathTest before the others. The first release brings
// the count from 1 to 0 and lists the container; another would go below zero, which ends the
// process.
TEST_F(CachedContainersDeathTest, ReleasingTheLastReferenceListsItOnceAndOnceMoreIsAnUnderflow) {
  sig16 s = sig_of(5);
  update_container_references(12, s.b, true);
  update_container_references(12, s.b, false);
  EXPECT_EQ(count_of(12, s), 0u);
  EXPECT_EQ(rows_of(cache_async_delete), 1);
  // The child process takes the file lock of its own transaction.
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  start_trace();
  // The statement runs in a child process, so the parent's state stays as it was. The child's
  // error line reaches the parent through the trace file, which is read afterwards.
  EXPECT_DEATH(
      {
        db_begin_transaction(cache_tables.database);
        update_container_references(12, s.b, false);
      },
      "reference count underflow");
  // TearDown() ends a transaction, so one has to be open again by then.
  db_begin_transaction(cache_tables.database);
  EXPECT_NE(stop_trace().find("error: update_container_references() : reference count underflow"),
            std::string::npos);
}

// The mesh names texture a in two groups and b in one, giving counts of 2 and 1. A second store
// that took the references again would show 4 and 2.
TEST_F(CachedContainers, AMeshStoredTwiceHoldsItsTexturesOnce) {
  mesh_texture_key a = filled_texture_key(0xA1), b = filled_texture_key(0xB2);
  bytes mesh = mesh_blob_naming_textures({a, b, a});
  sig16 m = sig_of(0x30);
  ASSERT_TRUE(stored(mesh, cached_mesh_kind, m));
  ASSERT_TRUE(stored(mesh, cached_mesh_kind, m));
  sig16 sa, sb;
  // The first 16 bytes of a texture key are the signature under which the picture is cached.
  std::memcpy(sa.b, a.data(), 16);
  std::memcpy(sb.b, b.data(), 16);
  EXPECT_EQ(count_of(cached_picture_kind, sa), 2u);  // two groups name it
  EXPECT_EQ(count_of(cached_picture_kind, sb), 1u);
  // Deleting the mesh gives back as many references as storing it took, so a goes from 2 to 0 in
  // one call.
  delete_cached_container(cached_mesh_kind, m.b);
  EXPECT_EQ(count_of(cached_picture_kind, sa), 0u);
  EXPECT_EQ(count_of(cached_picture_kind, sb), 0u);
  EXPECT_FALSE(is_container_cached(cached_mesh_kind, m.b, false));
  // The head row itself must be gone, which is more than the container not being cached: a
  // placeholder would still be readable.
  cached_container_page head(cached_mesh_kind, m.b, 0, 0);
  EXPECT_FALSE(head.read());
}

TEST_F(CachedContainers, ListsAndParticleSettingsHoldWhatTheyName) {
  // The list has a fixed part of 2640 bytes followed by items of 80. Within an item the kind is at
  // 4 and the signature at 40, so the second item's signature starts at 2640 + 80 + 40 = 2760.
  bytes list(2640 + 2 * 80, 0);
  list[143] = 1;                      // one mesh part
  std::memset(&list[206], 0x41, 16);  // its mesh
  list[2640 + 4] = 12;                // a sound item
  std::memset(&list[2640 + 40], 0x42, 16);
  list[2640 + 80 + 4] = 10;  // particle settings item
  std::memset(&list[2640 + 80 + 40], 0x43, 16);
  ASSERT_TRUE(stored(list, cached_object_container_kind, sig_of(0x40)));
  EXPECT_EQ(count_of(cached_mesh_kind, sig_of(0x41)), 1u);
  EXPECT_EQ(count_of(12, sig_of(0x42)), 1u);
  bytes particle(32, 0);
  std::memset(&particle[8], 0x44, 16);
  // Storing the list already made a placeholder with one reference for these settings. Their
  // arrival keeps that count and takes a reference on the texture named at offset 8.
  ASSERT_TRUE(stored(particle, cached_particle_kind, sig_of(0x43)));
  EXPECT_EQ(count_of(cached_particle_kind, sig_of(0x43)), 1u);
  EXPECT_EQ(count_of(cached_picture_kind, sig_of(0x44)), 1u);
}

TEST_F(CachedContainers, ADamagedPictureIsMissingNotFatal) {
  rgba_image picture = photo_like(16, 16, 3);
  bytes good = upload_blob(picture, 0x01, 4, 0);
  // Each content is damaged in a different place: too few bytes for a header, a changed first
  // byte, and a payload cut to 20 bytes behind an intact header.
  bytes short_header(12, 1), other_version = good, bad_payload = good;
  other_version[0] = 0x02;
  bad_payload.resize(container_blob_header_size + 20);
  struct row {
    const char* name;
    const bytes* content;
  } table[] = {{"short header", &short_header}, {"version", &other_version}, {"payload", &bad_payload}};
  uint8_t n = 0x50;
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    sig16 s = sig_of(n++);
    // A fresh trace for each row ties the warning to that row's content.
    start_trace();
    EXPECT_FALSE(stored(*r.content, cached_picture_kind, s));
    EXPECT_NE(stop_trace().find("warning: cached picture"), std::string::npos);
    EXPECT_FALSE(is_container_cached(cached_picture_kind, s.b, false));
    EXPECT_FALSE(lookup_cached_container(cached_picture_kind, s.b, best_picture_level));
  }
}

TEST_F(CachedContainers, TouchMovesTheReleaseStampOfAnUnreferencedContainer) {
  sig16 s = sig_of(6);
  ASSERT_TRUE(stored(patterned(10, 1), 12, s));
  cached_container_page before(12, s.b, 0, 0);
  ASSERT_TRUE(before.read());
  touch_cached_container(12, s.b);
  cached_container_page after(12, s.b, 0, 0);
  ASSERT_TRUE(after.read());
  // The comparison is strict, so a touch directly after the store must still move the stamp,
  // however little time has passed.
  EXPECT_GT(after.release_stamp(), before.release_stamp());
}

TEST_F(CachedContainers, ArrivalMarksTheFirstRecordsWaitingEntriesAndRunsTheOwnersStep) {
  db_end_transaction(cache_tables.database);  // the arrival takes its own
  container_waiting_list& list = object_editor_waiting_list();
  int steps = 0;
  list.owner_step = [&] { ++steps; };
  container_waiting_record record;
  awaited_container waiting, loaded, other;
  std::memset(waiting.signature, 7, 16);
  loaded = waiting;
  loaded.picture_loaded = true;
  other = waiting;
  other.kind = 3;
  // Only the first entry can change: the second already has its picture, and the third waits for
  // kind 3 while kind 0 arrives.
  record.awaited = {waiting, loaded, other};
  list.records.push_back(record);
  // The same record is added twice to show that the arrival marks the first record alone.
  list.records.push_back(record);
  container_arrived_for_object_editor(0, sig_of(7).b);
  EXPECT_EQ(steps, 1);
  const auto& first = list.records[0].awaited;
  EXPECT_EQ(first[0].state, awaited_container_arrived);
  EXPECT_EQ(first[1].state, awaited_container_waiting);
  EXPECT_EQ(first[2].state, awaited_container_waiting);
  EXPECT_EQ(list.records[1].awaited[0].state, awaited_container_waiting);
  reset_container_waiting_lists();
  container_arrived_for_object_editor(0, sig_of(7).b);
  EXPECT_EQ(steps, 1);  // an empty list runs no step
  // The step refers to the local counter, so it must not stay in the shared list after this test
  // returns.
  list.owner_step = nullptr;
  db_begin_transaction(cache_tables.database);
}

}  // namespace
}  // namespace tavrin
