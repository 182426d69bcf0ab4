// The loaded-area mesh index: entries built from stored objects and meshes
// (boxes, neighbour back-references, shared geometry and its byte total),
// the expiry of a slot left unused, and a stored mesh that fails the check.
#include "server/world/area_mesh_index.h"

#include <gtest/gtest.h>

#include "server/world/area_object_index.h"
#include "server/world/object_pages.h"
#include "tests/server/core/trace_capture.h"
#include "tests/server/world/world_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

// One quad over four points given in point units, in a group with `flags`.
fixture_group quad_group(uint32_t first_point, uint8_t flags) {
  fixture_group g;
  g.flags = flags;
  // The polygon stores point indexes and not coordinates, so the caller has to append the four
  // points at exactly first_point.
  g.polygons = {fixture_polygon{{{first_point, first_point + 1, first_point + 2, first_point + 3}}}};
  return g;
}

using corners4 = std::vector<std::array<int32_t, 3>>;

// A flat square from (x0, y, z0) to (x1, y, z1) in point units.
corners4 floor_square(int32_t x0, int32_t x1, int32_t z0, int32_t z1, int32_t y = 0) {
  // The corners run round the edge, so neighbours in the list share a side and the quad divides
  // into two triangles. 100 point units are one millimetre.
  return {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
}

// Builds one mesh with a group per quad. Each group is given the point count before its own points
// are added, so the first quad uses points 0 to 3 and the second 4 to 7. The count must stay equal
// to the number of coordinates.
std::vector<uint8_t> mesh_of(const std::vector<std::pair<corners4, uint8_t>>& quads) {
  mesh_blob_fixture f;
  f.points = 0;
  for (const auto& [corners, flags] : quads) {
    f.groups.push_back(quad_group(f.points, flags));
    f.coordinates.insert(f.coordinates.end(), corners.begin(), corners.end());
    f.points += 4;
  }
  return f.build();
}

// Each test stores meshes and objects first and then loads the area, because loading reads what is
// stored. The loaded-area tables are created anew before and after each test, so slots and shared
// geometries do not carry over.
class AreaMeshIndex : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    create_loaded_area_tables();
  }
  void TearDown() override {
    create_loaded_area_tables();
    WorldDatabaseTest::TearDown();
  }

  // The signature is made from one byte and not from the content, so parts name a mesh by the same
  // byte, and a blob that fails the check can be stored like any other.
  static void store_mesh(uint8_t first, const std::vector<uint8_t>& blob) {
    uint8_t sig[16];
    signature_of(sig, first);
    server_transaction transaction;
    store_container(mesh_container_kind, sig, 0, uint32_t(blob.size()), blob.data());
  }

  // An object whose parts all show mesh `mesh` with option byte 11 = flag.
  static std::vector<uint8_t> put_object_with_parts(uint16_t area, uint16_t nr, uint32_t id,
                                                    uint8_t part_count, uint8_t mesh, uint8_t flag,
                                                    const uint16_t position[3], int8_t height = 0) {
    std::vector<uint8_t> record = object_record(area, nr, id, true, part_count);
    // The three 16-bit values lie next to each other in the record, in the order x, height, y.
    for (int i = 0; i < 3; ++i) put_u16le(record.data() + object_x_mm + 2 * i, position[i]);
    record[object_z_level] = uint8_t(height);
    std::vector<uint8_t> parts(object_parts_size, 0);
    for (uint8_t p = 0; p < part_count; ++p) {
      uint8_t* part = parts.data() + p * object_part_size;
      signature_of(part + part_mesh_signature, mesh);
      part[part_options + 11] = flag;
    }
    server_transaction transaction;
    EXPECT_EQ(write_meshes(parts.data(), record.data()), 0);
    // The row is put after the meshes are written, so any change that write makes to the record is
    // stored with it.
    put_object(record);
    return record;
  }

  static void delete_object_rows(uint32_t id) {
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    server_transaction transaction;
    // The search returns the first row at or after the key and overwrites the buffer with it.
    // Comparing the id ends the loop when the search runs on to another object's rows.
    while (find_row(server_tables[table_object4], row.data(), row.size(), search_greater_or_equal, "id") &&
           get_u32le(row.data() + object_row_id) == id)
      delete_row(server_tables[table_object4], row.data(), row.size(), "id");
  }

  // Returns the slot of the area. `now` is the tick from which the time without use is counted.
  static int32_t load(uint16_t area, uint32_t now = 1000) {
    server_transaction transaction;
    return load_area_into_mesh_index(area, now);
  }
};

