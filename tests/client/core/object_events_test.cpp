// The object events against a real client cache: rows, OASh rows, container
// references, the loader's queues and what the object windows are told.
#include "client/core/object_events.h"

#include <gtest/gtest.h>

#include "client/core/layout_area_changes.h"
#include "client/core/object_loader.h"
#include "tests/client/core/object_cache_fixture.h"

namespace tavrin {
namespace {

constexpr cache_area here{10, 20};
// Differs from the first area in x alone.
constexpr cache_area there{11, 20};

class ObjectEvents : public ObjectCache {};

TEST_F(ObjectEvents, DeleteObjectsRemovesTheRangeWithItsPagesAndReportsItEvenWhenEmpty) {
  // Marks the area as entered and loaded on both queues, the state in which the loader records
  // below are expected.
  enter(here);
  load_objects(here, {0, 1, 2});
  create_parts(here, 1, 7);  // pages 0..1
  // 106 is the mesh of the seventh part, which lies on page 1. Its reference can only be released
  // if the deletion reads the parts beyond page 0.
  EXPECT_EQ(references(cached_mesh_kind, sign(106)), 1u);
  // Drops the records that loading and creating have queued, so only the two deletions are
  // counted.
  drain();
  // A range starting at 1 with a count of 0 deletes nothing. Four rows remain: three objects and
  // the second page of object 1.
  run(treat_event_delete_objects, list_job(EVENT_TYPE_DELETE_OBJECTS, here).u16(1).u16(0));
  EXPECT_EQ(object_rows(), 4);
  // Objects 0 and 1 go with three rows between them, which leaves only the row of object 2.
  run(treat_event_delete_objects, list_job(EVENT_TYPE_DELETE_OBJECTS, here).u16(0).u16(2));
  EXPECT_EQ(object_rows(), 1);
  EXPECT_TRUE(page(here, 2, 0));
  EXPECT_EQ(references(cached_mesh_kind, sign(106)), 0u);
  // Two records in each queue, one per event: the empty range is reported too, with its first
  // number 1 and its count 0.
  std::vector<loader_record> domain = take_domain_queue(), objects = take_object_queue();
  ASSERT_EQ(domain.size(), 2u);
  ASSERT_EQ(objects.size(), 2u);
  // {kind, x, y, first u16, count u16}
  EXPECT_EQ(loader_record_kind(domain[0]), uint32_t(domain_objects_deleted));
  EXPECT_EQ(get_u16le(domain[0].data() + 6), 1);
  EXPECT_EQ(get_u16le(domain[0].data() + 8), 0);
  // The second record stands for the real deletion and carries its count of 2.
  EXPECT_EQ(loader_record_kind(objects[1]), uint32_t(object_objects_deleted));
  EXPECT_EQ(get_u16le(objects[1].data() + 8), 2);
}

TEST_F(ObjectEvents, AFixedPartReloadKeepsTheAttributesAndRestartsEverythingElse) {
  load_objects(here, {4});
  // From here to create_parts the object is given something in each field that the reload is to
  // keep or to clear.
  list_job attributes(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, here);
  attributes.u16(4).fill(0x5A, 94);
  run(treat_event_update_object_attributes, attributes);
  run(treat_event_object_sounds, list_job(EVENT_TYPE_OBJECT_SOUNDS, here).u16(4).sig(sign(12)).u32(77));
  run(treat_event_move_objects_dynamic, list_job(EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, here).u16(4).sig(sign(8)));
  run(treat_event_vehicle_objects, list_job(EVENT_TYPE_VEHICLE_OBJECTS, here).u16(4).u8(1));
  list_job animations(EVENT_TYPE_OBJECT_ANIMATIONS, here);
  animations.u16(4).u8(1).fill(0, 31);
  // An animation entry has 160 bytes after the number: 32 bytes first, then four blocks of 32,
  // each with its signature in the second half. The blocks here hold 70 to 73.
  for (int b = 0; b < 4; ++b) animations.u8(1).fill(0, 15).sig(sign(uint8_t(70 + b)));
  run(treat_event_object_animations, animations);
  create_parts(here, 4, 5);
  // The page and the OASh row must exist now, or their absence after the reload would prove
  // nothing.
  ASSERT_TRUE(page(here, 4, 1));
  ASSERT_TRUE(has_oash(here, 4));
  EXPECT_EQ(references(cached_animation_kind, sign(71)), 1u);

  // The same number is loaded again, so the event meets an existing row and not an empty place.
  load_objects(here, {4});
  std::optional<object_row> p0 = page(here, 4, 0);
  ASSERT_TRUE(p0);
  for (uint32_t i = 0; i < 94; ++i) ASSERT_EQ((*p0)[cached_object_attributes + i], 0x5A) << i;
  // Reads the first byte of each field. Each was non-zero before the reload, except where the
  // event itself had left it at zero.
  for (uint32_t at : {uint32_t(cached_object_move_sign), uint32_t(cached_object_sound_sign),
                      cached_object_sound_parameters, cached_object_vehicle, uint32_t(cached_object_has_oash),
                      uint32_t(cached_object_part_count)})
    EXPECT_EQ((*p0)[at], 0) << at;
  EXPECT_EQ(get_u32le(p0->data() + cached_object_id), 1004u);
  EXPECT_FALSE(page(here, 4, 1));
  EXPECT_FALSE(has_oash(here, 4));
  // One signature for each kind of container. 73 is the last animation block and 104 the mesh of
  // the fifth part, so the release has to reach the end of both lists.
  for (auto [kind, s] : {std::pair{cached_sound_kind, sign(12)}, std::pair{cached_move_kind, sign(8)},
                         std::pair{cached_animation_kind, sign(73)}, std::pair{cached_mesh_kind, sign(104)},
                         std::pair{cached_picture_kind, sign(150)}})
    EXPECT_EQ(references(kind, s), 0u) << int(kind);
}

TEST_F(ObjectEvents, AllZeroAnimationsDropTheOAShRowAndTheFlag) {
  load_objects(here, {1});
  list_job on(EVENT_TYPE_OBJECT_ANIMATIONS, here);
  // After the 32 leading zeros only the first block is filled: a 3, 15 zeros and the signature.
  // The 96 zeros are the other three blocks.
  on.u16(1).fill(0, 32).u8(3).fill(0, 15).sig(sign(70)).fill(0, 96);
  run(treat_event_object_animations, on);
  EXPECT_TRUE(has_oash(here, 1));
  // The flag takes over the 3 from the event and is not reduced to 0 or 1.
  EXPECT_EQ((*page(here, 1, 0))[cached_object_has_oash], 3);
  EXPECT_EQ(references(cached_animation_kind, sign(70)), 1u);
  list_job off(EVENT_TYPE_OBJECT_ANIMATIONS, here);
  // The same 160 bytes, now all zero: the row, the flag and the animation reference have to go
  // together.
  off.u16(1).fill(0, 160);
  run(treat_event_object_animations, off);
  EXPECT_FALSE(has_oash(here, 1));
  EXPECT_EQ((*page(here, 1, 0))[cached_object_has_oash], 0);
  EXPECT_EQ(references(cached_animation_kind, sign(70)), 0u);
}

TEST_F(ObjectEvents, ChangeMarkersWaitOnlyWhileShownAndStopAt8192) {
  // The row is only built in memory and never stored, since marking a change needs nothing but its
  // bytes.
  object_row row{};
  fill_object_key(row.data(), here, 1, 0);
  put_u16le(row.data() + cached_object_position, 1500);
  // The level is a signed byte: -2 is stored as 254 and must come back as -2.
  row[cached_object_level] = uint8_t(-2);
  mark_object_change(row.data());
  // SetUp has switched the markers off. A change marked meanwhile is dropped and does not turn up
  // after they are switched on.
  EXPECT_TRUE(take_change_markers().empty());
  set_change_markers_shown(true);
  // Five more than the limit are marked, and the surplus is dropped without pushing out earlier
  // ones or growing the list.
  for (uint32_t i = 0; i < change_marker_limit + 5; ++i) mark_object_change(row.data());
  std::vector<change_marker> markers = take_change_markers();
  ASSERT_EQ(markers.size(), change_marker_limit);
  EXPECT_EQ(markers[0].area, here);
  EXPECT_EQ(markers[0].level, -2);
  // Positions are stored in thousandths: 1500 becomes 1.5.
  EXPECT_FLOAT_EQ(markers[0].x, 1.5f);
}

TEST_F(ObjectEvents, MissingObjectsAreTracedOrSkippedAndTheNextEntryStillApplies) {
  load_objects(here, {2});
  // Each job names the absent object 9 first and then, except for the animations, object 2. A null
  // trace means that the event must skip the object without a "not found" line.
  struct missing_case {
    handler h;
    // The chains below return a reference to a temporary job. std::move takes its bytes over into
    // this member before the temporary ends.
    list_job job;
    const char* trace;
  } cases[] = {
      {treat_event_move_objects_static,
       std::move(list_job(EVENT_TYPE_MOVE_OBJECTS_STATIC, here).u16(9).fill(1, 15).u16(2).fill(1, 15)),
       "error: treat_event_move_objects_static() : object 9 not found"},
      {treat_event_vehicle_objects, std::move(list_job(EVENT_TYPE_VEHICLE_OBJECTS, here).u16(9).u8(1).u16(2).u8(1)),
       "error: treat_event_vehicle_objects() : object 9 not found"},
      {treat_event_move_objects_dynamic,
       std::move(list_job(EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, here).u16(9).sig(sign(8)).u16(2).sig(sign(8))),
       "error: treat_event_move_objects_dynamic() : object 9 not found"},
      {treat_event_update_object_attributes,
       std::move(list_job(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, here).u16(9).fill(1, 94).u16(2).fill(1, 94)),
       "error: treat_event_update_object_attributes() : object 9 not found"},
      {treat_event_object_sounds,
       std::move(list_job(EVENT_TYPE_OBJECT_SOUNDS, here).u16(9).sig(sign(12)).u32(1).u16(2).sig(sign(12)).u32(1)),
       nullptr},
      {treat_event_object_animations, std::move(list_job(EVENT_TYPE_OBJECT_ANIMATIONS, here).u16(9).fill(0, 160)),
       nullptr},
  };
  for (missing_case& c : cases) {
    start_trace();
    run(c.h, c.job);
    std::string trace = stop_trace();
    if (c.trace) EXPECT_NE(trace.find(c.trace), std::string::npos) << c.trace;
    else EXPECT_EQ(trace.find("not found"), std::string::npos);
  }
  // Object 2 stood behind the absent object in the jobs, so these values show that the loop went
  // on after the failed entry.
  std::optional<object_row> p0 = page(here, 2, 0);
  EXPECT_EQ((*p0)[cached_object_position], 1);
  EXPECT_EQ((*p0)[cached_object_vehicle], 1);
  EXPECT_EQ((*p0)[cached_object_attributes], 1);
  // The sound event skips object 9 silently, and still object 2 gets its reference.
  EXPECT_EQ(references(cached_move_kind, sign(8)), 1u);
  EXPECT_EQ(references(cached_sound_kind, sign(12)), 1u);
}

TEST_F(ObjectEvents, AnEntryCutShortIsNotRead) {
  load_objects(here, {2});
  list_job job(EVENT_TYPE_VEHICLE_OBJECTS, here);
  // A vehicle entry takes three bytes. Five bytes follow the head: one whole entry and two bytes
  // left over.
  job.u16(2).u8(5).u16(2);  // the second entry lacks its flag
  run(treat_event_vehicle_objects, job);
  // The complete first entry still counts, and the remainder does not overwrite its 5.
  EXPECT_EQ((*page(here, 2, 0))[cached_object_vehicle], 5);
}

TEST_F(ObjectEvents, MovingToANewAreaTakesEveryPageAndTheOAShRowAndKeepsTheReferences) {
  enter(here);
  enter(there);
  load_objects(here, {3});
  load_objects(there, {8});  // replaced by the moved object
  // Nine parts spread over three pages, so the move has to carry more than page 0.
  create_parts(here, 3, 9);  // pages 0..2
  // This part has mesh 100 as well, the same as the first part of the moved object, so that
  // signature starts with two references.
  create_parts(there, 8, 1);
  list_job animations(EVENT_TYPE_OBJECT_ANIMATIONS, here);
  animations.u16(3).u8(1).fill(0, 31).fill(0, 16).sig(sign(70)).fill(0, 96);
  run(treat_event_object_animations, animations);
  // The editor shows the object that is moved, and the list shows the area it leaves, so both
  // windows have to be told.
  set_object_windows({.editor_open = true, .editor_object_id = 1003, .list_open = true, .list_area = here});
  drain();

  // The event has 31 bytes: type (4), object id (4), old area key and number, new area key and
  // number (2 each), and the new position (15).
  std::vector<uint8_t> job(31);
  put_u32le(job.data(), EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA);
  put_u32le(job.data() + 4, 1003);
  put_u16le(job.data() + 8, area_key(here));
  put_u16le(job.data() + 10, 3);
  put_u16le(job.data() + 12, area_key(there));
  put_u16le(job.data() + 14, 8);
  std::memset(job.data() + 16, 0x33, 15);
  run(treat_event_move_object_to_new_area, job);

  // Each page must be gone under the old key and found under the new one.
  for (uint8_t n = 0; n < 3; ++n) {
    EXPECT_FALSE(page(here, 3, n)) << int(n);
    EXPECT_TRUE(page(there, 8, n)) << int(n);
  }
  EXPECT_FALSE(has_oash(here, 3));
  EXPECT_TRUE(has_oash(there, 8));
  // The position has 15 bytes, so offset 14 is its last: the new position was copied in full.
  EXPECT_EQ((*page(there, 8, 0))[cached_object_position + 14], 0x33);
  // Part 8 is the ninth part and lies on the last page; its mesh is 100 + 8.
  EXPECT_EQ(parts_of(there, 8)[8 * 96 + cached_part_mesh_sign], 108);
  // Only the keys of the pages change, so the moved object neither gains nor loses references.
  EXPECT_EQ(references(cached_mesh_kind, sign(108)), 1u);
  EXPECT_EQ(references(cached_mesh_kind, sign(100)), 1u);  // the replaced object's one part went
  EXPECT_EQ(references(cached_animation_kind, sign(70)), 1u);

  // The deletion is queued before the object that arrives. In the other order the loader would
  // remove what it had just been given.
  std::vector<loader_record> objects = take_object_queue();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(loader_record_kind(objects[0]), uint32_t(object_objects_deleted));
  EXPECT_EQ(loader_record_kind(objects[1]), uint32_t(object_one_object));
  std::vector<std::vector<uint8_t>> messages = take_object_editor_messages();
  ASSERT_EQ(messages.size(), 1u);
  // The new area key and number end at byte 12, and 15 more bytes bring the message to 27.
  EXPECT_EQ(messages[0].size(), 27u);
  EXPECT_EQ(get_i32le(messages[0].data()), editor_moved_to_area);
  EXPECT_EQ(get_u16le(messages[0].data() + 8), area_key(there));
  EXPECT_EQ(get_u16le(messages[0].data() + 10), 8);
  // The list is told the old number, 3, as that is the entry it has to drop. The search allows for
  // other notes around it.
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::pair{object_list_dialog, object_list_gone_base + 3}),
            notes.end());
}

