// The scene's objects in view bound to the client core: the object loader's
// records reach the area table and the object map through the frame step,
// the areas' domains reach the client core's domain table, and the module
// reset's steps empty the table and the map.
#include "app/scene_object_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/client_stand_ins.h"
#include "client/core/object_loader.h"
#include "client/core/domain_table.h"
#include "client/core/object_loader_queues.h"
#include "client/core/resource_table_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"

namespace tavrin::test {
namespace {

// Frames until the object queue is empty: each frame applies at least one
// record, more while its budget lasts.
void run_frames() {
  do run_update_objects_in_view();
  while (object_records_waiting() > 0);
}

bool noted(const std::vector<std::string>& calls, const char* name) {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

TEST(SceneObjectBindings, LoaderRecordsReachTheAreaTableTheMapAndTheDomainTable) {
  bind_scene_objects_in_view();
  std::vector<std::string> requested;
  resource_request_hooks requests;
  requests.request = [&](uint8_t kind, uint8_t, const uint8_t s[16], uint8_t) {
    requested.push_back(std::to_string(kind) + ":" + std::to_string(s[0]));
  };
  create_scene_resources({}, requests);
  client_resource_table_hooks tables;
  tables.free = free_scene_resources;
  tables.create = [] { create_scene_resources({}, {}); };
  set_client_resource_table_hooks(tables);
  reset_object_views();
  take_object_queue();
  take_stand_in_calls();

  const loader_area area{3, 4};
  uint8_t key[9] = {};
  put_u32le(key, 42);
  put_object_area_enters(area, 4, key);
  uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
  row[cached_object_x] = area.x, row[cached_object_x + 1] = area.y;
  put_u16le(row + cached_object_nr, 2);
  put_u32le(row + cached_object_id, 900);
  row[cached_object_part_count] = 1;
  std::fill(parts + cached_part_mesh_sign, parts + cached_part_mesh_sign + 16, uint8_t(9));
  put_object_one_object(row, parts, oash);
  run_frames();

  const uint16_t key_area = uint16_t(3 | (4 << 8));
  ASSERT_NE(find_area_in_view(key_area), nullptr);
  uint16_t found_area = 0, number = 0;
  ASSERT_EQ(find_object_in_view(900, found_area, number), 0);
  EXPECT_EQ(found_area, key_area);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(domain_count(), 1u) << "domain 42 is open";
  EXPECT_EQ(requested, (std::vector<std::string>{"0:9"}));
  EXPECT_FALSE(noted(take_stand_in_calls(), "update_objects_in_view"));

  put_object_area_leaves(area);
  run_frames();
  EXPECT_EQ(find_area_in_view(key_area), nullptr);
  EXPECT_EQ(find_object_in_view(900, found_area, number), -1);
  EXPECT_EQ(domain_count(), 0u);
  EXPECT_EQ(scene_resources().entry_count(), 0u);

  put_object_area_enters(area, 4, key);
  put_object_one_object(row, parts, oash);
  run_frames();
  // The loader's reset releases the objects' resources before the tables
  // are freed (freeing tables still in use is a program error).
  reset_object_loader_tables();
  run_reset_object_map();
  EXPECT_EQ(areas_in_view().used(), 0);
  EXPECT_EQ(object_map_size(), 0u);
  const std::vector<std::string> calls = take_stand_in_calls();
  EXPECT_FALSE(noted(calls, "reset_object_views"));
  EXPECT_FALSE(noted(calls, "reset_object_map"));
  clear_domain_table();
  free_scene_resources();
  set_client_object_step_hooks({});
  set_client_resource_table_hooks({});
  set_objects_side_hooks({});
}

}  // namespace
}  // namespace tavrin::test
