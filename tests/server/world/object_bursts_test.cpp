// Area listeners, the small object events and the burst of one object,
// compared with events built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/core/tables/layout_oash.h"
#include "server/world/area_listeners.h"
#include "server/world/object_bursts.h"
#include "server/world/object_pages.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// An area event written field by field.
struct golden {
  bytes b;
  // The head of an area event takes six bytes: the type in bytes 0 to 3, then area x and area y.
  // Whatever the chained calls add goes behind it, so the order of the calls is the order on the
  // wire.
  golden(uint32_t type, uint8_t x, uint8_t y) : b(6) {
    put_u32le(b.data(), type);
    b[4] = x;
    b[5] = y;
  }
  golden& u8(uint8_t v) { return b.push_back(v), *this; }
  // Low byte first, built up from u8: nr 0x0105 goes out as 05 01, and u32(0x01020304) as 04 03 02
  // 01.
  golden& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  golden& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  golden& raw(const uint8_t* p, size_t n) { return b.insert(b.end(), p, p + n), *this; }
  golden& zeros(size_t n) { return b.resize(b.size() + n, 0), *this; }
};

constexpr uint8_t ax = 12, ay = 34;
// x sits in the low byte and y in the high byte, so 12 and 34 give 0x220C. The two differ so that
// swapped coordinates show up.
constexpr uint16_t area = ax | (ay << 8);
constexpr uint16_t nr = 0x0105;
constexpr uint32_t id = 777;

void put_stamp(uint8_t* at, int64_t stamp) { put_i64le(at, stamp); }

class ObjectBurstTest : public WorldDatabaseTest {
 protected:
  // An object with four mesh parts (pages 0 and 1), an animation row of
  // three used slots and the stamps named below.
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    record = object_record(area, nr, id, true, 4);
    uint8_t* r = record.data();
    put_u16le(r + object_x_mm, 1111);
    put_u16le(r + object_z_mm, 2222);
    put_u16le(r + object_y_mm, 3333);
    for (int i = 0; i < 8; ++i) r[object_rotation + i] = uint8_t(0x40 + i);
    r[object_z_level] = 0xFE;
    r[object_vehicle] = 1;
    r[object_has_animations] = 1;
    std::memset(r + object_sound_signature, 0x5A, 16);
    put_u32le(r + object_sound_settings, 0x01020304);
    // The stamps form a ladder from 100000 to 400000. The burst test picks its since values
    // between the rungs, so a change here moves components in or out of its expected lists.
    put_stamp(r + object_fixed_stamp, 100000);
    put_stamp(r + object_mesh_parts_stamp, 100000);
    put_stamp(r + object_position_stamp, 200000);
    put_stamp(r + object_animations_stamp, 300000);
    put_stamp(r + object_sound_stamp, 400000);
    // A pattern without equal neighbours makes a copy from a wrong offset visible.
    for (uint32_t i = 0; i < parts.size(); ++i) parts[i] = uint8_t(i * 13 + 1);
    // The pattern has also filled the five stamp fields of each part. They are cleared before the
    // chosen ones are set; otherwise leftover pattern bytes would count as stamps and bring extra
    // mesh events.
    for (uint32_t k = 0; k < object_part_limit; ++k) {
      uint8_t* p = parts.data() + k * object_part_size;
      for (uint32_t stamp_at : {0u, 40u, 64u, 104u, 128u}) put_stamp(p + stamp_at, 0);
    }
    put_stamp(parts.data() + 0, 100000);    // part 0 position
    put_stamp(parts.data() + 64, 100000);   // part 0 options
    put_stamp(parts.data() + 104, 100000);  // part 0 mesh
    put_stamp(parts.data() + 2 * object_part_size + 128, 250000);  // part 2 texture
    put_stamp(parts.data() + 3 * object_part_size + 40, 350000);   // part 3 particle

