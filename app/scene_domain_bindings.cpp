/*
 * Fills three sets of function pointers that join the scene's domain handling to the client core.
 * Through the first two the scene takes queued domain records, opens and closes domains, reads the
 * clock and frame budget, and asks for collision containers; through the third the client core
 * steps and resets the areas in view. The small adapters exist where the two sides differ in
 * argument order or data form.
 */
#include "app/scene_domain_bindings.h"

#include "client/core/container_download_queue.h"
#include "client/core/domain_table.h"
#include "client/core/frame_driver.h"
#include "client/core/object_loader_queues.h"
#include "client/core/own_position.h"
#include "client/core/scene_step_hooks.h"
#include "platform/clock.h"
#include "scene/collision/collision_meshes.h"
#include "scene/domain_queue.h"

namespace tavrin {

namespace {

void request_collision_container(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority) {
  // The hook passes kind first and priority last, the queue the reverse. Three of the arguments
  // are uint8_t, so a swapped pair would still compile.
  download_queue().queue_container_request_kind(priority, signature, level, kind);
}

void withdraw_collision_container(uint8_t kind, uint8_t level, const uint8_t signature[16]) {
  download_queue().queue_container_request(kind, level, signature);
}

uint16_t own_avatar_area() {
  const own_position_record place = copy_own_position().current;
  // Packs the area into 16 bits with x in the low byte and z in the high byte: x 3 and z 2 give 3
  // | 512 = 515.
  return uint16_t(place.area_x | (place.area_z << 8));
}

}  // namespace

void bind_scene_domain_side() {
  domain_side_hooks domain;
  domain.take_records = take_domain_queue;
  domain.open_domain = open_domain;
  domain.close_domain = close_domain;
  domain.set_current_domain = set_current_domain;
  domain.now = tick_count_ms;
  domain.frame_start = frame_tick;
  domain.budget = halved_frame_time;
  domain.own_area = own_avatar_area;
  set_domain_side_hooks(domain);

  collision_request_hooks requests;
  requests.request = request_collision_container;
  requests.withdraw = withdraw_collision_container;
  set_collision_request_hooks(requests);

  client_scene_step_hooks steps;
  steps.update_domains_in_view = update_domains_in_view;
  steps.reset_areas_in_view = reset_areas_in_view;
  set_client_scene_step_hooks(steps);
}

}  // namespace tavrin