// Boxes are in millimetres from the corner of the home area, which is 65536 wide. Values below 0
// or above 65535 therefore reach into a neighbour.
struct index_case {
  const char* name;
  std::vector<std::pair<corners4, uint8_t>> quads;  // the mesh: quads and their group flags
  uint8_t parts;
  uint8_t option_11;
  uint16_t position[3];  // x, height, y millimetres
  int8_t height;
  size_t triangles;  // of the shared geometry; 0: none
  bool empty_box;
  int32_t box_min[3], box_max[3];
  std::vector<uint16_t> neighbours;  // areas whose overlap list names the object
};

TEST_F(AreaMeshIndex, EntriesBoxesAndNeighbours) {
  const uint16_t home = make_area(10, 10);
  // A box is the position plus the mesh points divided by 100. At x 65000, 100000 units end at
  // 66000, past 65535, so (11, 10) lists the object. Height level 2 adds 2 * 65536: 131072 + 10 +
  // 2 = 131084. The box one area wide is expected to end at 65535, the last millimetre at home, so
  // no neighbour lists it.
  const index_case cases[] = {
      {"box from (10, 10) into (11, 10)", {{floor_square(0, 100000, 0, 100000), 0}}, 1, 1,
       {65000, 500, 100}, 0, 2, false, {65000, 500, 100}, {66000, 500, 1100}, {make_area(11, 10)}},
      {"option byte 11 at 0: empty box, no neighbour", {{floor_square(0, 100000, 0, 100000), 0}}, 1, 0,
       {65000, 500, 100}, 0, 2, true, {}, {}, {}},
      {"two parts share one geometry", {{floor_square(-5000, 5000, 0, 10000), 0}}, 2, 1,
       {1000, 0, 1000}, 0, 2, false, {950, 0, 1000}, {1050, 0, 1100}, {}},
      {"a box exactly one area wide stays home", {{floor_square(-3276800, 3276800, 0, 100), 0}}, 1, 1,
       {32768, 0, 0}, 0, 2, false, {0, 0, 0}, {65535, 0, 1}, {}},
      {"the height byte lifts the box", {{floor_square(0, 100, 0, 100, 200), 0}}, 1, 1,
       {0, 10, 0}, 2, 2, false, {0, 131084, 0}, {1, 131084, 1}, {}},
      {"box below and behind the origin", {{floor_square(-100000, 0, -100000, 0), 0}}, 1, 1,
       {500, 0, 500}, 0, 2, false, {-500, 0, -500}, {500, 0, 500},
       {make_area(9, 9), make_area(9, 10), make_area(10, 9)}},
      {"a group with flag byte 1 gives no triangles", {{floor_square(0, 100, 0, 100), 1}}, 1, 1,
       {0, 0, 0}, 0, 0, true, {}, {}, {}},
      {"only the other groups' triangles count",
       {{floor_square(0, 100, 0, 100), 1}, {floor_square(0, 100000, 0, 100000), 2}}, 1, 1, {0, 0, 0}, 0,
       2, false, {0, 0, 0}, {1000, 0, 1000}, {}},
  };
  // Each case takes a new mesh byte and object id, since the meshes stored by earlier cases stay
  // in the database.
  uint8_t mesh = 1;
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.name);
    create_loaded_area_tables();
    store_mesh(mesh, mesh_of(c.quads));
    const uint32_t id = 500 + mesh;
    const std::vector<uint8_t> record =
        put_object_with_parts(home, 3, id, c.parts, mesh, c.option_11, c.position, c.height);
    const int32_t slot = load(home);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(find_loaded_area_slot(home), slot);
    const area_object_entry& entry = loaded_area(slot).objects.at(3);
    EXPECT_EQ(entry.object_id, id);
    ASSERT_EQ(entry.meshes.size(), c.parts);
    mesh_geometry_entry* geometry = entry.meshes[0].geometry;
    ASSERT_NE(geometry, nullptr);
    // Parts with the same signature point to one geometry entry, and its user count goes by parts,
    // not by objects: two parts of one object count as 2.
    for (const mesh_index_part& m : entry.meshes) EXPECT_EQ(m.geometry, geometry);
    EXPECT_EQ(geometry->user_count, c.parts);
    EXPECT_EQ(mesh_geometry_entry_count(), 1u);
    // An entry exists even when the mesh gives no triangles; its inner geometry may then be null,
    // which counts as no triangles and no bytes.
    EXPECT_EQ(geometry->geometry ? geometry->geometry->triangles.size() : 0, c.triangles);
    const uint64_t size = geometry->geometry ? ray_geometry_size(*geometry->geometry) : 0;
    EXPECT_EQ(mesh_geometry_total_bytes(), size);
    if (c.empty_box) {
      // An empty box has its minimum above its maximum on each axis, so it overlaps nothing.
      for (int axis = 0; axis < 3; ++axis) EXPECT_GT(entry.box_min[axis], entry.box_max[axis]);
    } else {
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(entry.box_min[axis], c.box_min[axis]) << "axis " << axis;
        EXPECT_EQ(entry.box_max[axis], c.box_max[axis]) << "axis " << axis;
      }
    }
    size_t listed = 0;
    // A back-reference packs the home area into the high half and the object number into the low
    // half: area (10, 10) and number 3 give 0x0A0A0003.
    for (uint16_t area : c.neighbours)
      EXPECT_EQ(overlap_list(area), std::vector<uint32_t>{uint32_t(home) << 16 | 3}) << area;
    // Counting over the home area and its eight neighbours shows that no area beyond the expected
    // ones lists the object, the home area included.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) listed += overlap_list(make_area(uint8_t(10 + dx), uint8_t(10 + dy))).size();
    EXPECT_EQ(listed, c.neighbours.size());

    // One part less keeps the shared geometry; the object gone frees it.
    if (c.parts > 1) {
      std::vector<uint8_t> fewer = record;
      fewer[object_mesh_part_count] = uint8_t(c.parts - 1);
      std::vector<uint8_t> parts(object_parts_size, 0);
      // Filling in the first part is enough because the case with several parts has two, which
      // leaves one.
      signature_of(parts.data() + part_mesh_signature, mesh);
      update_area_mesh_index(parts.data(), fewer.data());
      EXPECT_EQ(geometry->user_count, c.parts - 1u);
      EXPECT_EQ(mesh_geometry_total_bytes(), size);
    }
    // Removal clears the entry's id but keeps its place in the array, so the other numbers stay
    // valid. The last user is gone and the geometry is freed, so `geometry` must not be read from
    // here on.
    remove_object_from_area_index(3, record.data());
    EXPECT_EQ(loaded_area(slot).objects[3].object_id, 0u);
    EXPECT_EQ(mesh_geometry_entry_count(), 0u);
    EXPECT_EQ(mesh_geometry_total_bytes(), 0u);
    // The next case loads the same area again and uses the same object number, so the stored row
    // of this one has to go.
    delete_object_rows(id);
    ++mesh;
  }
}