    std::memset(animation.data(), 0, animation.size());
    put_u32le(animation.data() + oash_object_id, id);
    std::memset(animation.data() + oash_animation_head, 0x77, 32);
    // Slot 0: one-shot of 1 ms from 100000 (over at 110000); slot 1:
    // repeating; slot 2: one-shot of 1 ms from 500000; slot 3 unused.
    uint8_t* slots = animation.data() + oash_animation_slots;
    // The fill comes first and the named fields overwrite it. A stamp counts 10000 per
    // millisecond, so a duration of 1 from 100000 ends at 110000.
    for (uint32_t s = 0; s < 3; ++s) {
      uint8_t* slot = slots + s * oash_slot_size;
      std::memset(slot, 0x30 + s, oash_slot_size);
      slot[oash_slot_in_use] = 1;
      slot[oash_slot_repeating] = s == 1 ? 1 : 0;
      put_u32le(slot + oash_slot_duration_ms, 1);
      put_stamp(slot + oash_slot_start_stamp, s == 2 ? 500000 : 100000);
    }
    server_transaction t;
    put_object(record);
    ASSERT_EQ(write_meshes(parts.data(), record.data()), 0);
    ASSERT_EQ(db_insert(server_tables[table_oash], animation.data(), animation.size()), 0);
  }

  // Points into the local copy of the parts, not into the database, so the expected bytes do not
  // depend on the code being tested.
  const uint8_t* part(uint32_t k, uint32_t offset) const {
    return parts.data() + k * object_part_size + offset;
  }
  // Coordinates go out in the order x, z, y, which is why 2222 comes before 3333. The static move
  // has the same fields without the object id.
  golden fixed_part() const {
    const uint8_t* r = record.data();
    return golden(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, ax, ay)
        .u16(nr).u32(id).u16(1111).u16(2222).u16(3333).raw(r + object_rotation, 8).u8(0xFE);
  }
  golden static_move() const {
    return golden(EVENT_TYPE_MOVE_OBJECTS_STATIC, ax, ay)
        .u16(nr).u16(1111).u16(2222).u16(3333).raw(record.data() + object_rotation, 8).u8(0xFE);
  }
  // After the 32 head bytes come four slots of 32 bytes. A finished one-shot keeps its place as
  // zeros, so the later slots do not shift and the event keeps its size.
  golden animations(bool first_slot_over) const {
    const uint8_t* a = animation.data();
    golden g(EVENT_TYPE_OBJECT_ANIMATIONS, ax, ay);
    g.u16(nr).raw(a + oash_animation_head, 32);
    if (first_slot_over)
      g.zeros(32);
    else
      g.raw(a + oash_animation_slots, 32);
    return g.raw(a + oash_animation_slots + 32, 96);
  }
  // The 16 signature bytes start 8 bytes after their stamp: 128 and 136 for the texture, 40 and 48
  // for the particle.
  golden texture_of_part_2() const {
    return golden(EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, ax, ay).u16(nr).u8(2).raw(part(2, 136), 16);
  }
  golden particle_of_part_3() const {
    return golden(EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, ax, ay).u16(nr).u8(3).raw(part(3, 48), 16);
  }
  golden sounds() const {
    return golden(EVENT_TYPE_OBJECT_SOUNDS, ax, ay)
        .u16(nr).raw(record.data() + object_sound_signature, 16).u32(0x01020304);
  }

  // SetUp stores these three buffers and the helpers above cut the expected events out of them.
  // Changing one in a test does not change the stored rows.
  bytes record;
  bytes parts = bytes(object_parts_size);
  bytes animation = bytes(oash_row_size);
};

TEST_F(ObjectBurstTest, ListenersAreFoundPerAreaAndSession) {
  // Differs from the first area in y alone, so a lookup that compared only x would find session 5
  // there.
  const uint16_t other_y = ax | ((ay + 1) << 8);
  // Inserted as 7 then 3, but the jobs are expected for 3 first: delivery follows the session
  // number, not the order of insertion.
  put_listener(7, area);
  put_listener(3, area);
  put_listener(5, other_y);
  EXPECT_TRUE(find_area_listener(3, area));
  EXPECT_TRUE(find_area_listener(7, area));
  EXPECT_FALSE(find_area_listener(5, area));
  EXPECT_FALSE(find_area_listener(3, other_y));

  const uint8_t job[5] = {1, 2, 3, 4, 5};
  send_to_area_listeners(6, area, sizeof job, job);
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent[0].session, 3u);
  EXPECT_EQ(io.sent[1].session, 7u);
  for (const sent_job& s : io.sent) {
    EXPECT_EQ(s.channel, 6);
    EXPECT_EQ(s.job, bytes(job, job + 5));
  }
}

