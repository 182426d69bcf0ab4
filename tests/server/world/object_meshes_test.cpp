/*
 * Tests the requests that change an object's mesh parts by planting an object in the database,
 * sending a job through the dispatcher, and comparing the stored object, the container reference
 * counts and the sent events with what is expected. Tables of cases cover part numbering, locks,
 * weights and refusals, while separate tests look at stamps, container release, the area quota and
 * moves that animate a part. The planted values carry their origin: stamps are 1000 plus the part
 * number and particle rows are due at 5000 plus it, so a renumbered part can still be recognised.
 * Containers must be stored before an object is planted that refers to them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/tables/layout_object_move.h"
#include "server/world/area_quotas.h"
#include "tests/server/core/trace_capture.h"
#include "tests/server/world/object_meshes_fixture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t mesh_part_event = EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART;
constexpr uint32_t attributes_event = EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES;
constexpr uint32_t position_event = EVENT_TYPE_UPDATE_MESH_POSITION_STATIC;

// Part n of a planted object names mesh n + 1 (mesh 1 past the fifth).
std::vector<ObjectMeshesTest::planted_part> numbered_parts(uint32_t count, bool particles = false) {
  std::vector<ObjectMeshesTest::planted_part> parts(count);
  for (uint32_t n = 0; n < count; ++n) parts[n] = {uint8_t(n < 5 ? n + 1 : 1), particles};
  return parts;
}

// The first byte of a planted signature is the mesh number, so this gives the order of the parts
// in a form that can be compared at a glance.
std::vector<uint8_t> meshes_of(const ObjectMeshesTest::stored_object& o) {
  std::vector<uint8_t> out;
  for (uint32_t n = 0; n < o.count(); ++n) out.push_back(o.mesh_of(n));
  return out;
}

// One request against a freshly planted object. An empty mesh list means that record and parts
// must stay byte for byte the same, and then pages, particles and weight are not looked at. A
// weight of 0 is not checked either, as an object weighs at least 1.
struct edge_case {
  const char* name;
  uint32_t parts;
  int lock;  // part locked by another session, -1 none
  std::vector<uint8_t> job;
  uint32_t refused;               // OBJECT_ERROR code, 0 none
  std::vector<uint32_t> events;   // the other jobs sent
  std::vector<uint8_t> meshes;    // meshes of the parts after; empty: the object is unchanged
  std::vector<uint8_t> pages;
  std::vector<std::pair<int32_t, int64_t>> particles;  // if any: every part has particles; the rows after
  uint16_t weight = 0;
};

using T = ObjectMeshesTest;

TEST_F(ObjectMeshesTest, EdgeCasesOfPartChanges) {
  // In the set requests 1 inserts, 2 replaces and 3 deletes. A lock on part 2 stops what would
  // renumber or move that part, so inserts and deletes at 0 and 2 are refused, while those at 3
  // pass. The pages follow the number of parts: one part needs only page 0, three or four need
  // pages 0 and 1, and five need page 2 as well.
  const std::vector<edge_case> cases = {
      {"insert at the count appends", 2, -1, T::set_mesh_job(1, 2, 3), 0,
       {mesh_part_event, attributes_event}, {1, 2, 3}, {0, 1}, {}, 3},
      {"a 33rd part is refused", 32, -1, T::set_mesh_job(1, 32, 2), 6, {}, {}, {}, {}},
      {"deleting part 0 of 5 renumbers the particle rows", 5, -1, T::set_mesh_job(3, 0, 0), 0,
       {mesh_part_event, attributes_event}, {2, 3, 4, 5}, {0, 1},
       {{0, 5001}, {1, 5002}, {2, 5003}, {3, 5004}}, 4},
      {"a position that changes nothing sends nothing", 2, -1, T::position_job(1, 1), 0, {}, {},
       {}, {}},
      {"a lock on part 2 stops an insert at 2", 4, 2, T::set_mesh_job(1, 2, 5), 7, {}, {}, {}, {}},
      {"a lock on part 2 stops an insert at 0", 4, 2, T::set_mesh_job(1, 0, 5), 7, {}, {}, {}, {}},
      {"a lock on part 2 stops a delete of 0", 4, 2, T::set_mesh_job(3, 0, 0), 7, {}, {}, {}, {}},
      {"a lock on part 2 stops a delete of 2", 4, 2, T::set_mesh_job(3, 2, 0), 7, {}, {}, {}, {}},
      {"a lock on part 2 stops its move", 4, 2, T::position_job(2, 9), 7, {}, {}, {}, {}},
      {"a lock on part 2 lets its mesh be replaced", 4, 2, T::set_mesh_job(2, 2, 5), 0,
       {mesh_part_event, attributes_event}, {1, 2, 5, 4}, {0, 1}, {}, 4},
      {"a lock on part 2 lets an insert at 3 through", 4, 2, T::set_mesh_job(1, 3, 5), 0,
       {mesh_part_event, attributes_event}, {1, 2, 3, 5, 4}, {0, 1, 2}, {}, 5},
      {"a lock on part 2 lets a delete of 3 through", 4, 2, T::set_mesh_job(3, 3, 0), 0,
       {mesh_part_event, attributes_event}, {1, 2, 3}, {0, 1}, {}, 3},
      {"a lock on part 2 lets part 3 move", 4, 2, T::position_job(3, 9), 0, {position_event},
       {1, 2, 3, 4}, {0, 1}, {}},
      {"weightless meshes weigh 1", 1, -1, T::set_mesh_job(2, 0, 2), 0,
       {mesh_part_event, attributes_event}, {2}, {0}, {}, 1},
  };
  // The meshes are stored once for all cases. Clearing the objects does not bring their reference
  // counts down, so this test does not look at the counts.
  for (uint8_t n = 1; n <= 5; ++n) store_mesh(n);
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_objects();
    io.sent.clear();
    const bool particles = !c.particles.empty();
    plant_object(numbered_parts(c.parts, particles));
    // The lock belongs to the other session, while the request comes from user; both have the same
    // owner, so a refusal here is due to the lock and not to rights.
    if (c.lock >= 0) put_lock(other, uint8_t(c.lock));
    const stored_object before = read_object();

    EXPECT_EQ(send(user, c.job), 0);

    EXPECT_EQ(error_codes(), c.refused ? std::vector<uint32_t>{c.refused} : std::vector<uint32_t>{});
    EXPECT_EQ(event_types(), c.events);
    const stored_object after = read_object();
    if (c.meshes.empty()) {
      EXPECT_EQ(after.record, before.record);
      EXPECT_EQ(after.parts, before.parts);
      // Refused requests and those that change nothing end here, since the expectations below
      // describe a changed object.
      continue;
    }
    EXPECT_EQ(meshes_of(after), c.meshes);
    EXPECT_EQ(object_pages_of(id), c.pages);
    if (particles) {
      EXPECT_EQ(particle_rows(), c.particles);
    }
    if (c.weight) {
      EXPECT_EQ(get_u16le(after.record.data() + object_weight), c.weight);
    }
  }
}

// An insert at 0 shifts both old parts up by one, so everything tied to a part number has to
// follow: the stamps, the particle row and the mesh order.
TEST_F(ObjectMeshesTest, InsertRenewsEveryStampAndMovesReferencesAndParticleRows) {
  for (uint8_t n = 1; n <= 3; ++n) store_mesh(n);
  // The second part alone has particles; its row is due at 5001 and must be found under number 2
  // after the insert.
  plant_object({{1, false}, {2, true}});
  log_in(5, stranger);
  put_listener(5, area);  // another listener of the area
  const time_stamp before = new_time_stamp();

  ASSERT_EQ(send(user, set_mesh_job(1, 0, 3)), 0);

  const stored_object o = read_object();
  // One stamp is taken for the whole change. It is read from the record and then expected in each
  // place the insert renews.
  const int64_t now = get_i64le(o.record.data() + object_mesh_parts_stamp);
  EXPECT_GT(now, before);
  EXPECT_EQ(get_i64le(o.record.data() + object_attributes_stamp), now);
  EXPECT_EQ(meshes_of(o), (std::vector<uint8_t>{3, 1, 2}));
  // The new part: only its mesh stamp, default options, no place.
  const uint8_t* fresh = o.part(0);
  EXPECT_EQ(get_i64le(fresh + part_mesh_stamp), now);
  for (uint32_t at : {part_position_stamp, part_particle_stamp, part_options_stamp, part_texture_stamp})
    EXPECT_EQ(get_i64le(fresh + at), 0) << at;
  std::vector<uint8_t> options(part_options_size, 0);
  // Default options are zero except for byte 11, which is 1, and bytes 12 to 14, which are 255.
  options[11] = 1;
  options[12] = options[13] = options[14] = 255;
  EXPECT_EQ(std::vector<uint8_t>(fresh + part_options, fresh + part_options + 32), options);
  // The renumbered parts: every stamp that was set is now; unset ones stay 0.
  for (uint32_t n : {1u, 2u}) {
    for (uint32_t at : {part_position_stamp, part_options_stamp, part_mesh_stamp})
      EXPECT_EQ(get_i64le(o.part(n) + at), now) << n << " " << at;
    EXPECT_EQ(get_i64le(o.part(n) + part_texture_stamp), 0);
  }
  // The old part 1 is part 2 now, and it is the one that had a particle stamp.
  EXPECT_EQ(get_i64le(o.part(2) + part_particle_stamp), now);
  EXPECT_EQ(particle_rows(), (std::vector<std::pair<int32_t, int64_t>>{{2, 5001}}));
  EXPECT_EQ(references_of(0, mesh_signature(3)), 1u);

  // The same two events reach both listeners, the part event as asked.
  std::vector<uint8_t> part_event(26, 0);
  put_u32le(part_event.data(), mesh_part_event);
  part_event[4] = 10, part_event[5] = 20;
  put_u16le(part_event.data() + 6, 5);
  part_event[8] = 1, part_event[9] = 0;
  std::memcpy(part_event.data() + 10, mesh_signature(3).data(), 16);
  // Two events for two listeners: both get the part event before the attributes event goes out.
  ASSERT_EQ(io.sent.size(), 4u);
  EXPECT_EQ(io.sent[0].job, part_event);
  EXPECT_EQ(io.sent[1].job, part_event);
  EXPECT_EQ(get_u32le(io.sent[2].job.data()), attributes_event);
  EXPECT_EQ(io.batch_depth, 0);
  // All four jobs go out in a single batch, and the depth of 0 shows that it was closed.
  EXPECT_EQ(io.batches, 1);
  EXPECT_NE(session_of(user).u32(session_activity_mask) & (1u << 26), 0u);

  // Replacing releases the old mesh before referencing the new one.
  io.sent.clear();
  // After the insert, part 1 is the old part 0 with mesh 1. Putting mesh 2 there leaves mesh 1
  // without references and gives mesh 2 a second one, beside that of part 2.
  ASSERT_EQ(send(user, set_mesh_job(2, 1, 2)), 0);
  EXPECT_EQ(references_of(0, mesh_signature(1)), 0u);
  EXPECT_EQ(references_of(0, mesh_signature(2)), 2u);
}

// A part can hold a mesh, a texture and a particle container, of kinds 0, 1 and 10. Deleting the
// part has to release each of them, or the counts would keep containers that no object names.
TEST_F(ObjectMeshesTest, DeleteReleasesEveryContainerOfThePart) {
  store_mesh(1);
  plant_object({{1, true}});
  uint8_t picture[16], particle[16];
  signature_of(picture, 0x61);
  signature_of(particle, 0x62);
  {
    stored_object o = read_object();
    server_transaction t;
    const std::vector<uint8_t> bytes(64, 1);
    store_container(1, picture, 0, 64, bytes.data());
    store_container(10, particle, 0, 64, bytes.data());
    // Each container gets the one reference that the part will stand for, so a correct release
    // brings the count to exactly 0.
    update_server_container_references(1, picture, true);
    update_server_container_references(10, particle, true);
    std::memcpy(o.parts.data() + part_texture_signature, picture, 16);
    std::memcpy(o.parts.data() + part_particle_signature, particle, 16);
    ASSERT_EQ(write_object_and_meshes(o.parts.data(), o.record.data()), 0);
  }
  ASSERT_EQ(send(user, set_mesh_job(3, 0, 0)), 0);
  EXPECT_EQ(references_of(0, mesh_signature(1)), 0u);
  EXPECT_EQ(head_of(1, picture).count, 0u);
  EXPECT_EQ(head_of(10, particle).count, 0u);
  EXPECT_TRUE(particle_rows().empty());
  const stored_object o = read_object();
  EXPECT_EQ(o.count(), 0);
  // The slot of the deleted part must be zeroed as a whole, so that no old signature or stamp
  // turns up in a part inserted there later.
  EXPECT_EQ(std::vector<uint8_t>(o.part(0), o.part(0) + object_part_size),
            std::vector<uint8_t>(object_part_size, 0));
  // An object without parts or items still weighs 1.
  EXPECT_EQ(get_u16le(o.record.data() + object_weight), 1);
}

// The weight is the larger of two sums, the parts and the items, held between 1 and 65535. Parts
// of 3 and 4 beat items of 5 and give 7, while items of 300 and 200 beat a part of 3 and give 500.
TEST_F(ObjectMeshesTest, WeightsComeFromTheStoredMeshesAndItems) {
  struct weight_case {
    const char* name;
    std::vector<uint8_t> meshes;  // per part; 0 none
    std::vector<uint16_t> items;
    uint16_t weight;
  };
  // The number of groups decides the weight of a mesh, so meshes 1 to 4 weigh 1, 3, 4 and 5000,
  // whatever the header says.
  store_mesh(1, 1, 50000);  // one group; its header claims 50000
  store_mesh(2, 3);
  store_mesh(3, 4);
  store_mesh(4, 5000);
  const std::vector<weight_case> cases = {
      {"nothing weighs 1", {}, {}, 1},
      {"a part without a mesh weighs 1", {0}, {0, 0}, 1},
      {"the uploader's header is not believed", {1}, {}, 1},
      {"a mesh that is not stored weighs 1", {9}, {}, 1},
      {"parts add up and beat the items", {2, 3}, {5}, 7},
      {"items add up and beat the parts", {2}, {300, 200}, 500},
      {"a mesh named twice counts twice", {2, 2, 2}, {}, 9},
      {"70,000 units stay at 65535", std::vector<uint8_t>(14, 4), {}, 65535},
      {"items past 65535 stay at 65535", {}, {65535, 65535}, 65535},
  };
  for (const weight_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> parts(object_parts_size, 0);
    // Parts with mesh 0 keep an all-zero signature. The object itself is never stored: the
    // function gets its parts and record directly and finds the items in the table by the object's
    // id.
    for (size_t n = 0; n < c.meshes.size(); ++n)
      if (c.meshes[n])
        std::memcpy(parts.data() + n * object_part_size + part_mesh_signature,
                    mesh_signature(c.meshes[n]).data(), 16);
    std::vector<uint8_t> record = object_record(area, 5, id, true, uint8_t(c.meshes.size()));
    server_transaction t;
    for (uint32_t i = 0; i < c.items.size(); ++i) put_item(i, c.items[i]);
    EXPECT_EQ(compute_object_weight(parts.data(), record.data()), c.weight);
    // Takes back the items of this case, so that the next one can plant its own under the same
    // numbers and names.
    t.cancel_at_exit();
  }
}

// Fourteen meshes of 5000 units make 70,000, which is held at 65535. That is still above the
// 61,000 units the land allows, so the cap cannot let the insert through.
TEST_F(ObjectMeshesTest, SeventyThousandUnitsAreRefusedByTheQuota) {
  store_mesh(4, 5000);
  // The planted record states a weight of 13, one per part, and the area below is charged the same
  // 13. The real weight comes up only when the insert has it computed from the stored meshes.
  plant_object(std::vector<planted_part>(13, planted_part{4, false}));
  put_area(10, 20, 1, 0, 13, 60000);  // land with room for 61,000 units
  uint8_t quota[456];
  ASSERT_TRUE(area_row(10, 20, quota));
  const stored_object before = read_object();

  ASSERT_EQ(send(user, set_mesh_job(1, 13, 4)), 0);  // 14 x 5000 = 70,000

  EXPECT_EQ(error_codes(), std::vector<uint32_t>{1});
  EXPECT_TRUE(event_types().empty());
  EXPECT_EQ(read_object().record, before.record);
  uint8_t after[456];
  ASSERT_TRUE(area_row(10, 20, after));
  // The whole quota row is compared, so a charge made before the refusal and not taken back would
  // show.
  EXPECT_EQ(std::memcmp(quota, after, sizeof quota), 0);
  // The thirteen planted references and no more: a refused insert must not keep one on the mesh it
  // named.
  EXPECT_EQ(references_of(0, mesh_signature(4)), 13u);
}

// An empty trace text is found in any trace, so cases with "" make no claim about what is traced.
struct refusal_case {
  const char* name;
  uint32_t session;
  std::vector<uint8_t> job;
  int32_t result;
  std::vector<uint32_t> codes;
  const char* trace;  // a line the trace must hold, or ""
};

// Session 3 has the right and listens to the area, 5 listens without the right, and 6 has the
// right without listening. This lets each case fail for one reason only.
TEST_F(ObjectMeshesTest, RefusalsChangeNothing) {
  store_mesh(1);
  store_mesh(2);
  {
    // Mesh 3 is stored but damaged: its polygon count is wrong.
    mesh_blob_fixture f;
    // The group really has two triangles, so the 7 written into the header below contradicts the
    // data.
    f.groups = {triangle_group(2)};
    std::vector<uint8_t> blob = f.build();
    put_u32le(blob.data() + mesh_header::polygon_count, 7);
    server_transaction t;
    store_container(0, mesh_signature(3).data(), 0, uint32_t(blob.size()), blob.data());
  }
  log_in(5, stranger);
  put_listener(5, area);
  log_in(6, owner);  // the owner, not listening
  // The object has two parts, so a replacement at 2 is already past the end, while an insert is
  // refused only from 3 on, since one at 2 would append. Set requests answer a bad part number
  // with code 6; position and option requests just trace it. Only an unknown operation or a
  // session that is gone returns -1.
  const std::vector<refusal_case> cases = {
      {"a mesh the server does not store", user, set_mesh_job(1, 0, 9), 0, {6}, ""},
      {"a damaged mesh", user, set_mesh_job(2, 0, 3), 0, {6}, ""},
      {"an unknown operation drops the session", user, set_mesh_job(4, 0, 1), -1, {},
       "error: treat_request_set_object_mesh() : client sent bad oper 4\r\n"},
      {"a part number past the count", user, set_mesh_job(2, 2, 1), 0, {6},
       "error: treat_request_set_object_mesh() : bad mesh_nr 2\r\n"},
      {"an insert past the count", user, set_mesh_job(1, 3, 1), 0, {6},
       "error: treat_request_set_object_mesh() : bad mesh_nr 3\r\n"},
      {"a position past the count", user, position_job(2, 9), 0, {},
       "error: treat_request_update_object_mesh_position() : bad mesh_nr 2\r\n"},
      {"options past the count", user, option_job(7, 9), 0, {},
       "error: treat_request_update_object_mesh_option() : bad mesh_nr 7\r\n"},
      {"no such object", user, set_mesh_job(2, 0, 1, 78), 0, {4},
       "warning: treat_request_set_object_mesh() : object 78 was not found\r\n"},
      {"a deleted object", user, position_job(0, 9, 79), 0, {5},
       "warning: treat_request_update_object_mesh_position() : object 79 was deleted\r\n"},
      {"a user without the right", 5, set_mesh_job(2, 0, 1), 0, {2}, ""},
      {"a set from outside the area", 6, set_mesh_job(2, 0, 1), 0, {3}, ""},
      {"a position from outside the area", 6, position_job(0, 9), 0, {}, ""},
      {"options from outside the area", 6, option_job(0, 9), 0, {}, ""},
      {"a session that is gone", 40, set_mesh_job(2, 0, 1), -1, {}, ""},
  };
  plant_object(numbered_parts(2));
  // Object 79 is planted as deleted, which gives code 5; object 78 is not planted at all, which
  // gives code 4.
  put_object(object_record(area, 6, 79, false));
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    io.sent.clear();
    trace_capture trace;
    const stored_object before = read_object();
    EXPECT_EQ(send(c.session, c.job), c.result);
    EXPECT_EQ(error_codes(), c.codes);
    EXPECT_TRUE(event_types().empty());
    EXPECT_EQ(read_object().record, before.record);
    EXPECT_EQ(read_object().parts, before.parts);
    EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
  }
  // No refused set may leave its reference behind, so mesh 1 still has just the one from the
  // planted part.
  EXPECT_EQ(references_of(0, mesh_signature(1)), 1u);
  EXPECT_EQ(io.batch_depth, 0);
}

// A move row of the object: kind, due time, and the flag word of every part.
void put_move(uint32_t kind, int64_t due, uint16_t part_flags) {
  std::vector<uint8_t> row(object_move_row_size, 0);
  put_i64le(row.data() + object_move_due, due);
  put_u32le(row.data() + object_move_object, ObjectMeshesTest::id);
  put_u32le(row.data() + object_move_kind, kind);
  // The word at index 0 is left zero; the flags start at index 1 and fill one word for each
  // possible part.
  for (uint32_t w = 1; w <= object_part_limit; ++w)
    put_u16le(row.data() + object_move_property_masks + 2 * w, part_flags);
  ASSERT_EQ(db_insert(server_tables[table_object_move], row.data(), row.size()), 0);
}
std::vector<uint8_t> move_entry(int64_t due, uint32_t part) {
  std::vector<uint8_t> row(object_move_row_size, 0);
  // Due time and object id are enough to find the row, as the moves planted here all have
  // different due times. The kind is not filled in for the search.
  put_i64le(row.data() + object_move_due, due);
  put_u32le(row.data() + object_move_object, ObjectMeshesTest::id);
  EXPECT_TRUE(find_row(server_tables[table_object_move], row.data(), row.size(), search_equal, "id"));
  const uint8_t* entry = row.data() + object_move_parts + part * object_move_part_size;
  return std::vector<uint8_t>(entry, entry + object_move_part_size);
}

// While a move is stored, a user's change is taken field by field: fields the latest move leaves
// to the user are stored in the part and copied into some of the move's rows, and the others keep
// their old values.
TEST_F(ObjectMeshesTest, MovesKeepTheFieldsTheyAnimate) {
  store_mesh(1);
  store_mesh(2);
  plant_object(numbered_parts(2));
  // The latest move leaves the position (bit 0) and option bytes 0 and
  // 12..14 (bits 8 and 3) to the user; rotation and the rest are the move's.
  constexpr uint16_t flags = (1u << 0) | (1u << 8) | (1u << 3);
  // Only the row due last has flags. The position is accepted although the first two rows have
  // none, so the latest row decides.
  put_move(1, 100, 0);
  put_move(2, 200, 0);
  put_move(3, 300, flags);
  const stored_object before = read_object();

  // The job sets all 14 bytes to 9, but only the first 6, the position, may be stored; the 8 bytes
  // of rotation stay as planted.
  ASSERT_EQ(send(user, position_job(1, 9)), 0);
  ASSERT_EQ(send(user, option_job(1, 8)), 0);

  const stored_object o = read_object();
  const uint8_t* part = o.part(1);
  const uint8_t* old = before.part(1);
  EXPECT_EQ(std::vector<uint8_t>(part + part_position, part + part_position + 6),
            std::vector<uint8_t>(6, 9));
  EXPECT_EQ(std::memcmp(part + part_position + 6, old + part_position + 6, 8), 0);
  // Starts from the old options and sets only the bytes expected to change: 0, 4 to 10 and 12 to
  // 14. Bytes 1 to 3, 11 and 15 to 31 must keep their values although the job sent 8 for them too.
  std::vector<uint8_t> options(old + part_options, old + part_options + 32);
  options[0] = 8;
  for (uint32_t b = 4; b <= 10; ++b) options[b] = 8;  // never tied
  for (uint32_t b = 12; b <= 14; ++b) options[b] = 8;
  EXPECT_EQ(std::vector<uint8_t>(part + part_options, part + part_options + 32), options);
  // The placement and end rows follow the user's fields; the step row not.
  for (int64_t due : {200, 300}) {
    const std::vector<uint8_t> entry = move_entry(due, 1);
    // Option bytes 4 to 10 are missing here on purpose: they are stored in the part, but no move
    // row takes them over.
    std::vector<uint8_t> expected(object_move_part_size, 0);
    std::memset(expected.data(), 9, 6);
    expected[object_move_part_options] = 8;
    std::memset(expected.data() + object_move_part_options + 12, 8, 3);
    EXPECT_EQ(entry, expected) << due;
  }
  EXPECT_EQ(move_entry(100, 1), std::vector<uint8_t>(object_move_part_size, 0));
  EXPECT_EQ(event_types(), (std::vector<uint32_t>{position_event, EVENT_TYPE_UPDATE_MESH_OPTION}));
  // A rotation alone is the move's: nothing changes, nothing is sent.
  io.sent.clear();
  // The position bytes are the 9s already stored, and bytes 15 to 22 hold a new rotation. With the
  // rotation dropped, nothing differs from the stored part, so no event goes out.
  std::vector<uint8_t> turn = position_job(1, 9);
  std::memset(turn.data() + 15, 3, 8);
  ASSERT_EQ(send(user, turn), 0);
  EXPECT_TRUE(io.sent.empty());
}

// A position request concerns one part, so its event has that part's 14 bytes and not the whole
// object, and the stamps of the other parts stay as they were.
TEST_F(ObjectMeshesTest, PositionAndOptionEventsCarryOnlyThePartChanged) {
  for (uint8_t n = 1; n <= 3; ++n) store_mesh(n);
  plant_object(numbered_parts(3));
  ASSERT_EQ(send(user, position_job(2, 9)), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  // Filled with 9 first, then the head is written over it: type at 0, area at 4, object number at
  // 6 and part number at 8. Bytes 9 to 22 are left as the position and rotation that were sent.
  std::vector<uint8_t> expected(6 + 17, 9);
  put_u32le(expected.data(), position_event);
  expected[4] = 10, expected[5] = 20;
  put_u16le(expected.data() + 6, 5);
  expected[8] = 2;
  EXPECT_EQ(io.sent[0].job, expected);
  const stored_object o = read_object();
  // Part 2 was planted with stamp 1002 and part 1 with 1001, so only the first of these may have
  // grown.
  EXPECT_GT(get_i64le(o.part(2) + part_position_stamp), 1002);
  EXPECT_EQ(get_i64le(o.part(1) + part_position_stamp), 1001);
  EXPECT_NE(session_of(user).u32(session_activity_mask) & (1u << 26), 0u);
}

}  // namespace
}  // namespace tavrin::test
