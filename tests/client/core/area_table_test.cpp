// The client's area table: distances on the wrapping grid, what leaves at
// which distance, pins, the stamps of the enter request and its splitting.
#include "client/core/area_table.h"

#include <gtest/gtest.h>

#include "client/core/area_loading.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/layout_area_changes.h"
#include "client/core/object_loader_queues.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Reduces the records to their kinds, in queue order, so that a whole queue can be compared with a
// short list.
std::vector<uint32_t> kinds(const std::vector<loader_record>& records) {
  std::vector<uint32_t> out;
  for (const loader_record& r : records) out.push_back(loader_record_kind(r));
  return out;
}

// The areas named by the enter requests, with their stamps.
std::vector<std::pair<uint16_t, int64_t>> entered(const fake_client_io& io) {
  std::vector<std::pair<uint16_t, int64_t>> out;
  for (const auto& job : io.jobs_of(REQUEST_TYPE_ENTER_MULTIPLE_AREAS)) {
    // The count stands at 4 and the records start at 8, ten bytes each: a 16-bit area key, then a
    // 64-bit stamp. Two areas make a job of 28 bytes.
    uint32_t n = get_u32le(job.data() + 4);
    EXPECT_EQ(job.size(), 8 + 10 * n);
    for (uint32_t i = 0; i < n; ++i)
      out.push_back({get_u16le(job.data() + 8 + 10 * i), get_i64le(job.data() + 10 + 10 * i)});
  }
  return out;
}

// Leave requests are read without a count: after four bytes the 16-bit keys run to the end of the
// job, so three areas make ten bytes.
std::vector<uint16_t> left(const fake_client_io& io) {
  std::vector<uint16_t> out;
  for (const auto& job : io.jobs_of(REQUEST_TYPE_LEAVE_AREAS))
    for (size_t at = 4; at + 2 <= job.size(); at += 2) out.push_back(get_u16le(job.data() + at));
  return out;
}

// Works on the table directly: a test places avatar and camera, runs update_areas_in_range() and
// reads the result from the table, the loader queues and the jobs put to the fake io.
class AreaTable : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    login_state().local_server_id = 1;
    clear_area_table();
    area_loading() = area_loading_state{};
    // The queues are not members of the fixture, so they are drained here; otherwise records of an
    // earlier test would turn up in the comparisons.
    take_domain_queue();
    take_object_queue();
    take_stand_in_calls();
  }
  void TearDown() override {
    clear_area_table();
    area_loading() = area_loading_state{};
    CacheFolder::TearDown();
  }
  // Places the avatar and the camera, with radius 0 (only their own areas
  // are asked for).
  void place(cache_area avatar, cache_area camera) {
    area_loading().last_avatar_area = avatar;
    area_loading().last_camera_area = camera;
  }
  // An entered area with its data and objects on the scene's queues.
  void add_loaded(cache_area a) {
    // Sets by hand the state an area has after the server's answer and the loaders' work, so the
    // tests need neither.
    area_entry& e = area_entry_at(add_area_entry(a));
    e.entered = 1;
    e.loaded = area_data_loaded | area_objects_loaded;
  }
  fake_client_io io;
  fake_io_scope scope{io, 3};
};

TEST(AreaDistance, WrapsAroundTheGrid) {
  // From 250 to 5 the direct way is 245 and the way round 256 - 245 = 11. 128 is half the grid and
  // so the largest distance there is.
  struct distance_case {
    cache_area a, b;
    uint32_t expected;
  } cases[] = {{{250, 0}, {5, 0}, 11}, {{0, 0}, {128, 0}, 128}, {{0, 3}, {0, 255}, 4}, {{7, 7}, {7, 7}, 0}};
  for (const distance_case& c : cases) EXPECT_EQ(area_distance(c.a, c.b), c.expected);
}

TEST_F(AreaTable, DataStaysTo33FromTheAvatarAndObjectsTo32FromTheCamera) {
  // The camera is 40 away in both cases, so the objects leave each time. Only the avatar's
  // distance changes, from 33 to 34, and with it the data, the table entry and the leave request.
  struct leave_case {
    uint8_t camera_x;  // the area sits at x 133, the avatar at 100
    uint8_t area_x;
    std::vector<uint32_t> domain_records, object_records;
    bool leaves;
  } cases[] = {
      {93, 133, {}, {object_area_leaves}, false},               // 33 and 40
      {94, 134, {domain_area_leaves}, {object_area_leaves}, true},  // 34 and 40
  };
  for (const leave_case& c : cases) {
    clear_area_table();
    io.puts.clear();
    place({100, 100}, {c.camera_x, 100});
    add_loaded({c.area_x, 100});
    update_areas_in_range();
    EXPECT_EQ(kinds(take_domain_queue()), c.domain_records);
    EXPECT_EQ(kinds(take_object_queue()), c.object_records);
    EXPECT_EQ(is_area_in_table({c.area_x, 100}), !c.leaves);
    EXPECT_EQ(left(io), c.leaves ? std::vector<uint16_t>{area_key({c.area_x, 100})} : std::vector<uint16_t>{});
  }
}

