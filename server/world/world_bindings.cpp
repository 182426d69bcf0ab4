// The one table of the world's handlers and of the world steps the server
// core calls, each next to the function that serves it.
//
// World steps of the start-up (app/server_start.cpp calls them in order,
// before the channel threads):
//   the empty loaded-area table and overlap lists: create_loaded_area_tables
//     (server/world/area_mesh_index.h)
//   every vehicle an ordinary object again: reset_vehicles
//     (server/world/vehicle_flags.h)
//   resume an unfinished derivation of picture levels: resume_texture_levels
//     (server/world/texture_levels.h)
//   raise the first land, log the map, publish the free parcels: display_map
//     (server/world/area_map_log.h; again after every daily backup)
//   the territory of every rented area: build_territory_map
//     (server/world/territory_map.h)
//
// Conversions of a database written by an older server, run once by the
// migration as its world checks A and B (bind_world_hooks installs them):
//   object containers to the current item entries, older object items
//     moved: convert_object_containers (server/world/world_conversions.h)
//   the picture references of every object's mesh parts:
//     add_texture_references (server/world/world_conversions.h)
#include "server/world/world_bindings.h"

#include "server/core/tables/migrations.h"
#include "server/world/appearance_requests.h"
#include "server/world/appearance_step.h"
#include "server/world/area_entering.h"
#include "server/world/area_map_log.h"
#include "server/world/area_mesh_index.h"
#include "server/world/area_notification.h"
#include "server/world/attachment_changes.h"
#include "server/world/attachments.h"
#include "server/world/avatar_appearance.h"
#include "server/world/bans.h"
#include "server/world/collisions.h"
#include "server/world/colours.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/container_requests.h"
#include "server/world/containers.h"
#include "server/world/domain_information.h"
#include "server/world/domain_members.h"
#include "server/world/domain_records.h"
#include "server/world/domain_search.h"
#include "server/world/dropped_images.h"
#include "server/world/free_parcels.h"
#include "server/world/land_requests.h"
#include "server/world/maintenance.h"
#include "server/world/mesh_locks.h"
#include "server/world/money_summaries.h"
#include "server/world/move_ack_queue.h"
#include "server/world/move_relay.h"
#include "server/world/object_containers.h"
#include "server/world/object_items.h"
#include "server/world/object_meshes.h"
#include "server/world/object_move_request.h"
#include "server/world/object_moves.h"
#include "server/world/object_records.h"
#include "server/world/object_requests.h"
#include "server/world/object_rezzing.h"
#include "server/world/personal_animation_requests.h"
#include "server/world/photos.h"
#include "server/world/profiles.h"
#include "server/world/pushes.h"
#include "server/world/relay_queries.h"
#include "server/world/script_events.h"
#include "server/world/script_locks.h"
#include "server/world/sea_objects.h"
#include "server/world/territory_map.h"
#include "server/world/vehicle_relay.h"
#include "server/world/vehicle_storage.h"
#include "server/world/webcams.h"
#include "server/world/world_conversions.h"
#include "server/world/world_sessions.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table) {
  // The avatar move relay.
  table.bind(REQUEST_TYPE_MY_AVATAR_MOVE, treat_request_my_avatar_move);
  table.bind_after_type(REQUEST_TYPE_AVATAR_MOVE_ACK, treat_request_avatar_move_ack);
  table.bind(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, treat_request_client_disconnects_now);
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
  // The vehicle relay and pushes (channel 0).
  table.bind(REQUEST_TYPE_MY_VEHICLE_MOVE, treat_request_my_vehicle_move);
  table.bind(REQUEST_TYPE_VEHICLE_MOVED_ACK, treat_request_vehicle_moved_ack);
  table.bind(REQUEST_TYPE_PUSH_AVATAR, treat_request_push_avatar);
  table.bind(REQUEST_TYPE_PUSH_VEHICLE, treat_request_push_vehicle);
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
  // Script events from users.
  table.bind(REQUEST_TYPE_EVENT_DROP_IMAGE, treat_request_event_drop_image);
  table.bind(REQUEST_TYPE_DATA_FROM_INVENTORY, treat_request_data_from_inventory);
  // Profiles, photos and webcams.
  table.bind(REQUEST_TYPE_GET_AVATAR_BASIC_INFO, treat_request_get_avatar_basic_info);
  table.bind(REQUEST_TYPE_GET_USER_BASIC_INFO, treat_request_get_user_basic_info);
  table.bind(REQUEST_TYPE_PUT_PROFILE_INFO, treat_request_put_profile_info);
  table.bind(REQUEST_TYPE_GET_DISPLAY_PROFILE, treat_request_get_display_profile);
  table.bind(REQUEST_TYPE_CLIENT_ACTIVITY, treat_request_client_activity);
  table.bind(REQUEST_TYPE_PUT_PHOTO4, treat_request_put_photo4);
  table.bind(REQUEST_TYPE_GET_PHOTO, treat_request_get_photo);
  table.bind(REPLY_TYPE_GET_PHOTO, treat_reply_get_photo);
  table.bind(REQUEST_TYPE_SENDME_PHOTO, treat_request_sendme_photo);
  table.bind(REQUEST_TYPE_START_STOP_WEBCAM, treat_request_start_stop_webcam);
  table.bind(REQUEST_TYPE_VIEW_WEBCAM, treat_request_view_webcam);
  // The personal animation.
  table.bind(REQUEST_TYPE_SET_PERSONAL_ANIMATION, treat_request_set_personal_animation);
  table.bind(REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED,
             treat_request_authorization_personal_animation_granted);
  // Bans and installation allowances.
  table.bind(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED,
             treat_request_set_ban_and_nb_areas_allowed);
  table.bind(REQUEST_TYPE_GET_BLOCKINGS, treat_request_get_blockings);
  // Domain information.
  table.bind(REQUEST_TYPE_GET_MEMBERS, treat_request_get_members);
  table.bind(REQUEST_TYPE_GET_AREAS, treat_request_get_areas);
  table.bind(REQUEST_TYPE_GET_NEARBY_MEMBERS, treat_request_get_nearby_members);
  table.bind(REQUEST_TYPE_SEARCH_DOMAINS, treat_request_search_domains);
  table.bind(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, treat_request_get_domains_short_info);
  table.bind(REQUEST_TYPE_GET_DOMAIN_INFORMATION, treat_request_get_domain_information);
  table.bind(REQUEST_TYPE_EXTERN_ACTION, treat_request_extern_action);
  table.bind(REQUEST_TYPE_GET_MY_ROLES, treat_request_get_my_roles);
  table.bind(REQUEST_TYPE_SET_TELEPORT_POSITION, treat_request_set_teleport_position);
  // Colours and settings.
  table.bind(REQUEST_TYPE_GET_TAVRIN_COLORS, treat_request_get_tavrin_colors);
  table.bind(REQUEST_TYPE_PUT_TAVRIN_COLORS, treat_request_put_tavrin_colors);
  table.bind(REQUEST_TYPE_GET_DOMAIN_COLORS, treat_request_get_domain_colors);
  table.bind(REQUEST_TYPE_PUT_DOMAIN_COLORS, treat_request_put_domain_colors);
  table.bind(REQUEST_TYPE_CHANGE_SETTINGS, treat_request_change_settings);
  // Avatar appearance.
  table.bind(REQUEST_TYPE_SET_SKIN, treat_request_set_skin);
  table.bind(REQUEST_TYPE_SET_SHAPE, treat_request_set_shape);
  table.bind(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, treat_request_set_animation_override);
  table.bind(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT,
             treat_request_stop_all_animations_after_teleport);
  table.bind(REQUEST_TYPE_ALL_CLOTHES_SENT, treat_request_all_clothes_sent);
  // Avatar attachments.
  table.bind(REQUEST_TYPE_ATTACH_OBJECT, treat_request_attach_object);
}

