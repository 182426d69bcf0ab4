/*
 * Runs the two clean-up passes, eviction of cached areas and deletion of released containers, on a
 * real cache database with a clock and positions the tests control. Rows are planted straight into
 * the tables and the area count is set by hand, so one or two rows suffice to cross the limit of
 * 400000. Evicting an area gives back the references its objects hold; a container left without
 * references waits thirty days and is deleted by a later pass, and a deleted mesh in turn releases
 * its textures. All changes of a test happen inside the transaction that SetUp opens and TearDown
 * ends.
 */
#include "client/core/cache_cleanup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/layout_area_changes.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/layout_cache_server.h"
#include "client/core/layout_cached_object.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// A day in ticks of 100 nanoseconds: 86400 seconds times 10,000,000.
constexpr time_stamp day = 864000000000;
// Stands outside the fixture because the stamp source is a plain function and cannot capture a
// member.
uint64_t fake_filetime = 0;
uint64_t fake_source() { return fake_filetime; }

// Wraps the bytes in a struct because a bare array cannot be returned or copied by value.
struct sig16 {
  uint8_t b[16] = {};
};
sig16 sig_of(uint8_t n) {
  sig16 s;
  std::memset(s.b, n, 16);
  return s;
}

class CacheCleanup : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    // Starting at day 1000 leaves room to go thirty days back without passing zero, and makes the
    // small read stamps of the tests, such as 5 and 6, older than any stamp taken from the clock.
    fake_filetime = uint64_t(1000 * day);
    // The clock is replaced before the stamps are reset and the database is opened, so that no
    // stamp of the real time gets in.
    set_time_stamp_source(fake_source);
    reset_time_stamps();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    cache_cleanup_hooks h;
    // Only areas of server 1 can count as in use; an area of another server is evicted even when
    // it lies at the camera.
    h.current_server_id = [] { return 1u; };
    h.tick_count = [] { return 0u; };  // the slice never runs out
    h.object_list_area = [] { return std::optional<cache_area>(); };
    h.mesh_editor_area = [] { return std::optional<cache_area>(); };
    // Camera and avatar share one member that is read at each call, so a test moves both by
    // assigning camera.
    h.camera_area = [this] { return camera; };
    h.avatar_area = [this] { return camera; };
    // No area is reported as being in the table, so nearness alone decides whether one is in use.
    h.in_area_table = [](cache_area) { return false; };
    set_cache_cleanup_hooks(h);
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  }
  void TearDown() override {
    db_end_transaction(cache_tables.database);
    // The hooks hold this, so they must not outlive the fixture.
    set_cache_cleanup_hooks({});
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    CacheFolder::TearDown();
  }
  // Writes only the row. The count that is compared with the limit is set separately by
  // set_area_count().
  void add_area(uint32_t server, uint8_t x, uint8_t y, time_stamp read) {
    uint8_t row[area_changes_row_size] = {};
    put_u32le(row + area_changes_server_id, server);
    row[area_changes_x] = x;
    row[area_changes_y] = y;
    put_u64le(row + area_changes_dts_read, uint64_t(read));
    ASSERT_EQ(db_insert(cache_tables[cache_area_changes], row, sizeof row), 0);
  }
  void add_server(uint32_t server) {
    uint8_t row[cache_server_row_size] = {};
    put_u32le(row + cache_server_id, server);
    row[cache_server_token] = uint8_t(server);
    ASSERT_EQ(db_insert(cache_tables[cache_server], row, sizeof row), 0);
  }
  // The row is both key and result: server id, x and y go in, and the read stamp comes back in the
  // same buffer. The caller passes read only if it wants that stamp.
  bool area_cached(uint32_t server, uint8_t x, uint8_t y, time_stamp* read = nullptr) {
    uint8_t row[area_changes_row_size] = {};
    put_u32le(row + area_changes_server_id, server);
    row[area_changes_x] = x;
    row[area_changes_y] = y;
    if (db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY") != 0) return false;
    if (read) *read = time_stamp(get_u64le(row + area_changes_dts_read));
    return true;
  }
  bool server_row(uint32_t server) {
    uint8_t row[cache_server_row_size] = {};
    put_u32le(row + cache_server_id, server);
    return db_retrieve(cache_tables[cache_server], row, sizeof row, search_equal, "server_id") == 0;
  }
  // Gives 0 both for a missing container and for one stored without references; present tells the
  // two apart.
  uint32_t count_of(uint8_t kind, const sig16& s, bool* present = nullptr) {
    cached_container_page head(kind, s.b, 0, 0);
    bool found = head.read();
    if (present) *present = found;
    return found ? head.reference_count() : 0;
  }
  // Only a difference can be added, so the target is reached through one. From 400001 to 400000
  // the unsigned subtraction wraps and the cast turns it into -1.
  void set_area_count(uint32_t count) { add_cached_area_count(int32_t(count - get_cached_area_count())); }
  cache_area camera{100, 100};
};