TEST_F(AreaTable, AnObjectListAreaKeepsItsObjectsButStillLeavesWhenFarFromBoth) {
  area_exception_hooks hooks;
  // Only the object list names an area; the other two hooks answer with none, so whatever is kept
  // here is kept by the list.
  hooks.object_list_area = [] { return std::optional<cache_area>(cache_area{200, 100}); };
  hooks.mesh_editor_area = [] { return std::optional<cache_area>(); };
  hooks.driven_vehicle_area = [] { return std::optional<cache_area>(); };
  set_area_exception_hooks(hooks);
  // The avatar keeps the data within 33. At 100 from the camera the objects would leave, were it
  // not for the list.
  place({190, 100}, {100, 100});  // 10 from the avatar, 100 from the camera
  add_loaded({200, 100});
  update_areas_in_range();
  EXPECT_TRUE(take_object_queue().empty());
  place({100, 100}, {100, 100});  // far from both: the list still holds it
  update_areas_in_range();
  EXPECT_TRUE(is_area_in_table({200, 100}));
  // Besides closing the list, this takes the hooks away for the tests that follow, as TearDown
  // does not reset them.
  set_area_exception_hooks({});  // the list closed
  update_areas_in_range();
  EXPECT_FALSE(is_area_in_table({200, 100}));
}

TEST_F(AreaTable, APinnedAreaStaysUntilUnpinnedAsOftenAsPinned) {
  place({10, 10}, {10, 10});
  // The area is 80 away from avatar and camera, so only the pins hold it. The second field tells a
  // pin from an unpin, and one update handles one request, so the request is set again before
  // each.
  for (int i = 0; i < 2; ++i) {
    area_loading().pin = {true, true, {90, 90}};
    update_areas_in_range();
  }
  EXPECT_EQ(area_entry_at(find_area_entry({90, 90})).pin_count, 2);
  // The first unpin takes the count from 2 to 1 and the area stays; the second takes it to 0 and
  // the area leaves.
  for (bool stays : {true, false}) {
    area_loading().pin = {true, false, {90, 90}};
    update_areas_in_range();
    EXPECT_EQ(is_area_in_table({90, 90}), stays);
  }
  // An unpin that finds no pinned area is traced and ignored.
  start_trace();
  area_loading().pin = {true, false, {90, 90}};
  update_areas_in_range();
  EXPECT_FALSE(area_loading().pin.pending);
  EXPECT_NE(stop_trace().find("unpinned but not in the table"), std::string::npos);
}

TEST_F(AreaTable, CachedAreasAreAskedForWithTheirStampAndKnownOnesNotAgain) {
  uint8_t row[area_changes_row_size] = {};
  // Server id 1 matches the local server id from SetUp, so the row counts as this server's.
  put_u32le(row, 1);
  row[area_changes_x] = 50;
  row[area_changes_y] = 60;
  put_i64le(row + area_changes_change_stamp, 777);
  ASSERT_EQ(db_insert(cache_tables[cache_area_changes], row, sizeof row), 0);
  // With radius 0, avatar and camera in neighbouring areas ask for one area each: the cached one
  // with its stamp 777, the other with 0. Both are counted in busy.
  place({50, 60}, {51, 60});
  update_areas_in_range();
  EXPECT_EQ(entered(io), (std::vector<std::pair<uint16_t, int64_t>>{{area_key({50, 60}), 777}, {area_key({51, 60}), 0}}));
  EXPECT_EQ(area_loading().busy, 2);
  io.puts.clear();
  // Both areas are in the table already, although no answer has come, and that alone keeps them
  // from being asked for again.
  update_areas_in_range();
  EXPECT_TRUE(io.puts.empty()) << "nothing new: no request";
}

TEST_F(AreaTable, AnUpdateOfMoreThan2500AreasIsSplit) {
  place({0, 0}, {0, 0});
  // Radius 25 spans 2 x 25 + 1 = 51 areas each way, wrapping below 0 around the origin. The first
  // job takes 2500 and the second the remaining 2601 - 2500 = 101.
  area_loading().radius = area_loading().minimum_target = 25;  // 51 x 51 = 2601 areas
  update_areas_in_range();
  auto jobs = io.jobs_of(REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(get_u32le(jobs[0].data() + 4), 2500u);
  EXPECT_EQ(get_u32le(jobs[1].data() + 4), 101u);
  EXPECT_EQ(entered(io).size(), 2601u);
  // Every one leaves again far away: 4096 and 4096 - 2601 never exceeded.
  io.puts.clear();
  area_loading().radius = area_loading().minimum_target = 0;
  // The nearest old area is 128 - 25 = 103 away, beyond both limits, so all 2601 leave. Busy gives
  // those back and gains one for the new area at 128,128.
  place({128, 128}, {128, 128});
  update_areas_in_range();
  EXPECT_EQ(left(io).size(), 2601u);
  EXPECT_EQ(area_loading().busy, 1) << "the areas never entered count as answered";
}

TEST_F(AreaTable, MarkingAnAreaCachedMakesItsRowOnce) {
  uint32_t before = get_cached_area_count();
  // Both marks fall in one transaction, so the second has to find a row that is not committed yet.
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  mark_area_cached({3, 4});
  mark_area_cached({3, 4});
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  EXPECT_EQ(get_cached_area_count(), before + 1);
}

}  // namespace
}  // namespace tavrin