TEST_F(ObjectBurstTest, BurstSendsTheComponentsNewerThanSince) {
  // The burst at since 0 has one position, option and mesh event, all for part 0, because the
  // other parts have zero in those stamps and zero is not newer than 0.
  golden all_positions = golden(EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, ax, ay).u16(nr).u8(0).raw(part(0, 8), 14);
  golden all_options = golden(EVENT_TYPE_UPDATE_MESH_OPTION, ax, ay).u16(nr).u8(0).raw(part(0, 72), 32);
  golden all_meshes = golden(EVENT_TYPE_UPDATE_MESH_SIGNATURE, ax, ay).u16(nr).u8(0).raw(part(0, 112), 16);
  golden mesh_count = golden(EVENT_TYPE_CREATE_MESH_PARTS, ax, ay).u16(nr).u8(4);
  // At 150000 the stamps of 100000 drop out, and the position stamp of 200000 brings a static move
  // in place of the fixed part. Slot 0 ended at 110000 and is zeroed, while slot 1 started at the
  // same time but repeats and stays. At 400000 the sound stamp equals since, which is not newer,
  // so nothing is left.
  struct step {
    int64_t since;
    std::vector<bytes> events;
  } steps[] = {
      {0,
       {fixed_part().b, animations(false).b, mesh_count.b, all_positions.b, all_options.b,
        texture_of_part_2().b, all_meshes.b, particle_of_part_3().b, sounds().b}},
      {150000,
       {static_move().b, animations(true).b, texture_of_part_2().b, particle_of_part_3().b,
        sounds().b}},
      {320000, {particle_of_part_3().b, sounds().b}},
      {400000, {}},
  };
  // The burst is given just the record; mesh parts and animations have to come from the rows SetUp
  // stored.
  server_transaction t;
  for (const step& s : steps) {
    SCOPED_TRACE(s.since);
    EXPECT_EQ(build_object_burst(record.data(), s.since), s.events);
  }
  // Each event goes to every listener, event after event.
  put_listener(9, area);
  put_listener(4, area);
  // Since 320000 leaves two events, and two listeners make four jobs: the particle to 4 and 9,
  // then the sounds to 4 and 9.
  send_area_objects(6, record.data(), 320000);
  ASSERT_EQ(io.sent.size(), 4u);
  const uint32_t sessions[] = {4, 9, 4, 9};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(io.sent[i].session, sessions[i]);
    EXPECT_EQ(io.sent[i].job, i < 2 ? particle_of_part_3().b : sounds().b);
  }
}

TEST_F(ObjectBurstTest, TombstoneAndNewObjectWithoutParts) {
  server_transaction t;
  bytes tomb = object_record(area, 9, 900, false);
  // The stamp is newer than 0, so it is the missing exists flag that keeps the burst empty.
  put_stamp(tomb.data() + object_fixed_stamp, 5);
  EXPECT_TRUE(build_object_burst(tomb.data(), 0).empty());

  bytes plain = object_record(area, 9, 900);
  put_stamp(plain.data() + object_fixed_stamp, 5);
  // Both stamps are newer than 0, yet one event is expected: the fixed part already carries the
  // position, so no static move follows it.
  put_stamp(plain.data() + object_position_stamp, 5);
  auto events = build_object_burst(plain.data(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], golden(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, ax, ay)
                           .u16(9).u32(900).zeros(6 + 8 + 1).b);
  send_area_objects(6, plain.data(), 0);  // no listener: nothing leaves
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(ObjectBurstTest, AttributesAndEditEvents) {
  // Changed in the local record but not stored, so the events below must take the block from the
  // record they are given.
  std::memset(record.data() + object_attribute_block, 0x3C, object_attribute_block_size);
  put_listener(2, area);
  put_listener(8, area);
  server_transaction t;
  send_update_object_attributes(record.data(), 6);
  // Session 5 is not a listener of the area; it is reached because it is named. The call above
  // accounts for the first two jobs, to 2 and 8, and this one for the third.
  send_object_attributes_to_session(record.data(), 5, 6);
  send_edit_object(record.data(), 5, 6);
  bytes attributes = golden(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, ax, ay)
                         .u16(nr).raw(record.data() + object_attribute_block, 94).b;
  // The edit event is just the area head and the object number, 8 bytes; the attributes travel in
  // their own event.
  bytes edit = golden(EVENT_TYPE_EDIT_OBJECT, ax, ay).u16(nr).b;
  ASSERT_EQ(io.sent.size(), 4u);
  EXPECT_EQ(io.sent[0].session, 2u);
  EXPECT_EQ(io.sent[1].session, 8u);
  EXPECT_EQ(io.sent[2].session, 5u);
  EXPECT_EQ(io.sent[3].session, 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(io.sent[i].job, attributes);
  EXPECT_EQ(io.sent[3].job, edit);
}

}  // namespace
}  // namespace tavrin::test
