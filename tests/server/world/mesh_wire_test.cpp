// Mesh locks over the wire: a builder locks a part of an object while a
// senior builder of the domain edits the same object from another client.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/object_rights.h"
#include "tests/server/world/world_wire_fixture.h"

namespace tavrin {
namespace {

std::vector<uint8_t> mesh_request(uint32_t type, uint32_t id, uint8_t part) {
  std::vector<uint8_t> job(9, 0);
  put_u32le(job.data(), type);
  put_u32le(job.data() + 4, id);
  job[8] = part;
  return job;
}

std::vector<uint8_t> position_request(uint32_t id, uint8_t part, int16_t x) {
  std::vector<uint8_t> job(23, 0);
  put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION);
  put_u32le(job.data() + 4, id);
  job[8] = part;
  put_u16le(job.data() + 9, uint16_t(x));
  return job;
}

uint32_t type_of(const std::vector<uint8_t>& job) { return job.size() < 4 ? 0 : get_u32le(job.data()); }

TEST_F(WorldOverTheWire, ALockedPartStopsAnotherEditorUntilItIsUnlocked) {
  start_with_both_listening(senior_builder_rank);
  test::loopback_client& senior = watcher;

  builder.send(6, create_request());
  std::vector<uint8_t> fixed = next_object_event(senior);
  ASSERT_EQ(type_of(fixed), uint32_t(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART))
      << server_.trace_of_this_start();
  const uint32_t id = get_u32le(fixed.data() + 8);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(next_object_event(builder).empty());

  // Three parts; each insert reaches both editors with its part event and
  // the object's new attributes.
  for (uint8_t part = 0; part < 3; ++part) {
    builder.send(6, insert_part_request(id, part));
    for (test::loopback_client* client : {&builder, &senior}) {
      EXPECT_EQ(type_of(next_object_event(*client)),
                uint32_t(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART));
      EXPECT_EQ(type_of(next_object_event(*client)), uint32_t(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES));
    }
  }

  builder.send(6, mesh_request(REQUEST_TYPE_LOCK_MESH, id, 2));
  std::vector<uint8_t> locked = next_object_event(builder);
  ASSERT_EQ(locked.size(), 13u);
  EXPECT_EQ(type_of(locked), uint32_t(EVENT_TYPE_MESH_LOCKED));
  EXPECT_EQ(get_u32le(locked.data() + 9), 0u);

  // The locked part does not move for the other editor.
  senior.send(6, position_request(id, 2, 250));
  std::vector<uint8_t> refused = next_object_event(senior);
  ASSERT_EQ(refused.size(), 12u);
  EXPECT_EQ(type_of(refused), uint32_t(EVENT_TYPE_OBJECT_ERROR));
  EXPECT_EQ(get_u32le(refused.data() + 4), uint32_t(REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION));
  EXPECT_EQ(get_u32le(refused.data() + 8), 7u);

  // A part after the locked one may be added: both editors hear the same.
  senior.send(6, insert_part_request(id, 3));
  std::vector<uint8_t> builder_part = next_object_event(builder);
  std::vector<uint8_t> senior_part = next_object_event(senior);
  ASSERT_EQ(builder_part.size(), 26u);
  EXPECT_EQ(type_of(builder_part), uint32_t(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART));
  EXPECT_EQ(builder_part[9], 3);
  EXPECT_EQ(builder_part, senior_part);
  EXPECT_EQ(next_object_event(builder), next_object_event(senior));  // the attributes

  // Unlocked, the part moves, and both see it move. (The unlock has no
  // answer: a lock of part 0 behind it shows that it was done.)
  builder.send(6, mesh_request(REQUEST_TYPE_UNLOCK_MESH, id, 2));
  builder.send(6, mesh_request(REQUEST_TYPE_LOCK_MESH, id, 0));
  EXPECT_EQ(type_of(next_object_event(builder)), uint32_t(EVENT_TYPE_MESH_LOCKED));
  senior.send(6, position_request(id, 2, 250));
  for (test::loopback_client* client : {&builder, &senior}) {
    std::vector<uint8_t> moved = next_object_event(*client);
    ASSERT_EQ(moved.size(), 6u + 17u) << server_.trace_of_this_start();
    EXPECT_EQ(type_of(moved), uint32_t(EVENT_TYPE_UPDATE_MESH_POSITION_STATIC));
    EXPECT_EQ(moved[8], 2);
    EXPECT_EQ(get_u16le(moved.data() + 9), 250);
  }
}

}  // namespace
}  // namespace tavrin
