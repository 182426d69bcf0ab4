// The debug reports bound to the scene: the texture list names every level a
// part holds on its groups' textures with the texture's values, and the
// particle list the particle pass's emitters with their distance.
#include "app/resource_report_bindings.h"

#include <gtest/gtest.h>

#include <array>

#include "graphics/passes/particle_pass.h"
#include "graphics/passes/resource_reports.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {
namespace {

class ResourceReportBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_resource_reports_for_test();
    bind_resource_reports();
  }
  void TearDown() override {
    // The area table belongs to the process, and its parts point at meshes that live only inside a
    // test, so no area may be left for the next one.
    object_area_table& table = areas_in_view();
    while (table.used() > 0) table.remove(0);
    reset_resource_reports_for_test();
    // The emitters are dropped for the same reason: they were added with a definition that is
    // local to the test.
    particle_emitters() = particle_emitter_list{};
    clear_object_map();
  }
};

// The texture `colour` is used by both groups and is listed once for each, so one texture gives
// two entries that differ only in group and level held.
TEST_F(ResourceReportBindings, EveryHeldLevelOfAGroupTextureIsListedWithTheTexturesValues) {
  mesh_resource mesh;
  mesh.vertex_buffer = 7;
  mesh.groups.resize(2);
  texture_resource colour, bump;
  colour.level = 3;
  colour.pixel_count = 4096;
  colour.references = 2;
  colour.picture_flag_b = 1;
  bump.level = -1;
  mesh.groups[0].textures[0] = &colour;
  mesh.groups[1].textures[0] = &colour;
  mesh.groups[1].textures[1] = &bump;

  area_in_view& area = areas_in_view().add(3 + 256 * 4);
  area.slots.resize(3);
  object_slot& slot = area.slots[2];
  slot.object_id = 900;
  slot.parts.resize(2);
  slot.parts[1].mesh = &mesh;
  // The first index is the texture's place in the group and the second the group: texture 0 is
  // held on level 2 by group 0 and on level 1 by group 1.
  slot.parts[1].texture_levels[0] = {2, 1};
  slot.parts[1].texture_levels[1] = {-1, -1};  // held on no level: not listed
  slot.parts[0].texture_levels[0] = {5};       // no mesh: not listed

  request_resource_report(report_textures);
  // The request only marks the report as wanted; this call fills the list and clears the mark,
  // which the last check looks at.
  serve_resource_reports();
  const report_list<texture_report_entry>& list = resource_report_lists().textures;
  ASSERT_EQ(list.count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const texture_report_entry& e = list.entries[i];
    EXPECT_EQ(e.object_id, 900u);
    EXPECT_EQ(e.area[0], 3);
    EXPECT_EQ(e.area[1], 4);
    EXPECT_EQ(e.object_number, 2);
    EXPECT_EQ(e.part_index, 1);
    EXPECT_EQ(e.group_index, i);
    // Gives 2 for group 0 and 1 for group 1, while `texture_level` is the texture's own level and
    // stays 3 for both.
    EXPECT_EQ(e.level_held, 2 - int32_t(i));
    EXPECT_EQ(e.texture_level, 3);
    EXPECT_EQ(e.pixel_count, 4096);
    EXPECT_EQ(e.users, 2);
    EXPECT_EQ(e.picture_flag_b, 1);
  }
  EXPECT_FALSE(resource_report_pending(report_textures));
}

TEST_F(ResourceReportBindings, EmittersAreListedWithTheirObjectNumberAndDistance) {
  std::array<uint8_t, 680> definition{};
  particle_placement placement;
  placement.area[0] = 3;
  placement.area[1] = 4;
  // The second number carries the part in its low byte: 0x105 gives part 5.
  add_drawn_emitter(700, 0x105, placement, definition.data());
  particle_emitters().listed[0]->emitter.camera_distance = 12.5f;
  particle_emitters().listed[0]->emitter.particles.resize(4);
  // The emitter knows only its object's id; the object number 6 in the report comes from this
  // entry of the object map.
  set_object_location(6, 3 + 256 * 4, 700);

  request_resource_report(report_particles);
  serve_resource_reports();
  const report_list<resource_report_entry>& list = resource_report_lists().particles;
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.entries[0].object_id, 700u);
  EXPECT_EQ(list.entries[0].object_number, 6);
  EXPECT_EQ(list.entries[0].part_index, 5) << "the low byte";
  // The emitter's distance is in metres and the report's in millimetres, so 12.5 becomes 12500.
  EXPECT_FLOAT_EQ(list.entries[0].distance, 12500.0f);
  // The value of a particle entry is the number of particles alive, the four put in above.
  EXPECT_EQ(list.entries[0].value, 4u);
  EXPECT_EQ(list.entries[0].area[0], 3);
}

}  // namespace
}  // namespace tavrin
