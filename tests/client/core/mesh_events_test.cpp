// The mesh events against a real client cache: the parts in the object's
// pages, the container references per signature and the editor's messages.
#include "client/core/mesh_events.h"

#include <gtest/gtest.h>

#include "tests/client/core/object_cache_fixture.h"

namespace tavrin {
namespace {

// Parts are checked in this one area, and the area's x and y go into each job as two single bytes.
constexpr cache_area here{30, 40};

class MeshEvents : public ObjectCache {
 protected:
  // Reads the count from page 0. The optional is dereferenced unchecked, so the object must be
  // loaded before this is called.
  uint8_t count_of(uint16_t nr) { return (*page(here, nr, 0))[cached_object_part_count]; }
  // Parts lie 96 bytes apart. The jobs here fill a signature with one repeated byte, so its first
  // byte is enough to tell which mesh a part holds.
  uint8_t mesh_byte(const mesh_parts& parts, uint32_t k) { return parts[k * 96 + cached_part_mesh_sign]; }
  // Builds the 26-byte event: type (4), area (2), object number (2), operation, mesh number and
  // signature (16). As the tests use it, operation 1 inserts, 2 replaces the mesh signature and 3
  // deletes.
  std::vector<uint8_t> part_job(uint16_t nr, uint8_t operation, uint8_t mesh_nr, uint8_t signature) {
    std::vector<uint8_t> job(26);
    put_u32le(job.data(), EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART);
    job[4] = here.x;
    job[5] = here.y;
    put_u16le(job.data() + 6, nr);
    job[8] = operation;
    job[9] = mesh_nr;
    std::memset(job.data() + 10, signature, 16);
    return job;
  }
};

TEST_F(MeshEvents, CreatingPartsRestartsThemFromTheDefaultsAndRefusesMoreThan32) {
  load_objects(here, {1});
  // Six parts do not fit on page 0, so a page 1 has to appear as well.
  create_parts(here, 1, 6);
  EXPECT_TRUE(page(here, 1, 1));
  mesh_parts parts = parts_of(here, 1);
  // The options lie 32 bytes into a part. create_parts sets signatures only, so the values read
  // here in part 5 are the ones creation gave it.
  EXPECT_EQ(parts[5 * 96 + 32 + 11], 1);
  EXPECT_EQ(parts[5 * 96 + 32 + 14], 255);
  EXPECT_EQ(parts[5 * 96 + 32 + 15], 0);

  start_trace();
  // 33 is one above the limit. The handler still returns 0, which run() checks, and the refusal
  // shows only in the trace.
  run(treat_event_create_mesh_parts, list_job(EVENT_TYPE_CREATE_MESH_PARTS, here).u16(1).u8(33));
  EXPECT_NE(stop_trace().find("error: treat_event_create_mesh_parts() : too many meshes"), std::string::npos);
  EXPECT_EQ(count_of(1), 6);
  // sign(105) belongs to the last of the six parts (100 + 5), so a refused job must not have
  // released it.
  EXPECT_EQ(references(cached_mesh_kind, sign(105)), 1u);

  // A count of 0 is valid: page 0 stays with a count of 0, page 1 goes, and each part gives up its
  // mesh and texture references.
  run(treat_event_create_mesh_parts, list_job(EVENT_TYPE_CREATE_MESH_PARTS, here).u16(1).u8(0));
  EXPECT_EQ(count_of(1), 0);
  EXPECT_FALSE(page(here, 1, 1));
  for (uint8_t k = 0; k < 6; ++k) {
    EXPECT_EQ(references(cached_mesh_kind, sign(uint8_t(100 + k))), 0u);
    EXPECT_EQ(references(cached_picture_kind, sign(uint8_t(150 + k))), 0u);
  }
}

TEST_F(MeshEvents, InsertAppendsAtTheCountAndRefusesBeyondItOrAFullObject) {
  load_objects(here, {1, 2});
  create_parts(here, 1, 3);
  // With three parts, mesh number 3 equals the count and is still accepted: the part goes to the
  // end.
  run(treat_event_insert_update_or_delete_mesh_part, part_job(1, 1, 3, 90));
  EXPECT_EQ(count_of(1), 4);
  mesh_parts parts = parts_of(here, 1);
  EXPECT_EQ(mesh_byte(parts, 3), 90);
  EXPECT_EQ(parts[3 * 96 + 32 + 11], 1);
  EXPECT_EQ(references(cached_mesh_kind, sign(90)), 1u);
  // An insert in the middle moves the later parts up by one. The mesh bytes become 100, 91, 101,
  // 102, 90.
  run(treat_event_insert_update_or_delete_mesh_part, part_job(1, 1, 1, 91));
  parts = parts_of(here, 1);
  EXPECT_EQ(mesh_byte(parts, 1), 91);
  EXPECT_EQ(mesh_byte(parts, 2), 101);
  EXPECT_EQ(mesh_byte(parts, 4), 90);

  create_parts(here, 2, 32);
  // Object 1 has five parts and object 2 is full with 32. Inserting at 6 would leave a gap at 5, a
  // full object refuses 32 as well as 3, and operations 2 and 3 need an existing part, which 5 is
  // not.
  struct bad_case {
    uint16_t nr;
    uint8_t operation, mesh_nr;
  } cases[] = {{1, 1, 6}, {2, 1, 32}, {2, 1, 3}, {1, 2, 5}, {1, 3, 5}};
  for (const bad_case& c : cases) {
    start_trace();
    run(treat_event_insert_update_or_delete_mesh_part, part_job(c.nr, c.operation, c.mesh_nr, 92));
    EXPECT_NE(stop_trace().find("bad mesh_nr"), std::string::npos) << int(c.operation) << " " << int(c.mesh_nr);
  }
  EXPECT_EQ(count_of(1), 5);
  EXPECT_EQ(count_of(2), 32);
  // No part made here uses 92, so a single reference would mean that a refused job had taken one.
  EXPECT_EQ(references(cached_mesh_kind, sign(92)), 0u);
}

TEST_F(MeshEvents, DeletingTheLastPartMovesNothingAndClearsIt) {
  load_objects(here, {1});
  create_parts(here, 1, 4);
  // Part 3 is the last of four, so there is no later part to move down.
  run(treat_event_insert_update_or_delete_mesh_part, part_job(1, 3, 3, 0));
  EXPECT_EQ(count_of(1), 3);
  mesh_parts parts = parts_of(here, 1);
  EXPECT_EQ(mesh_byte(parts, 2), 102);
  // The whole freed slot, bytes 288 to 383, must be zero and not only its signature.
  for (uint32_t i = 3 * 96; i < 4 * 96; ++i) ASSERT_EQ(parts[i], 0) << i;
  EXPECT_EQ(references(cached_mesh_kind, sign(103)), 0u);
  EXPECT_EQ(references(cached_picture_kind, sign(153)), 0u);
  // Deleting the first of three parts moves 101 and 102 down to slots 0 and 1 and leaves slot 2
  // cleared.
  run(treat_event_insert_update_or_delete_mesh_part, part_job(1, 3, 0, 0));
  parts = parts_of(here, 1);
  EXPECT_EQ(mesh_byte(parts, 0), 101);
  EXPECT_EQ(mesh_byte(parts, 1), 102);
  EXPECT_EQ(parts[2 * 96 + cached_part_mesh_sign], 0);
}

TEST_F(MeshEvents, EachSignatureHoldsOneReferenceAndAReplacedOneLosesIt) {
  load_objects(here, {1, 2});
  create_parts(here, 1, 2);
  create_parts(here, 2, 2);  // the same signatures: two references each
  EXPECT_EQ(references(cached_picture_kind, sign(150)), 2u);
  // Only object 1 changes its texture, so 150 drops from two references to one, the one object 2
  // still holds.
  run(treat_event_update_mesh_texture_signature,
      list_job(EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, here).u16(1).u8(0).sig(sign(60)));
  EXPECT_EQ(references(cached_picture_kind, sign(150)), 1u);
  EXPECT_EQ(references(cached_picture_kind, sign(60)), 1u);
  // One job carries two entries for different objects, and both take a reference to the same
  // signature.
  run(treat_event_update_mesh_particle_signature,
      list_job(EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, here).u16(1).u8(1).sig(sign(61)).u16(2).u8(1).sig(sign(61)));
  EXPECT_EQ(references(cached_particle_kind, sign(61)), 2u);
  run(treat_event_insert_update_or_delete_mesh_part, part_job(2, 2, 0, 62));
  EXPECT_EQ(references(cached_mesh_kind, sign(100)), 1u);
  EXPECT_EQ(references(cached_mesh_kind, sign(62)), 1u);
  // A mesh nr of 32 or more is skipped without a word.
  start_trace();
  run(treat_event_update_mesh_signature, list_job(EVENT_TYPE_UPDATE_MESH_SIGNATURE, here).u16(1).u8(32).sig(sign(63)));
  // Object 9 was never loaded. Unlike the mesh number out of range above, this has to be traced.
  run(treat_event_update_mesh_option, list_job(EVENT_TYPE_UPDATE_MESH_OPTION, here).u16(9).u8(0).fill(1, 32));
  std::string trace = stop_trace();
  EXPECT_EQ(references(cached_mesh_kind, sign(63)), 0u);
  EXPECT_NE(trace.find("error: treat_event_update_mesh_option() : object 9 not found"), std::string::npos);
  // Both events ran under the same trace, so this shows that the skipped entry for object 1 left
  // no message.
  EXPECT_EQ(trace.find("object 1 "), std::string::npos);
}

TEST_F(MeshEvents, TheEditorGetsThePartsOfItsObject) {
  load_objects(here, {1});
  create_parts(here, 1, 2);
  // load_objects gives object 1 the id 1001, so the editor is open on the object changed below.
  set_object_windows({.editor_open = true, .editor_object_id = 1001});
  drain();
  run(treat_event_update_mesh_position_static,
      list_job(EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, here).u16(1).u8(1).fill(6, 14));
  run(treat_event_update_mesh_option, list_job(EVENT_TYPE_UPDATE_MESH_OPTION, here).u16(1).u8(0).fill(3, 32));
  run(treat_event_insert_update_or_delete_mesh_part, part_job(1, 2, 1, 64));
  std::vector<std::vector<uint8_t>> messages = take_object_editor_messages();
  ASSERT_EQ(messages.size(), 3u);
  // The part number is at byte 8 and the parts start at 12, so 12 + 96 is the first position byte
  // of part 1.
  EXPECT_EQ(get_i32le(messages[0].data()), editor_part_position_changed);
  EXPECT_EQ(get_u32le(messages[0].data() + 8), 1u);
  EXPECT_EQ(messages[0][12 + 96], 6);
  EXPECT_EQ(get_i32le(messages[1].data()), editor_parts_changed);
  // Here the part count is at byte 8 and the parts start at 9. Options begin 32 bytes into a part,
  // so 9 + 32 is the first option byte of part 0.
  EXPECT_EQ(messages[1][8], 2);
  EXPECT_EQ(messages[1][9 + 32], 3);
  EXPECT_EQ(get_i32le(messages[2].data()), editor_mesh_signature_changed);
  // 25 bytes are 9 bytes of head and the 16 of the signature, which starts at byte 9.
  EXPECT_EQ(messages[2].size(), 25u);
  EXPECT_EQ(messages[2][9], 64);
}

TEST_F(MeshEvents, TheMeshLockAnswerIsKeptForTheEditor) {
  // The return code sits unaligned at byte 9, after the type, a 32-bit value and one byte: 4 + 4 +
  // 1 + 4 = 13.
  std::vector<uint8_t> job(13);
  put_u32le(job.data(), EVENT_TYPE_MESH_LOCKED);
  put_u32le(job.data() + 4, 77);
  job[8] = 3;
  put_u32le(job.data() + 9, 7);
  start_trace();
  run(treat_event_mesh_locked, job);
  std::string trace = stop_trace();
  EXPECT_NE(trace.find("EVENT_MESH_LOCKED returned retcode 7"), std::string::npos) << trace;
  std::array<uint8_t, 13> kept = last_mesh_lock_answer();
  // The answer is kept byte for byte, with the event type at its front.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), job.begin()));
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{7, 50}}));
}

}  // namespace
}  // namespace tavrin