void relay_send_moves() {
  refresh_one_session();
  send_due_avatar_moves();
  send_avatar_move_acks();
  send_vehicle_move_acks();
  resend_vehicle_moves();
  send_due_vehicle_moves();
}

void drop_avatar_move_acks(uint32_t session) { avatar_move_acks().drop(session); }
void drop_vehicle_move_acks(uint32_t session) { vehicle_move_acks().drop(session); }

void bind_world_hooks(server_hooks& h) {
  // The avatar and vehicle move relays' tick (channel 0), the entry
  // (login) and the place of a session; the chat relay and webcam notices
  // ask the relay about nearby avatars.
  TAVRIN_BIND_HOOK(h, relay_send_moves, relay_send_moves);
  TAVRIN_BIND_HOOK(h, relay_start_session, enter_move_relay);
  TAVRIN_BIND_HOOK(h, relay_session_place, copy_relay_place);
  install_nearby_avatars_view();
  // The appearance record starts afresh when a user logs in on the slot.
  TAVRIN_BIND_HOOK(h, reset_avatar_attachment_table, reset_avatar_appearance_record);
  // Objects.
  TAVRIN_BIND_HOOK(h, sweep_sea_objects, sea_object_pass);
  // The loaded-area mesh index: one slot looked at per minute for expiry.
  TAVRIN_BIND_HOOK(h, expire_loaded_areas, expire_loaded_areas_step);
  // Maintenance: expired rent, unused accounts and containers, old
  // cheat-outs (the channel-6 tick, in its transaction and job batch).
  TAVRIN_BIND_HOOK(h, periodic_cleanup_server, periodic_cleanup_server);
  // Containers.
  TAVRIN_BIND_HOOK(h, reply_load_containers, reply_load_containers);
  TAVRIN_BIND_HOOK(h, reply_load_containers_slow, reply_load_containers_slow);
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
  // Blockings and colours.
  TAVRIN_BIND_HOOK(h, refresh_avatar_blockings, send_blockings_to_user);
  TAVRIN_BIND_HOOK(h, build_tavrin_colors, build_world_colours_event);
  // Scripted moves and particle stops (the channel-6 tick, in its transaction).
  TAVRIN_BIND_HOOK(h, run_object_moves, run_due_object_moves);
  TAVRIN_BIND_HOOK(h, stop_due_particles, run_due_particle_stops);
  // Relayed vehicle moves made durable (the channel-6 tick, in its transaction).
  TAVRIN_BIND_HOOK(h, flush_vehicle_moves, flush_vehicle_moves);
  // Entering areas.
  TAVRIN_BIND_HOOK(h, reply_enter_multiple_areas, reply_enter_multiple_areas);
  // Objects: the user's rank in the domain that rents an area.
  TAVRIN_BIND_HOOK(h, find_domain_of_area, [](const uint8_t signature[16], uint16_t area) {
    return rank_in_area_domain(area, signature);
  });
  // Script events from users: an owner's login and leave.
  TAVRIN_BIND_HOOK(h, notify_presence_watcher, queue_owner_login_event);
  // Money history (channel 7).
  TAVRIN_BIND_HOOK(h, send_money_transactions, send_money_transactions);
  TAVRIN_BIND_HOOK(h, send_money_summaries, send_money_summaries);
  TAVRIN_BIND_HOOK(h, store_received_transaction, store_received_transaction);
  // Avatar attachments: the lag report's names of worn objects (channel 7).
  TAVRIN_BIND_HOOK(h, find_attachment_record, attachment_name_of_id);
  // Conversions of an older database: the migration's world checks A and B.
  set_world_checks(convert_object_containers, add_texture_references);
  // Avatar appearance: the daily touch, the personal timers and the whole
  // appearance for new viewers (the channel-6 tick, after its transaction).
  TAVRIN_BIND_HOOK(h, step_avatar_appearance, [] { appearance_step(); });
}

}  // namespace tavrin