TEST_F(ObjectEvents, MovingAnObjectTheCacheLacksOnlyMarksTheNewArea) {
  // The id, both numbers and the position stay zero, as the cache holds no object that could
  // match.
  std::vector<uint8_t> job(31);
  put_u32le(job.data(), EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA);
  put_u16le(job.data() + 8, area_key(here));
  put_u16le(job.data() + 12, area_key(there));
  run(treat_event_move_object_to_new_area, job);
  EXPECT_EQ(object_rows(), 0);
  // The handler opens and closes its transaction even when there is no object to move. Nothing was
  // loaded before, so the counts start at zero.
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  // One area is now recorded although it has no object row.
  EXPECT_EQ(get_cached_area_count(), 1u);
}

TEST_F(ObjectEvents, TheEditorAndTheObjectListHearOfTheirObjectOnly) {
  enter(here);
  load_objects(here, {1, 2});
  // The editor follows object 1 alone, while the list follows the whole area, so the two windows
  // hear of different changes.
  set_object_windows({.editor_open = true, .editor_object_id = 1001, .list_open = true, .list_area = here});
  drain();
  // Two objects move, but only the first is the editor's, so this event adds one editor message
  // and not two.
  run(treat_event_move_objects_static,
      list_job(EVENT_TYPE_MOVE_OBJECTS_STATIC, here).u16(1).fill(4, 15).u16(2).fill(5, 15));
  list_job attributes(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, here);
  attributes.u16(1).fill(9, 94);
  run(treat_event_update_object_attributes, attributes);
  std::vector<std::vector<uint8_t>> messages = take_object_editor_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(get_i32le(messages[0].data()), editor_position_changed);
  EXPECT_EQ(get_u32le(messages[0].data() + 4), 1001u);
  EXPECT_EQ(messages[0][12], 4);
  EXPECT_EQ(get_i32le(messages[1].data()), editor_attributes_changed);
  // 8 bytes of head and the 94 attribute bytes make 102.
  EXPECT_EQ(messages[1].size(), 102u);
  // The move gives the first three notes: one for the editor, then one for each of the two objects
  // in the list. The attribute change of object 1 gives the last two. A list note is 1000000 plus
  // the object number.
  std::vector<std::pair<int32_t, int32_t>> expected = {{7, 1200}, {9, 1000001}, {9, 1000002}, {7, 1200}, {9, 1000001}};
  EXPECT_EQ(notes, expected);
}

