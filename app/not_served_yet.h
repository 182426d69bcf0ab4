// app/not_served_yet.h: everything the server does not serve yet, in one
// place: the dispatch rows (by job type and by the name of the handler that
// will serve it), the steps the server core calls in other subsystems (by
// hook name, server/core/server_hooks.h) and the start-up steps of
// subsystems that are not built. A subsystem that lands binds its real
// handlers and steps from its own folder and removes their names here.
//
// The stand-in of a row requires a valid session like every served handler
// (-1 otherwise, so the connection is dropped as for any unexpected job),
// except for the requests that other servers send without a login, then
// accepts the job (0); the first job of each type is traced. The
// stand-in of a step does nothing or gives the neutral answer named in
// not_served_yet.cpp.
//
// Called by the start-up on the main thread before the channel threads.
#pragma once
#include <cstdint>

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

// ROW(job type, handler name)
#define TAVRIN_NOT_SERVED_ROWS(ROW) \
  ROW(REQUEST_TYPE_MY_AVATAR_MOVE, treat_request_my_avatar_move) \
  ROW(REQUEST_TYPE_AVATAR_MOVE_ACK, treat_request_avatar_move_ack) \
  ROW(REQUEST_TYPE_MY_VEHICLE_MOVE, treat_request_my_vehicle_move) \
  ROW(REQUEST_TYPE_VEHICLE_MOVED_ACK, treat_request_vehicle_moved_ack) \
  ROW(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, treat_request_client_disconnects_now) \
  ROW(REQUEST_TYPE_PUSH_AVATAR, treat_request_push_avatar) \
  ROW(REQUEST_TYPE_PUSH_VEHICLE, treat_request_push_vehicle) \
  ROW(REQUEST_TYPE_VOICE_DATA, treat_request_voice_data) \
  ROW(REQUEST_TYPE_GET_AVATAR_BASIC_INFO, treat_request_get_avatar_basic_info) \
  ROW(REQUEST_TYPE_GET_USER_BASIC_INFO, treat_request_get_user_basic_info) \
  ROW(REQUEST_TYPE_GET_MEMBERS, treat_request_get_members) \
  ROW(REQUEST_TYPE_GET_AREAS, treat_request_get_areas) \
  ROW(REQUEST_TYPE_GET_NEARBY_MEMBERS, treat_request_get_nearby_members) \
  ROW(REQUEST_TYPE_SEARCH_DOMAINS, treat_request_search_domains) \
  ROW(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, treat_request_get_domains_short_info) \
  ROW(REQUEST_TYPE_GET_DOMAIN_INFORMATION, treat_request_get_domain_information) \
  ROW(REQUEST_TYPE_EXTERN_ACTION, treat_request_extern_action) \
  ROW(REQUEST_TYPE_PUT_PHOTO4, treat_request_put_photo4) \
  ROW(REQUEST_TYPE_PUT_PROFILE_INFO, treat_request_put_profile_info) \
  ROW(REQUEST_TYPE_GET_DISPLAY_PROFILE, treat_request_get_display_profile) \
  ROW(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, treat_request_set_ban_and_nb_areas_allowed) \
  ROW(REQUEST_TYPE_GET_PHOTO, treat_request_get_photo) \
  ROW(REPLY_TYPE_GET_PHOTO, treat_reply_get_photo) \
  ROW(REQUEST_TYPE_SENDME_PHOTO, treat_request_sendme_photo) \
  ROW(REQUEST_TYPE_GET_MY_ROLES, treat_request_get_my_roles) \
  ROW(REQUEST_TYPE_SET_TELEPORT_POSITION, treat_request_set_teleport_position) \
  ROW(REQUEST_TYPE_GET_BLOCKINGS, treat_request_get_blockings) \
  ROW(REQUEST_TYPE_START_STOP_WEBCAM, treat_request_start_stop_webcam) \
  ROW(REQUEST_TYPE_VIEW_WEBCAM, treat_request_view_webcam) \
  ROW(REQUEST_TYPE_CLIENT_ACTIVITY, treat_request_client_activity) \
  ROW(REQUEST_TYPE_SET_SKIN, treat_request_set_skin) \
  ROW(REQUEST_TYPE_SET_SHAPE, treat_request_set_shape) \
  ROW(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, treat_request_set_animation_override) \
  ROW(REQUEST_TYPE_SET_PERSONAL_ANIMATION, treat_request_set_personal_animation) \
  ROW(REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED, \
      treat_request_authorization_personal_animation_granted) \
  ROW(REQUEST_TYPE_ATTACH_OBJECT, treat_request_attach_object) \
  ROW(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, \
      treat_request_stop_all_animations_after_teleport) \
  ROW(REQUEST_TYPE_DATA_FROM_INVENTORY, treat_request_data_from_inventory) \
  ROW(REQUEST_TYPE_EVENT_DROP_IMAGE, treat_request_event_drop_image) \
  ROW(REQUEST_TYPE_SHOT, treat_request_shot) \
  ROW(REQUEST_TYPE_ALL_CLOTHES_SENT, treat_request_all_clothes_sent) \
  ROW(REQUEST_TYPE_GET_TAVRIN_COLORS, treat_request_get_tavrin_colors) \
  ROW(REQUEST_TYPE_PUT_TAVRIN_COLORS, treat_request_put_tavrin_colors) \
  ROW(REQUEST_TYPE_GET_DOMAIN_COLORS, treat_request_get_domain_colors) \
  ROW(REQUEST_TYPE_PUT_DOMAIN_COLORS, treat_request_put_domain_colors) \
  ROW(REQUEST_TYPE_CHANGE_SETTINGS, treat_request_change_settings)

// Binds the stand-in to every row above.
void bind_not_served_rows(dispatch_table& table);
// Binds a stand-in to every hook step that is not served yet.
void bind_not_served_hooks(server_hooks& hooks);

// The stand-in of a row (what bind_not_served_rows binds).
int32_t not_served_yet(const dispatch_row& row, uint8_t channel, uint32_t session);

// Start-up steps of subsystems that are not built yet (they do nothing).
void prepare_world_lists();
void clean_scheduler_queue();
void prepare_script_tables();
void allocate_all_running_scripts();
void remove_attachment_items();
void clear_script_queues();
void load_emoticon_sheet();
void build_emoticon_order();
void start_web_server();

}  // namespace tavrin
