// The road of one request over the wire: two scripted clients on a server
// process enter the same two areas; one creates an object, moves it to the
// other area and deletes it; the other, listening to both areas, hears each
// step in order and nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "tests/server/world/world_wire_fixture.h"

namespace tavrin {
namespace {

TEST_F(WorldOverTheWire, WatcherHearsCreateMoveAndDeleteInOrder) {
  start_with_both_listening();

  // Create in the first area: everybody there gets the object's fixed part,
  // only the builder its attributes and the editor's cue.
  builder.send(6, create_request());

  std::vector<uint8_t> fixed = next_object_event(watcher);
  ASSERT_GE(fixed.size(), 27u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(fixed.data()), uint32_t(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  EXPECT_EQ(fixed[4], first_x);
  const uint16_t first_nr = get_u16le(fixed.data() + 6);
  const uint32_t id = get_u32le(fixed.data() + 8);

  std::vector<uint32_t> builder_heard;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> event = next_object_event(builder);
    ASSERT_FALSE(event.empty());
    builder_heard.push_back(get_u32le(event.data()));
  }
  EXPECT_EQ(builder_heard,
            (std::vector<uint32_t>{EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
                                   EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, EVENT_TYPE_EDIT_OBJECT}));

  // Move into the second area: both listen to both areas, so the move
  // event says it all.
  std::vector<uint8_t> move(28, 0);
  put_u32le(move.data(), REQUEST_TYPE_MOVE_OBJECT);
  put_u32le(move.data() + 4, id);
  put_u32le(move.data() + 8, uint32_t(second_x) << 16 | 500);
  put_u32le(move.data() + 12, uint32_t(row_y) << 16 | 600);
  put_u32le(move.data() + 16, 2000);
  builder.send(6, move);

  std::vector<uint8_t> moved = next_object_event(watcher);
  ASSERT_EQ(moved.size(), 31u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(moved.data()), uint32_t(EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA));
  EXPECT_EQ(get_u32le(moved.data() + 4), id);
  EXPECT_EQ(moved[8], first_x);
  EXPECT_EQ(get_u16le(moved.data() + 10), first_nr);
  EXPECT_EQ(moved[12], second_x);
  EXPECT_EQ(get_u16le(moved.data() + 16), 500);
  EXPECT_EQ(get_u16le(moved.data() + 20), 600);
  const uint16_t second_nr = get_u16le(moved.data() + 14);

  // Delete it there.
  std::vector<uint8_t> remove(8, 0);
  put_u32le(remove.data(), REQUEST_TYPE_DELETE_OBJECT);
  put_u32le(remove.data() + 4, id);
  builder.send(6, remove);

  std::vector<uint8_t> deleted = next_object_event(watcher);
  ASSERT_EQ(deleted.size(), 10u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(deleted.data()), uint32_t(EVENT_TYPE_DELETE_OBJECTS));
  EXPECT_EQ(deleted[4], second_x);
  EXPECT_EQ(deleted[5], row_y);
  EXPECT_EQ(get_u16le(deleted.data() + 6), second_nr);
  EXPECT_EQ(get_u16le(deleted.data() + 8), 1);

  // Nothing else reached the watcher.
  EXPECT_TRUE(next_object_event(watcher, 2000).empty());
}

}  // namespace
}  // namespace tavrin
