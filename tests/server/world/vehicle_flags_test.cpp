/*
 * Covers the flag that makes an object a vehicle, the table that lists such objects, and the
 * control state a session holds over one. Objects and list rows are written separately, so a test
 * can let the two disagree; it then sets a flag or resets the list and compares the whole page 0
 * row, the list and the jobs sent. The fake clock is moved on before the change under test, so a
 * new stamp differs from the stored 3. The last test runs one session-end step on the control
 * table.
 */
#include "server/world/vehicle_flags.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/bytes.h"
#include "server/core/server_hooks.h"
#include "server/core/tables/layout_vehic.h"
#include "server/world/object_pages.h"
#include "server/world/vehicle_control.h"
#include "tests/support/session_end.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

constexpr uint16_t area = 0x0203;

class VehicleFlags : public WorldDatabaseTest {
 protected:
  static std::vector<uint8_t> put_vehicle(uint32_t id, uint16_t nr, bool exists, uint8_t vehicle,
                                          bool listed) {
    std::vector<uint8_t> record = object_record(area, nr, id, exists);
    record[object_vehicle] = vehicle;
    put_i64le(record.data() + object_vehicle_stamp, 3);
    put_object(record);
    if (listed) put_vehic(id);
    return record;
  }
  static void put_vehic(uint32_t id) {
    uint8_t row[vehic_row_size];
    put_u32le(row, id);
    ASSERT_EQ(db_insert(server_tables[table_vehic], row, sizeof row), 0);
  }
  // Walks the table in key order: the row found last serves as the key for the next, greater
  // search. The ids therefore come out ascending.
  static std::vector<uint32_t> listed() {
    std::vector<uint32_t> out;
    uint8_t row[vehic_row_size] = {};
    uint16_t mode = search_first;
    while (find_row(server_tables[table_vehic], row, sizeof row, mode, "PRIMARY")) {
      out.push_back(get_u32le(row));
      mode = search_greater;
    }
    return out;
  }
  static std::vector<uint8_t> page_0(uint32_t id) {
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id");
    return row;
  }
};

// A change has to touch the flag, its stamp and the list, and send one event; a missing object, a
// tombstone or an equal value has to touch none of them.
TEST_F(VehicleFlags, SetVehicleFlagByStoredStateAndValue) {
  struct flag_case {
    const char* what;
    bool stored, exists;
    uint8_t vehicle, value;
    bool changes;
  };
  const flag_case cases[] = {
      {"missing object", false, false, 0, 1, false},
      {"tombstone", true, false, 0, 1, false},
      {"same value", true, true, 1, 1, false},
      {"becomes a vehicle", true, true, 0, 1, true},
      {"another vehicle value", true, true, 1, 2, true},
      {"stops being a vehicle", true, true, 1, 0, true},
  };
  put_listener(2, area);
  uint32_t id = 10;
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ids rise from 11 to 16, so if the current object is listed, it is the last entry of
    // listed().
    ++id;
    std::vector<uint8_t> before(object_row_size, 0);
    if (c.stored) before = put_vehicle(id, uint16_t(id), c.exists, c.vehicle, c.vehicle != 0);
    io.sent.clear();
    test::fake_filetime += 1000;
    {
      server_transaction transaction;
      set_vehicle_flag(id, c.value);
    }
    std::vector<uint8_t> after = page_0(id);
    const bool is_listed = !listed().empty() && listed().back() == id;
    if (!c.changes) {
      if (c.stored) {
        EXPECT_EQ(after, before);
      }
      // Where nothing changes the list stays as it was prepared: the object with the same value 1
      // is still in it.
      EXPECT_EQ(is_listed, c.stored && c.vehicle != 0);
      EXPECT_TRUE(io.sent.empty());
      continue;
    }
    // Comparing the full row shows that nothing but the flag and its stamp was rewritten.
    std::vector<uint8_t> expected = before;
    expected[object_vehicle] = c.value;
    put_i64le(expected.data() + object_vehicle_stamp, int64_t(test::fake_filetime));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(is_listed, c.value != 0);
    // The listener gets the vehicle component alone.
    std::vector<uint8_t> event(9, 0);
    put_u32le(event.data(), EVENT_TYPE_VEHICLE_OBJECTS);
    // The area goes low byte first, 3 then 2. For "becomes a vehicle" the id is 14, so the bytes
    // after the type are 3, 2, 14, 0, 1.
    event[4] = 3;
    event[5] = 2;
    put_u16le(event.data() + 6, uint16_t(id));
    event[8] = c.value;
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].session, 2u);
    EXPECT_EQ(io.sent[0].channel, 6);
    EXPECT_EQ(io.sent[0].job, event);
  }
}

// Object 1 is the one to be cleared. The others each miss a condition: 2 is listed without the
// flag, 3 is a tombstone, 4 has the flag but no list row, and 5 is a list row without an object.
TEST_F(VehicleFlags, ResetVehiclesEmptiesTheListAndClearsOnlyListedLiveVehicles) {
  std::vector<uint8_t> vehicle = put_vehicle(1, 1, true, 1, true);
  std::vector<uint8_t> ordinary = put_vehicle(2, 2, true, 0, true);
  std::vector<uint8_t> tombstone = put_vehicle(3, 3, false, 1, true);
  std::vector<uint8_t> unlisted = put_vehicle(4, 4, true, 1, false);
  put_vehic(5);  // no object at all
  {
    // A vehicle with mesh pages keeps them.
    server_transaction transaction;
    std::vector<uint8_t> parts(object_parts_size, 0x5C);
    vehicle[object_mesh_part_count] = 4;
    ASSERT_EQ(write_object_and_meshes(parts.data(), vehicle.data()), 0);
  }
  test::fake_filetime += 1000;
  reset_vehicles();
  EXPECT_TRUE(listed().empty());
  std::vector<uint8_t> expected = vehicle;
  expected[object_vehicle] = 0;
  put_i64le(expected.data() + object_vehicle_stamp, int64_t(test::fake_filetime));
  EXPECT_EQ(page_0(1), expected);
  // Page 1 is still there after the reset, so clearing the flag rewrote page 0 without dropping
  // the mesh.
  EXPECT_EQ(object_pages_of(1), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(page_0(2), ordinary);
  EXPECT_EQ(page_0(3), tombstone);
  EXPECT_EQ(page_0(4), unlisted);
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(VehicleFlags, TheEndOfAConnectionReleasesTheSlotsVehicleControl) {
  vehicle_control_of(7) = vehicle_control{true, 42, 0x0203, true};
  vehicle_control_of(8) = vehicle_control{true, 43, 0x0203, false};
  test::run_session_end_step(core_hooks().on_session_released, "release_world_session", 7);
  EXPECT_FALSE(vehicle_control_of(7).control_granted);
  EXPECT_EQ(vehicle_control_of(7).vehicle_id, 0u);
  EXPECT_EQ(vehicle_control_of(7).vehicle_area, 0);
  EXPECT_FALSE(vehicle_control_of(7).driving);
  EXPECT_EQ(vehicle_control_of(8).vehicle_id, 43u);
  // Slot 8 was not touched by the step for session 7, so it is released by hand to leave no
  // control state for later tests.
  release_vehicle_control(8);
}

}  // namespace
}  // namespace tavrin