TEST_F(CacheCleanup, AreasBeyondTheLimitGoLeastRecentlyUsedFirst) {
  // Exactly 400000 is still allowed. One more removes a single area, the one with read stamp 5 and
  // not the one with 6, so both rounds end at 400000.
  struct row {
    uint32_t count;
    bool oldest_removed;
  } table[] = {{400000, false}, {400001, true}};
  for (const row& r : table) {
    SCOPED_TRACE(r.count);
    add_area(1, 10, 10, 5);
    add_area(1, 20, 20, 6);
    set_area_count(r.count);
    EXPECT_TRUE(evict_cached_areas(0));
    EXPECT_EQ(area_cached(1, 10, 10), !r.oldest_removed);
    EXPECT_TRUE(area_cached(1, 20, 20));
    EXPECT_EQ(get_cached_area_count(), 400000u);
    // Clears the rows so that the next round can insert the same keys. The result is ignored
    // because one of the rows may have been evicted already.
    uint8_t key[area_changes_row_size] = {};
    for (cache_area a : {cache_area{10, 10}, cache_area{20, 20}}) {
      put_u32le(key + area_changes_server_id, 1);
      key[area_changes_x] = a.x;
      key[area_changes_y] = a.y;
      db_delete(cache_tables[cache_area_changes], key, sizeof key, "PRIMARY");
    }
  }
}

TEST_F(CacheCleanup, AnAreaInUseIsRestampedAndThePassEndsWhenItMeetsItAgain) {
  // With the camera at 100,100 this area is 10 away and the next one 1, so both are in use.
  add_area(1, 100, 110, 5);  // near the camera
  add_area(1, 101, 100, 6);
  set_area_count(400001);
  // The pass restamps the area with stamp 5, which moves it behind the other, restamps that one
  // too and then meets the first again. It ends there with the count still over the limit.
  EXPECT_TRUE(evict_cached_areas(0));
  time_stamp read = 0;
  ASSERT_TRUE(area_cached(1, 100, 110, &read));
  EXPECT_GT(read, 6);
  EXPECT_TRUE(area_cached(1, 101, 100));
  EXPECT_EQ(get_cached_area_count(), 400001u);
  camera = {0, 0};  // the camera left: now it goes
  // The area at 100,110 was restamped first, so it is now the oldest, and at distance 110 it is no
  // longer in use.
  EXPECT_TRUE(evict_cached_areas(0));
  EXPECT_FALSE(area_cached(1, 100, 110));
}

TEST_F(CacheCleanup, TheLastAreaOfAServerTakesItsServerRow) {
  add_server(1);
  add_server(2);
  add_area(2, 100, 100, 5);  // in use, but of another server
  add_area(1, 0, 0, 6);
  add_area(1, 1, 1, 7);
  set_area_count(400001);
  // Stamp 5 makes the area of server 2 the first to go, and as its only one it takes the server
  // row along.
  EXPECT_TRUE(evict_cached_areas(0));
  EXPECT_FALSE(area_cached(2, 100, 100));
  EXPECT_FALSE(server_row(2));
  // The eviction brought the count back to 400000, so it is raised again to force a second one.
  // That takes 0,0 with stamp 6 and leaves 1,1 to hold server 1's row.
  set_area_count(400001);
  EXPECT_TRUE(evict_cached_areas(0));
  EXPECT_FALSE(area_cached(1, 0, 0));
  EXPECT_TRUE(server_row(1));  // it still has an area
}