TEST_F(AreaMeshIndex, ObjectCallsReachOnlyLoadedAreas) {
  const uint16_t home = make_area(4, 4), other = make_area(5, 4);
  store_mesh(1, mesh_of({{floor_square(0, 100, 0, 100), 0}}));
  const uint16_t at[3] = {100, 0, 100};
  const std::vector<uint8_t> first = put_object_with_parts(home, 0, 71, 1, 1, 1, at);
  const int32_t slot = load(home);
  // A later object of the loaded area grows the array past the highest
  // stored number; one of an area not loaded is not indexed.
  const std::vector<uint8_t> later = put_object_with_parts(home, 9, 72, 1, 1, 1, at);
  const std::vector<uint8_t> elsewhere = put_object_with_parts(other, 0, 73, 1, 1, 1, at);
  {
    server_transaction transaction;
    add_object_to_area_index(later.data());
    add_object_to_area_index(elsewhere.data());
  }
  // The array is indexed by object number, so adding number 9 to an area loaded with number 0
  // alone makes ten entries.
  EXPECT_EQ(loaded_area(slot).objects.size(), 10u);
  EXPECT_EQ(loaded_area(slot).objects[9].object_id, 72u);
  EXPECT_EQ(find_loaded_area_slot(other), -1);
  EXPECT_EQ(mesh_geometry_entry_count(), 1u);
  // The two users are the parts of objects 0 and 9. The object in the area that is not loaded
  // shows the same mesh but does not count, or this would be 3.
  EXPECT_EQ(loaded_area(slot).objects[0].meshes[0].geometry->user_count, 2u);
}

