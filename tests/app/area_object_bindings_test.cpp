// The object walk's slot source bound to the scene: a loaded object reads
// back as a slot view whose part pointers reach the scene's part, the
// object map answers the deferred lists' look-ups, and empty slots read as
// nothing.
#include "app/area_object_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/scene_object_bindings.h"
#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "client/core/resource_table_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "graphics/passes/area_object_source.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"

namespace tavrin::test {
namespace {

void run_frames() {
  do run_update_objects_in_view();
  while (object_records_waiting() > 0);
}

TEST(AreaObjectBindings, ALoadedObjectReadsBackAsASlotViewOfTheScenesParts) {
  bind_scene_objects_in_view();
  bind_area_object_source();
  create_scene_resources({}, {});
  client_resource_table_hooks tables;
  tables.free = free_scene_resources;
  tables.create = [] { create_scene_resources({}, {}); };
  set_client_resource_table_hooks(tables);
  reset_object_views();
  take_object_queue();

  const loader_area area{3, 4};
  uint8_t key[9] = {};
  put_object_area_enters(area, 4, key);
  uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
  row[cached_object_x] = area.x, row[cached_object_x + 1] = area.y;
  put_u16le(row + cached_object_nr, 2);
  put_u32le(row + cached_object_id, 900);
  row[cached_object_part_count] = 2;
  for (int part = 0; part < 2; ++part) {
    uint8_t* p = parts + part * cached_part_size;
    put_u16le(p, uint16_t(1000 * (part + 1)));  // east offset of the part
    p[cached_part_options + part_material_at::enabled] = 1;
    p[cached_part_options + part_material_at::colour + 3] = 0x00;  // stored inverted: opaque
  }
  put_object_one_object(row, parts, oash);
  run_frames();

  const area_object_source& source = area_objects_source();
  slot_view view;
  EXPECT_FALSE(source.read_slot(0, 0, view)) << "an empty slot";
  EXPECT_FALSE(source.read_slot(0, 4, view)) << "past the slots";
  EXPECT_FALSE(source.read_slot(1, 2, view)) << "no such area";
  ASSERT_TRUE(source.read_slot(0, 2, view));
  EXPECT_EQ(view.object_id, 900u);
  ASSERT_EQ(view.parts.size(), 2u);
  EXPECT_FALSE(view.parts[0].has_mesh) << "the mesh has not arrived";
  EXPECT_FLOAT_EQ(view.parts[1].placement->m[12], 2000);
  EXPECT_EQ(view.parts[0].material[part_material_at::colour + 3], 0xFF) << "alpha as drawn";
  *view.parts[1].camera_distance = 1234;
  EXPECT_FLOAT_EQ(find_area_in_view(uint16_t(3 | (4 << 8)))->slots[2].parts[1].camera_distance, 1234);

  uint16_t found_area = 0, number = 0;
  ASSERT_TRUE(source.find_object(900, found_area, number));
  EXPECT_EQ(number, 2);
  EXPECT_FALSE(source.find_object(901, found_area, number));

  reset_object_loader_tables();
  run_reset_object_map();
  clear_domain_table();
  free_scene_resources();
  take_stand_in_calls();
  set_client_object_step_hooks({});
  set_client_resource_table_hooks({});
  set_objects_side_hooks({});
  set_area_object_source({});
}

}  // namespace
}  // namespace tavrin::test
