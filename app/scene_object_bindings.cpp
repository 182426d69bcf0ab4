/*
 * Gives the scene's objects in view the client core functions they depend on, and gives the client
 * core the scene's update and reset steps. Control goes both ways: the core calls the update step,
 * and the objects call back through their own hooks for records, domains, time and budget. Both
 * sets are installed by the one bind call.
 */
#include "app/scene_object_bindings.h"

#include "app/vehicle_sync_bindings.h"
#include "client/core/domain_table.h"
#include "client/core/frame_driver.h"
#include "client/core/object_loader_queues.h"
#include "client/core/scene_step_hooks.h"
#include "graphics/front_end.h"
#include "platform/clock.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

// Bytes 14 and 15 of the domain's enter information (the option bytes
// start at byte 5).
bool domain_flag_bytes(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b) {
  uint8_t options[11];
  const bool known = get_domain_bytes(domain_id, options);
  // The array begins at byte 5 of the information, so index 9 is byte 14 and index 10 is byte 15;
  // 11 entries are just enough to reach them.
  flag_a = options[9];
  flag_b = options[10];
  return known;
}

}  // namespace

void bind_scene_objects_in_view() {
  objects_side_hooks objects;
  objects.take_records = take_object_and_vehicle_records;
  objects.open_domain = open_domain;
  objects.close_domain = close_domain;
  objects.set_current_area_domain = set_current_area_domain;
  objects.domain_flags = domain_flag_bytes;
  objects.now = tick_count_ms;
  objects.frame_start = frame_tick;
  objects.budget = halved_frame_time;
  objects.release_gpu_resource = gfx_release_resource;  // a part's bone buffer
  objects.apply_vehicle_record = apply_other_drivers_vehicle_record;
  set_objects_side_hooks(objects);

  client_object_step_hooks steps;
  steps.update_objects_in_view = update_objects_in_view;
  steps.reset_object_views = reset_objects_in_view;
  steps.reset_object_map = clear_object_map;
  set_client_object_step_hooks(steps);
}

}  // namespace tavrin