TEST_F(AreaMeshIndex, SlotUnusedForSevenDaysLosesItsEntries) {
  const uint16_t home = make_area(2, 3);
  store_mesh(1, mesh_of({{floor_square(0, 100, 0, 100), 0}}));
  const uint16_t at[3] = {100, 0, 100};
  put_object_with_parts(home, 0, 81, 1, 1, 1, at);
  // Adding seven days, 604800000 ms, passes 2^32 and gives 604795904, less than `used`. The age
  // comes out right only as an unsigned difference, not by comparing the two ticks.
  const uint32_t used = 0xFFFFF000;  // the tick wraps in between
  ASSERT_EQ(load(home, used), 0);
  ASSERT_GT(mesh_geometry_total_bytes(), 0u);

  expire_loaded_areas_step(used + loaded_area_lifetime_ms);  // 7 days exactly: kept, cursor on
  EXPECT_EQ(find_loaded_area_slot(home), 0);
  expire_loaded_areas_step(used + loaded_area_lifetime_ms);  // past the last slot: back to 0
  // Each step looks at one slot. The call before this one just brought the cursor back to 0, so
  // this is the one that sees slot 0 again, now one millisecond over the limit.
  expire_loaded_areas_step(used + loaded_area_lifetime_ms + 1);
  EXPECT_EQ(find_loaded_area_slot(home), -1);
  EXPECT_TRUE(loaded_area(0).objects.empty());
  EXPECT_EQ(mesh_geometry_total_bytes(), 0u);
  EXPECT_EQ(mesh_geometry_entry_count(), 0u);

  // Edits of the emptied area are not indexed; the next load fills it again.
  const std::vector<uint8_t> parts(object_parts_size, 0);
  // This record has no parts and is never stored. The load below reads the stored object with its
  // one part, so it finds one geometry again.
  const std::vector<uint8_t> record = object_record(home, 0, 81, true, 0);
  update_area_mesh_index(parts.data(), record.data());
  expire_loaded_areas_step(used + loaded_area_lifetime_ms + 2);  // the empty slot is passed
  ASSERT_EQ(load(home, 5), 0);
  EXPECT_EQ(loaded_area(0).objects.at(0).object_id, 81u);
  EXPECT_EQ(mesh_geometry_entry_count(), 1u);
}

TEST_F(AreaMeshIndex, StoredMeshFailingTheCheckGivesAPartWithoutGeometry) {
  const uint16_t home = make_area(7, 7);
  std::vector<uint8_t> broken = mesh_of({{floor_square(0, 100, 0, 100), 0}});
  broken.push_back(0);  // one byte past the last section
  store_mesh(1, broken);
  const uint16_t at[3] = {100, 0, 100};
  put_object_with_parts(home, 0, 91, 1, 1, 1, at);
  // The capture has to start before the load, because the mesh is checked and the error written
  // while the area loads.
  test::trace_capture trace;
  const int32_t slot = load(home);
  const area_object_entry& entry = loaded_area(slot).objects.at(0);
  ASSERT_EQ(entry.meshes.size(), 1u);
  ASSERT_NE(entry.meshes[0].geometry, nullptr);
  // The part keeps its geometry entry but without inner geometry, so one bad mesh does not stop
  // the load. The object gets an empty box and adds nothing to the byte total.
  EXPECT_EQ(entry.meshes[0].geometry->geometry, nullptr);
  EXPECT_GT(entry.box_min[0], entry.box_max[0]);
  EXPECT_EQ(mesh_geometry_total_bytes(), 0u);
  EXPECT_NE(trace.text().find("error: mesh index : mesh 010000 fails the mesh check"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