TEST_F(CacheCleanup, ReleasedContainersGoAfterThirtyDaysWithAllTheirLevels) {
  struct row {
    time_stamp later;
    bool deleted;
  } table[] = {{29 * day, false}, {30 * day + 100, true}};  // past the few stamps taken meanwhile
  uint8_t n = 1;
  for (const row& r : table) {
    SCOPED_TRACE(r.later);
    // Each round has its own signature, because the container of the 29-day round is still stored
    // when the next begins.
    sig16 s = sig_of(n++);
    std::vector<uint8_t> content(9000, 3);
    const uint64_t start = fake_filetime;
    // The reference is held while both levels are written and given back afterwards, so the thirty
    // days run from that release.
    update_container_references(12, s.b, true);
    write_cached_container(12, s.b, 0, content.data(), uint32_t(content.size()));
    write_cached_container(12, s.b, 2, content.data(), uint32_t(content.size()));
    update_container_references(12, s.b, false);
    fake_filetime = start + uint64_t(r.later);
    EXPECT_TRUE(delete_released_containers(0));
    bool present = false;
    count_of(12, s, &present);
    EXPECT_EQ(present, !r.deleted);
    EXPECT_EQ(is_level_cached(12, s.b, 2), !r.deleted);
  }
}

// Counted in days: stored on 0, touched on 20, checked on 31 and 51. On 31 only 11 have passed
// since the touch, so it stays; on 51 it is 31 days and it goes.
TEST_F(CacheCleanup, ATouchedContainerMovesForward) {
  sig16 s = sig_of(7);
  std::vector<uint8_t> content(10, 1);
  write_cached_container(12, s.b, 0, content.data(), 10);  // stored with no reference
  fake_filetime += uint64_t(20 * day);
  touch_cached_container(12, s.b);
  fake_filetime += uint64_t(11 * day);
  EXPECT_TRUE(delete_released_containers(0));
  bool present = false;
  count_of(12, s, &present);
  EXPECT_TRUE(present);
  fake_filetime += uint64_t(20 * day);
  EXPECT_TRUE(delete_released_containers(0));
  count_of(12, s, &present);
  EXPECT_FALSE(present);
}

TEST_F(CacheCleanup, DeletingAMeshReleasesItsTexturesWhichWaitTheirOwnThirtyDays) {
  // The blob names one texture, and caching the mesh takes a reference on it: the count is 1
  // although the texture's own content was never written.
  mesh_texture_key a = filled_texture_key(0xA1);
  std::vector<uint8_t> mesh = mesh_blob_naming_textures({a});
  sig16 m = sig_of(0x30), t;
  std::memcpy(t.b, a.data(), 16);
  ASSERT_TRUE(cache_container_blob(cached_mesh_kind, m.b, mesh.data(), uint32_t(mesh.size())));
  EXPECT_EQ(count_of(cached_picture_kind, t), 1u);
  // Nothing holds a reference on the mesh, so it goes at the first pass after thirty days.
  fake_filetime += uint64_t(31 * day);
  EXPECT_TRUE(delete_released_containers(0));
  bool present = true;
  count_of(cached_mesh_kind, m, &present);
  EXPECT_FALSE(present);
  // The count of 0 alone would also fit a missing row, hence present: the texture's row remains
  // and its wait begins with this release.
  EXPECT_EQ(count_of(cached_picture_kind, t, &present), 0u);
  EXPECT_TRUE(present);  // released now: waits
  fake_filetime += uint64_t(31 * day);
  EXPECT_TRUE(delete_released_containers(0));
  count_of(cached_picture_kind, t, &present);
  EXPECT_FALSE(present);
}

