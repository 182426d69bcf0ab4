// The scene's domain side bound to the client core: the object loader's
// domain records reach the collision areas through the frame step, the
// domains in view reach the client core's domain table, and the module
// reset's step empties the areas.
#include "app/scene_domain_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/object_loader_queues.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "scene/collision/collision_meshes.h"
#include "scene/domain_queue.h"

namespace tavrin::test {
namespace {

std::vector<std::string> requested;

// Frames until the domain queue is empty: each frame applies at least one
// record, more while its budget lasts.
void run_frames() {
  do run_update_domains_in_view();
  while (domain_records_waiting() > 0);
}

bool noted(const std::vector<std::string>& calls, const char* name) {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

TEST(SceneDomainBindings, DomainRecordsReachTheCollisionAreasAndTheDomainTable) {
  bind_scene_domain_side();
  // The requests are kept here rather than in the process's download queue.
  collision_request_hooks requests;
  requests.request = [](uint8_t, uint8_t level, const uint8_t s[16], uint8_t) {
    requested.push_back(std::to_string(level) + ":" + std::to_string(s[0]));
  };
  requests.withdraw = [](uint8_t, uint8_t, const uint8_t s[16]) { requested.push_back("-" + std::to_string(s[0])); };
  set_collision_request_hooks(requests);
  run_reset_areas_in_view();
  take_domain_queue();
  take_stand_in_calls();

  const loader_area area{3, 4};
  uint8_t key[9] = {};
  put_u32le(key, 42);
  put_domain_area_enters(area, 1, key);
  uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {};
  row[4] = area.x, row[5] = area.y;
  row[187] = 1;
  put_u64le(row + 19, 0);  // the identity rotation: w left out
  put_u64le(parts + 6, 0);
  parts[43] = 1;
  std::fill(parts + 64, parts + 80, uint8_t(9));
  put_domain_one_object(row, parts);
  put_domain_area_objects_put(area);
  run_frames();

  const uint16_t key_area = uint16_t(3 | (4 << 8));
  ASSERT_GE(find_collision_area(key_area), 0);
  EXPECT_EQ(domain_count(), 1u) << "domain 42 is open";
  EXPECT_EQ(requested, (std::vector<std::string>{"2:9"}));
  EXPECT_FALSE(area_ready_for_collision(key_area)) << "its one object waits for its mesh";
  EXPECT_FALSE(noted(take_stand_in_calls(), "update_domains_in_view"));

  put_domain_area_leaves(area);
  run_frames();
  EXPECT_EQ(find_collision_area(key_area), -1);
  EXPECT_EQ(domain_count(), 0u);
  EXPECT_EQ(collision_mesh_count(), 0u);
  EXPECT_EQ(requested.back(), "-9");

  put_domain_area_enters(area, 0, key);
  run_frames();
  run_reset_areas_in_view();
  EXPECT_EQ(collision_areas().used(), 0);
  EXPECT_FALSE(noted(take_stand_in_calls(), "reset_areas_in_view"));
  clear_domain_table();
  set_client_scene_step_hooks({});
  set_domain_side_hooks({});
  set_collision_request_hooks({});
}

}  // namespace
}  // namespace tavrin::test
