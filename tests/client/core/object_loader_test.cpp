// The object loader against a real client cache: one pass over an area's
// objects, the parts across pages, the time slice and the queue records.
#include "client/core/object_loader.h"

#include <gtest/gtest.h>

#include "tests/client/core/object_cache_fixture.h"

namespace tavrin {
namespace {

// Runs load_area_objects_from_cache over one area of a filled cache and reads back what lands on
// the domain and object queues. Tests place objects with load_objects, may give them mesh parts
// with write_parts, and call drain before a pass whose records they check. With 3 as its third
// argument the pass puts domain records closed by an end record; with 2 an empty area leaves the
// domain queue empty. The area next_door holds objects that a pass over here must leave out.
constexpr cache_area here{50, 60};
constexpr cache_area next_door{51, 60};

class ObjectLoader : public ObjectCache {
 protected:
  // Part k starts with the byte k + 1, so one byte tells which part was read, and 0 marks an
  // absent one. The object must already be in the cache, since its page 0 is the starting point.
  void write_parts(uint16_t nr, uint8_t count) {
    object_row p0 = *page(here, nr, 0);
    mesh_parts parts{};
    for (uint32_t k = 0; k < count; ++k) parts[k * 96] = uint8_t(k + 1);
    p0[cached_object_part_count] = count;
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    write_cached_object_parts(p0.data(), parts);
    // The row is stored after write_cached_object_parts, which puts the first parts into p0
    // itself; stored earlier, page 0 would lack them.
    ASSERT_EQ(db_update(cache_tables[cache_cached_object4], p0.data(), p0.size(), "nr"), 0);
    ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  }
  int32_t pages_of(uint16_t nr) {
    int32_t n = 0;
    while (page(here, nr, uint8_t(n))) ++n;
    return n;
  }
};

TEST_F(ObjectLoader, AnAreaWithoutObjectsPutsOnlyItsEndRecord) {
  load_objects(next_door, {0});
  drain();
  // Cleared here so that the single begin and end counted below belong to the pass alone.
  begins = ends = 0;
  load_area_objects_from_cache(here.x, here.y, 3, false);
  std::vector<loader_record> domain = take_domain_queue();
  ASSERT_EQ(domain.size(), 1u);
  EXPECT_EQ(loader_record_kind(domain[0]), uint32_t(domain_area_objects_put));
  EXPECT_TRUE(take_object_queue().empty());
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  load_area_objects_from_cache(here.x, here.y, 2, false);
  EXPECT_TRUE(take_domain_queue().empty());
}

TEST_F(ObjectLoader, PartsAreReadFromTheirPagesAndEveryObjectComesOnce) {
  load_objects(here, {0, 1, 2});
  load_objects(next_door, {0});
  write_parts(0, 4);
  write_parts(1, 3);
  write_parts(2, 9);
  // Page 0 has room for three parts and a later page for five, so 4 parts take 2 pages, 3 take 1,
  // and 9 take 3 because 3 + 5 leaves one over.
  EXPECT_EQ(pages_of(0), 2);
  EXPECT_EQ(pages_of(1), 1);
  EXPECT_EQ(pages_of(2), 3);
  list_job animations(EVENT_TYPE_OBJECT_ANIMATIONS, here);
  // Only object 1 gets an animation row, so the last byte checked is 1 for it and 0 for objects 0
  // and 2.
  animations.u16(1).u8(1).fill(0, 159);
  run(treat_event_object_animations, animations);
  drain();
  load_area_objects_from_cache(here.x, here.y, 3, false);
  std::vector<loader_record> domain = take_domain_queue(), objects = take_object_queue();
  ASSERT_EQ(domain.size(), 4u);
  ASSERT_EQ(objects.size(), 3u);
  const uint8_t counts[] = {4, 3, 9};
  for (uint16_t nr = 0; nr < 3; ++nr) {
    SCOPED_TRACE(nr);
    const loader_record& d = domain[nr];
    // The size does not depend on the part count: 4 + 500 + 32 * 96 = 3576 bytes, with unused
    // parts zero.
    ASSERT_EQ(d.size(), 4u + 500 + 32 * 96);
    EXPECT_EQ(loader_record_kind(d), uint32_t(domain_one_object));
    EXPECT_EQ(get_u16le(d.data() + 4 + cached_object_nr), nr);
    for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(d[4 + 500 + k * 96], k < counts[nr] ? k + 1 : 0) << k;
    const loader_record& o = objects[nr];
    ASSERT_EQ(o.size(), 4u + 500 + 32 * 96 + 448);
    EXPECT_EQ(loader_record_kind(o), uint32_t(object_one_object));
    EXPECT_EQ(o[4 + 500 + 32 * 96 + 32], nr == 1 ? 1 : 0);  // the OASh row's header
  }
  EXPECT_EQ(loader_record_kind(domain[3]), uint32_t(domain_area_objects_put));
}

TEST_F(ObjectLoader, ShrinkingPartsRewritesOrLeavesTheLaterPages) {
  load_objects(here, {0, 1});
  write_parts(0, 9);
  write_parts(1, 9);
  write_parts(0, 6);
  write_parts(1, 2);
  // Six parts still need page 1, while page 2 goes. Two parts fit in page 0, so object 1 keeps its
  // old later pages, and a reader must go by the part count.
  EXPECT_EQ(pages_of(0), 2);
  EXPECT_EQ(pages_of(1), 3);
  mesh_parts six = parts_of(here, 0);
  EXPECT_EQ(six[5 * 96], 6);
  EXPECT_EQ(six[6 * 96], 0);
  // Page 1 begins at part 3, so its slot 3 is part 6, the first one dropped; its old byte 7 must
  // be overwritten.
  EXPECT_EQ((*page(here, 0, 1))[cached_object_later_first_part + 3 * 96], 0);
  mesh_parts two = parts_of(here, 1);
  EXPECT_EQ(two[1 * 96], 2);
  EXPECT_EQ(two[2 * 96], 0);
  // The pages left behind are passed over by the area's read.
  load_objects(here, {2});
  drain();
  load_area_objects_from_cache(here.x, here.y, 2, false);
  std::vector<loader_record> objects = take_object_queue();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(get_u16le(objects[2].data() + 4 + cached_object_nr), 2);
}

TEST_F(ObjectLoader, AWaitingThreadGetsTheLockBetweenObjects) {
  load_objects(here, {0, 1});
  drain();
  waiters = 2;
  begins = ends = 0;
  start_trace();
  // The pass gets true as its last argument inside a transaction that is already open; the other
  // tests pass false without one.
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  load_area_objects_from_cache(here.x, here.y, 2, true);
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  std::string trace = stop_trace();
  EXPECT_EQ(begins, 2);
  EXPECT_EQ(ends, 2);
  const std::string give = "info: cobjloader : give time slice to other thread";
  const std::string resume = "info: cobjloader : continue with this thread";
  size_t first = trace.find(give);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, trace.find(resume));
  EXPECT_NE(trace.find(give, first + 1), std::string::npos);
  EXPECT_EQ(take_object_queue().size(), 2u);
}

TEST_F(ObjectLoader, EventsOfAnAreaNotEnteredLeaveTheQueuesAlone) {
  int32_t pending = add_area_entry(next_door);  // requested, not yet entered
  // A loaded value of 3 must not open the queues by itself while the area is still only requested.
  area_entry_at(pending).loaded = 3;
  load_objects(here, {0});
  load_objects(next_door, {0});
  run(treat_event_delete_objects, list_job(EVENT_TYPE_DELETE_OBJECTS, here).u16(0).u16(1));
  run(treat_event_vehicle_objects, list_job(EVENT_TYPE_VEHICLE_OBJECTS, next_door).u16(0).u8(1));
  EXPECT_TRUE(take_domain_queue().empty());
  EXPECT_TRUE(take_object_queue().empty());
}

TEST_F(ObjectLoader, AnObjectHandedOnGoesToTheQueuesOfItsAreaAndRaisesNextNr) {
  enter(here, 2);
  load_objects(here, {7});
  std::vector<loader_record> objects = take_object_queue();
  EXPECT_TRUE(take_domain_queue().empty());
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(area_entry_at(find_area_entry(here)).next_nr, 8);
}

TEST_F(ObjectLoader, TheResetStepsRunInOrder) {
  reset_object_loader_tables();
  std::vector<std::string> expected = {"reset_object_views", "reset_scene_sounds", "free_resource_tables",
                                       "create_resource_tables", "reset_resource_table"};
  EXPECT_EQ(take_stand_in_calls(), expected);
}

using ObjectLoaderDeathTest = ObjectLoader;
TEST_F(ObjectLoaderDeathTest, AMissingPageSetsTheCacheAsideAndEnds) {
  // In this style the child process runs the test again from its start, so the setup below happens
  // there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  load_objects(here, {0});
  write_parts(0, 4);
  object_row later = *page(here, 0, 1);
  // Page 0 still counts four parts, and the fourth lay on the page deleted here.
  ASSERT_EQ(db_delete(cache_tables[cache_cached_object4], later.data(), later.size(), "nr"), 0);
  EXPECT_DEATH(load_area_objects_from_cache(here.x, here.y, 3, false), "read_cached_object_parts");
}

}  // namespace
}  // namespace tavrin