TEST_F(CacheCleanup, AnEvictedAreasObjectsGiveBackTheirReferences) {
  // Plants one object of four parts on two pages: three parts on page 0 and the fourth on page 1,
  // together with its row in the oash table.
  std::vector<uint8_t> page0(cached_object_row_size, 0), page1(cached_object_row_size, 0);
  put_u32le(page0.data() + cached_object_server_id, 2);
  page0[cached_object_x] = 5;
  page0[cached_object_y] = 6;
  put_u16le(page0.data() + cached_object_nr, 9);
  std::memset(page0.data() + cached_object_move_sign, 0x81, 16);
  std::memset(page0.data() + cached_object_sound_sign, 0x82, 16);
  page0[cached_object_has_oash] = 1;
  page0[cached_object_part_count] = 4;
  for (uint32_t k = 0; k < 3; ++k)
    std::memset(page0.data() + cached_object_first_part + cached_part_size * k + cached_part_mesh_sign, 0x90 + k, 16);
  page1 = page0;
  // Keeps the key fields that both pages share and clears everything from the object id on, so the
  // signatures of page 0 are not named a second time.
  std::memset(page1.data() + cached_object_id, 0, size_t(cached_object_row_size) - size_t(cached_object_id));
  page1[cached_object_page] = 1;
  std::memset(page1.data() + cached_object_later_first_part + cached_part_texture_sign, 0x95, 16);
  uint8_t oash[cache_oash_row_size] = {};
  // The first eight bytes are server id, x, y and object number, which ties this row to the
  // object.
  std::memcpy(oash, page0.data(), 8);
  std::memset(oash + cache_oash_animation_blocks + cache_oash_block_signature, 0x70, 16);
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object4], page0.data(), page0.size()), 0);
  ASSERT_EQ(db_insert(cache_tables[cache_cached_object4], page1.data(), page1.size()), 0);
  ASSERT_EQ(db_insert(cache_tables[cache_oash], oash, sizeof oash), 0);
  struct held {
    uint8_t kind, fill;
  } references[] = {{cached_move_kind, 0x81}, {cached_sound_kind, 0x82}, {cached_animation_kind, 0x70},
                    {cached_mesh_kind, 0x90}, {cached_mesh_kind, 0x91}, {cached_mesh_kind, 0x92}, {cached_picture_kind, 0x95}};
  // The rows were inserted directly, so the references they stand for are taken by hand, one for
  // each signature. Eviction has to bring each back to 0.
  for (const held& h : references) update_container_references(h.kind, sig_of(h.fill).b, true);
  add_server(2);
  add_area(2, 5, 6, 1);
  set_area_count(400001);
  EXPECT_TRUE(evict_cached_areas(0));
  for (const held& h : references) EXPECT_EQ(count_of(h.kind, sig_of(h.fill)), 0u) << int(h.fill);
  std::vector<uint8_t> probe(cached_object_row_size, 0);
  // The search starts at the first possible key of server 2, so finding nothing proves that both
  // pages are gone.
  put_u32le(probe.data(), 2);
  EXPECT_EQ(db_retrieve(cache_tables[cache_cached_object4], probe.data(), probe.size(), search_greater_or_equal, "nr"),
            db_error_not_found);
  EXPECT_EQ(db_retrieve(cache_tables[cache_oash], oash, sizeof oash, search_equal, "nr"), db_error_not_found);
}

// The distance is the larger of the two axes, each taken the shorter way round: 30 in x and 10 in
// y give 30.
TEST(CacheAreas, DistanceWrapsAroundTheGrid) {
  EXPECT_EQ(area_distance({0, 0}, {255, 0}), 1u);
  EXPECT_EQ(area_distance({0, 0}, {128, 3}), 128u);
  EXPECT_EQ(area_distance({10, 200}, {40, 190}), 30u);
}

}  // namespace
}  // namespace tavrin
