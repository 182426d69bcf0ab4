// The one table of the world's handlers and of the world steps the server
// core calls, each next to the function that serves it.
//
// World steps of the start-up (app/server_start.cpp calls them in order,
// before the channel threads):
//   every vehicle an ordinary object again: reset_vehicles
//     (server/world/vehicle_flags.h)
//   resume an unfinished derivation of picture levels: resume_texture_levels
//     (server/world/texture_levels.h)
//   raise the first land, log the map, publish the free parcels: display_map
//     (server/world/area_map_log.h; again after every daily backup)
//   the territory of every rented area: build_territory_map
//     (server/world/territory_map.h)
#include "server/world/world_bindings.h"

#include "server/world/area_entering.h"
#include "server/world/area_map_log.h"
#include "server/world/area_notification.h"
#include "server/world/collisions.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/container_requests.h"
#include "server/world/containers.h"
#include "server/world/domain_records.h"
#include "server/world/free_parcels.h"
#include "server/world/land_requests.h"
#include "server/world/maintenance.h"
#include "server/world/mesh_locks.h"
#include "server/world/money_summaries.h"
#include "server/world/object_items.h"
#include "server/world/object_meshes.h"
#include "server/world/object_containers.h"
#include "server/world/object_move_request.h"
#include "server/world/object_moves.h"
#include "server/world/object_records.h"
#include "server/world/object_requests.h"
#include "server/world/object_rezzing.h"
#include "server/world/script_locks.h"
#include "server/world/sea_objects.h"
#include "server/world/territory_map.h"
#include "server/world/world_sessions.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table) {
  // Containers.
  table.bind(REQUEST_TYPE_LOAD_CONTAINERS, treat_request_load_containers);
  table.bind(REQUEST_TYPE_LOAD_CONTAINERS_SLOW, treat_request_load_containers_slow);
  table.bind(REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER, treat_request_wait_then_load_container);
  table.bind(REQUEST_TYPE_TEST_CONTAINERS_EXIST, treat_request_test_containers_exist);
  table.bind(REQUEST_TYPE_PUT_CONTAINER, treat_request_put_container);
  table.bind(REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS,
             treat_request_get_object_container_and_items);
  // Land and territory.
  table.bind(REQUEST_TYPE_GET_FREE_AREA_LIST, treat_request_get_free_area_list);
  table.bind(REQUEST_TYPE_AREA_SHORT_INFO_CHANGED, treat_request_area_short_info_changed);
  table.bind(REQUEST_TYPE_ABANDON_AREA, treat_request_abandon_area);
  table.bind(REQUEST_TYPE_REASSIGN_AREA, treat_request_reassign_area);
  // Vehicle collisions.
  table.bind(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, treat_request_vehicle_avatar_collision);
  table.bind(REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION, treat_request_vehicle_vehicle_collision);
  table.bind(REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, treat_request_vehicle_object_collision);
  // Object meshes.
  table.bind(REQUEST_TYPE_LOCK_MESH, treat_request_lock_mesh);
  table.bind(REQUEST_TYPE_UNLOCK_MESH, treat_request_unlock_mesh);
  table.bind(REQUEST_TYPE_SET_OBJECT_MESH, treat_request_set_object_mesh);
  table.bind(REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION, treat_request_update_object_mesh_position);
  table.bind(REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION, treat_request_update_object_mesh_option);
  // Entering areas.
  table.bind(REQUEST_TYPE_ENTER_AREA, treat_request_enter_area);
  table.bind(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, treat_request_enter_multiple_areas);
  table.bind(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES,
             treat_request_get_area_all_object_attributes);
  // Object requests and the editor's move.
  table.bind(REQUEST_TYPE_CREATE_OBJECT, treat_request_create_object);
  table.bind(REQUEST_TYPE_OPEN_OBJECT, treat_request_open_object);
  table.bind(REQUEST_TYPE_DELETE_OBJECT, treat_request_delete_object);
  table.bind(REQUEST_TYPE_MOVE_OBJECT, treat_request_move_object);
  table.bind(REQUEST_TYPE_SET_OBJECT_NAME, treat_request_set_object_name);
  table.bind(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, treat_request_set_object_attributes);
  // Object items and script locks.
  table.bind(REQUEST_TYPE_LOAD_OBJECT_ITEMS, treat_request_load_object_items);
  table.bind(REQUEST_TYPE_ADD_OBJECT_ITEM, treat_request_add_object_item);
  table.bind(REQUEST_TYPE_UPDATE_OBJECT_ITEM, treat_request_update_object_item);
  table.bind(REQUEST_TYPE_DELETE_OBJECT_ITEM, treat_request_delete_object_item);
  table.bind(REQUEST_TYPE_SCRIPT_LOCK, treat_request_script_lock);
  table.bind(REQUEST_TYPE_GET_LISTING, treat_request_get_listing);
  // Money.
  table.bind(REQUEST_TYPE_USER_PAYS, treat_request_user_pays);
  // Rezzing objects from containers.
  table.bind(REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER, treat_request_rezz_object_from_container);
}