TEST_F(ObjectEvents, ForgettingTheObjectOfTheMeshEditorUnlocksItsMesh) {
  load_objects(here, {5});
  // Id 1005 is object 5 and the mesh editor works on its part 2, so these two numbers must come
  // back in the unlock request.
  set_object_windows({.mesh_editor_open = true, .mesh_editor_object_id = 1005, .mesh_editor_part = 2});
  drain();
  run(treat_event_delete_objects, list_job(EVENT_TYPE_DELETE_OBJECTS, here).u16(5).u16(1));
  // The order matters in this comparison: the note to id 8 comes before the one to id 7.
  std::vector<std::pair<int32_t, int32_t>> expected = {{8, 9999}, {7, 9999}};
  EXPECT_EQ(notes, expected);
  std::vector<std::vector<uint8_t>> unlocks = io.jobs_of(REQUEST_TYPE_UNLOCK_MESH);
  ASSERT_EQ(unlocks.size(), 1u);
  // Nine bytes: the request type (4), the object id (4) and the part number (1).
  EXPECT_EQ(unlocks[0].size(), 9u);
  EXPECT_EQ(get_u32le(unlocks[0].data() + 4), 1005u);
  EXPECT_EQ(unlocks[0][8], 2);
}

TEST_F(ObjectEvents, TheAttributeListStampsTheAreaAndAnswersTheWaitingList) {
  // 18 bytes: type (4), area (2), a 32-bit value (4) and the 64-bit stamp (8), which starts at
  // byte 10.
  std::vector<uint8_t> job(18);
  put_u32le(job.data(), EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED);
  job[4] = here.x;
  job[5] = here.y;
  put_u32le(job.data() + 6, 42);
  put_i64le(job.data() + 10, 0x0102030405060708);
  set_object_windows({.list_waits_for_attributes = true, .texture_memory_watch = true});
  // Run twice on purpose. The first event answers the waiting list and opens its window; the
  // second finds no list waiting and must not open another.
  run(treat_event_all_object_attributes_loaded, job);
  run(treat_event_all_object_attributes_loaded, job);
  // The second event stamps the same row again, so there is still one area.
  EXPECT_EQ(get_cached_area_count(), 1u);
  uint8_t row[area_changes_row_size] = {};
  // The key of the row is the server id followed by the area, and the stamp is read at byte 22.
  put_u32le(row, 1);
  row[4] = here.x;
  row[5] = here.y;
  ASSERT_EQ(db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(get_i64le(row + 22), 0x0102030405060708);
  // The answer carries the 32-bit value of the event, not its stamp.
  std::optional<object_list_answer> answer = take_object_list_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, 42u);
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"open_object_list_window"});
  std::vector<std::pair<int32_t, int32_t>> once = {{27, 200}, {32, 200}, {35, 200}, {36, 200}};
  // The texture memory notes depend on no waiting list, so they are sent with both events.
  std::vector<std::pair<int32_t, int32_t>> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(notes, expected);
}

TEST_F(ObjectEvents, HeldEventsUseTheCallersTransactionAndTheOthersTheirOwn) {
  load_objects(here, {1});
  // load_objects has already run one event through the hooks, so the counts restart here.
  begins = ends = 0;
  // Opened directly on the database, so the caller's own transaction does not count in begins.
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  list_job job(EVENT_TYPE_MOVE_OBJECTS_STATIC, here);
  job.u16(1).fill(2, 15);
  // Called without run(), which would pass false. With true the handler has to work inside the
  // transaction that is already open.
  EXPECT_EQ(treat_event_move_objects_static(3, job.bytes().data(), uint32_t(job.bytes().size()), true), 0);
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  EXPECT_EQ(begins, 0);
  // Without a transaction from the caller, the handler opens and closes exactly one of its own.
  run(treat_event_vehicle_objects, list_job(EVENT_TYPE_VEHICLE_OBJECTS, here).u16(1).u8(1));
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace tavrin