void bind_world_hooks(server_hooks& h) {
  // Sessions.
  TAVRIN_BIND_HOOK(h, world_session_released_1, release_world_session);
  TAVRIN_BIND_HOOK(h, world_session_dropped_4, release_script_lock);
  // Objects.
  TAVRIN_BIND_HOOK(h, world_ten_minute_step, sea_object_pass);
  // Maintenance: expired rent, unused accounts and containers, old
  // cheat-outs (the channel-6 tick, in its transaction and job batch).
  TAVRIN_BIND_HOOK(h, periodic_cleanup_server, periodic_cleanup_server);
  // Containers.
  TAVRIN_BIND_HOOK(h, reply_load_containers, reply_load_containers);
  TAVRIN_BIND_HOOK(h, reply_load_containers_slow, reply_load_containers_slow);
  TAVRIN_BIND_HOOK(h, world_session_released_slow, release_session_container_queue);
  TAVRIN_BIND_HOOK(h, store_container, store_container);
  TAVRIN_BIND_HOOK(h, update_server_container_references, replace_server_container_reference);
  TAVRIN_BIND_HOOK(h, touch_unreferenced_container, touch_unreferenced_container);
  // Land and territory.
  TAVRIN_BIND_HOOK(h, update_area_grid, territory_changes);
  TAVRIN_BIND_HOOK(h, get_area_notification_info, get_area_notification_info);
  TAVRIN_BIND_HOOK(h, world_rented_fraction, world_rented_fraction);
  TAVRIN_BIND_HOOK(h, copy_free_area_list, copy_free_area_list);
  // Domains.
  TAVRIN_BIND_HOOK(h, domain_enter_info, build_domain_enter_info);
  // Scripted moves and particle stops (the channel-6 tick, in its transaction).
  TAVRIN_BIND_HOOK(h, world_tick_step_1, run_due_object_moves);
  TAVRIN_BIND_HOOK(h, world_tick_step_2, run_due_particle_stops);
  // Entering areas.
  TAVRIN_BIND_HOOK(h, reply_enter_multiple_areas, reply_enter_multiple_areas);
  TAVRIN_BIND_HOOK(h, world_session_released_2, release_pending_areas);
  // Objects: the user's rank in the domain that rents an area.
  TAVRIN_BIND_HOOK(h, find_domain_of_area, [](const uint8_t signature[16], uint16_t area) {
    return rank_in_area_domain(area, signature);
  });
  // Money history (channel 7).
  TAVRIN_BIND_HOOK(h, send_money_transactions, send_money_transactions);
  TAVRIN_BIND_HOOK(h, send_money_summaries, send_money_summaries);
  TAVRIN_BIND_HOOK(h, store_received_transaction, store_received_transaction);
}

}  // namespace tavrin
