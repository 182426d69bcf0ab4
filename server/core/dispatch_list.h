// server/core/dispatch_list.h: every job type that the server handles, with
// its size rule, the shape of its handler's arguments, its special
// treatment and its handler. Expanded by server/core/dispatch_table.h into
// the dispatch table and by server/core/dispatch_handlers.h into the
// handler declarations. A type not in this list is illegal on the server.
//
// Each row: DISPATCH_ROW(type, rule, low, high, form, special, handler)
//   rule     exact (low = high = the size), at_least (low), at_most (high),
//            between (low..high), any (not checked); sizes count the type code
//   form     fixed           (channel, session, job bytes)
//            sized           (channel, session, size, job bytes)
//            after_type      (channel, session, size - 4, bytes after the type)
//            kind_byte       (channel, session, byte at 4, size - 5, bytes from 5)
//            value_and_kind  (channel, session, u32 at 4, byte at 8, size - 9,
//                             bytes from 9)
//            session_only    (session)
//   special  none; result_ignored; drop_bad_size (a wrong size is dropped
//            without disconnect, and the result is ignored); disconnect_after
//            (the session is disconnected whatever the size or result);
//            events_pending (channel 6 runs its queued script events next);
//            tick_due (the channel-6 tick becomes due at once)
#pragma once

#define TAVRIN_DISPATCH_ROWS(DISPATCH_ROW) \
  DISPATCH_ROW(REQUEST_TYPE_MY_AVATAR_MOVE, exact, 52, 52, fixed, none, treat_request_my_avatar_move) \
  DISPATCH_ROW(REQUEST_TYPE_AVATAR_MOVE_ACK, at_least, 4, 0, after_type, result_ignored, treat_request_avatar_move_ack) \
  DISPATCH_ROW(REQUEST_TYPE_MY_VEHICLE_MOVE, between, 8, 278, sized, none, treat_request_my_vehicle_move) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_MOVED_ACK, exact, 10, 10, fixed, drop_bad_size, treat_request_vehicle_moved_ack) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, exact, 21, 21, fixed, disconnect_after, treat_request_client_disconnects_now) \
  DISPATCH_ROW(REQUEST_TYPE_PUSH_AVATAR, exact, 18, 18, fixed, none, treat_request_push_avatar) \
  DISPATCH_ROW(REQUEST_TYPE_PUSH_VEHICLE, exact, 32, 32, fixed, none, treat_request_push_vehicle) \
  DISPATCH_ROW(REQUEST_TYPE_VOICE_DATA, at_least, 12, 0, sized, none, treat_request_voice_data) \
  DISPATCH_ROW(REQUEST_TYPE_STATISTICS_KEEP_ALIVE, exact, 12, 12, fixed, none, treat_request_statistics_keep_alive) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_LOGIN, exact, 22, 22, fixed, none, treat_request_client_login) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, exact, 22, 22, fixed, none, treat_request_client_login) \
  DISPATCH_ROW(REQUEST_TYPE_PUBLIC_KEY, exact, 269, 269, fixed, none, treat_request_public_key) \
  DISPATCH_ROW(REQUEST_TYPE_RESPONSE, exact, 592, 592, fixed, none, treat_request_response) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREA_INFO, exact, 6, 6, fixed, none, treat_request_get_area_info) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MY_DOMAINS, exact, 12, 12, fixed, none, treat_request_get_my_domains) \
  DISPATCH_ROW(REQUEST_TYPE_RENT_AREA, exact, 10, 10, fixed, none, treat_request_rent_area) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_INFO, exact, 12, 12, fixed, none, treat_request_get_domain_info) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_DOMAIN_INFO, exact, 376, 376, fixed, none, treat_request_put_domain_info) \
  DISPATCH_ROW(REQUEST_TYPE_CHANGE_MEMBER_RANK, exact, 25, 25, fixed, none, treat_request_change_member_rank) \
  DISPATCH_ROW(REQUEST_TYPE_ADD_MEMBER, exact, 28, 28, fixed, none, treat_request_add_member) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_MEMBER, exact, 28, 28, fixed, none, treat_request_delete_member) \
  DISPATCH_ROW(REQUEST_TYPE_PAY_RENT, exact, 12, 12, fixed, none, treat_request_pay_rent) \
  DISPATCH_ROW(REQUEST_TYPE_CHEATOUT, exact, 7, 7, fixed, none, treat_request_cheatout) \
  DISPATCH_ROW(REQUEST_TYPE_CANCEL_BLOCKING, exact, 8, 8, fixed, none, treat_request_cancel_blocking) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PHOTO2, any, 0, 0, sized, none, treat_request_put_photo2) \
  DISPATCH_ROW(REQUEST_TYPE_VOICE_VOLUME, exact, 8, 8, fixed, none, treat_request_voice_volume) \
  DISPATCH_ROW(REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME, exact, 10, 10, fixed, none, treat_request_set_voice_broadcaster_volume) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_TOUCH, exact, 33, 33, fixed, tick_due, treat_request_event_touch) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_CLICK_AVATAR, exact, 9, 9, fixed, tick_due, treat_request_event_click_avatar) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_COLLISION, exact, 21, 21, fixed, tick_due, treat_request_event_collision) \
  DISPATCH_ROW(REQUEST_TYPE_MENU_SELECTED, exact, 16, 16, fixed, tick_due, treat_request_menu_selected) \
  DISPATCH_ROW(REQUEST_TYPE_CONTROL_KEYS, exact, 28, 28, fixed, tick_due, treat_request_control_keys) \
  DISPATCH_ROW(REQUEST_TYPE_CAMERA_FOCUS, exact, 32, 32, fixed, tick_due, treat_request_camera_focus) \
  DISPATCH_ROW(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, any, 0, 0, sized, none, treat_request_send_public_chat_line) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AVATAR_BASIC_INFO, exact, 6, 6, fixed, none, treat_request_get_avatar_basic_info) \
  DISPATCH_ROW(REQUEST_TYPE_GET_USER_BASIC_INFO, exact, 20, 20, fixed, none, treat_request_get_user_basic_info) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MEMBERS, exact, 28, 28, fixed, none, treat_request_get_members) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREAS, exact, 14, 14, fixed, none, treat_request_get_areas) \
  DISPATCH_ROW(REQUEST_TYPE_GET_NEARBY_MEMBERS, exact, 12, 12, fixed, none, treat_request_get_nearby_members) \
  DISPATCH_ROW(REQUEST_TYPE_SEARCH_DOMAINS, at_most, 0, 166, sized, none, treat_request_search_domains) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, between, 4, 1548, sized, none, treat_request_get_domains_short_info) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_INFORMATION, exact, 20, 20, fixed, none, treat_request_get_domain_information) \
  DISPATCH_ROW(REQUEST_TYPE_EXTERN_ACTION, exact, 20, 20, fixed, none, treat_request_extern_action) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PHOTO4, any, 0, 0, sized, none, treat_request_put_photo4) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PROFILE_INFO, exact, 581, 581, fixed, none, treat_request_put_profile_info) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DISPLAY_PROFILE, exact, 20, 20, fixed, none, treat_request_get_display_profile) \
  DISPATCH_ROW(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, exact, 34, 34, fixed, none, treat_request_set_ban_and_nb_areas_allowed) \
  DISPATCH_ROW(REQUEST_TYPE_GET_PHOTO, exact, 24, 24, fixed, none, treat_request_get_photo) \
  DISPATCH_ROW(REPLY_TYPE_GET_PHOTO, any, 0, 0, sized, none, treat_reply_get_photo) \
  DISPATCH_ROW(REQUEST_TYPE_SENDME_PHOTO, any, 0, 0, sized, none, treat_request_sendme_photo) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MY_ROLES, exact, 8, 8, fixed, none, treat_request_get_my_roles) \
  DISPATCH_ROW(REQUEST_TYPE_SET_TELEPORT_POSITION, exact, 8, 8, fixed, none, treat_request_set_teleport_position) \
  DISPATCH_ROW(REQUEST_TYPE_GET_BLOCKINGS, exact, 12, 12, fixed, none, treat_request_get_blockings) \
  DISPATCH_ROW(REQUEST_TYPE_START_STOP_WEBCAM, exact, 5, 5, fixed, none, treat_request_start_stop_webcam) \
  DISPATCH_ROW(REQUEST_TYPE_VIEW_WEBCAM, exact, 7, 7, fixed, none, treat_request_view_webcam) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_ACTIVITY, exact, 8, 8, fixed, none, treat_request_client_activity) \
  DISPATCH_ROW(REQUEST_TYPE_GET_FREE_AREA_LIST, exact, 4, 4, fixed, none, treat_request_get_free_area_list) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_AREA, exact, 14, 14, fixed, none, treat_request_enter_area) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, at_least, 8, 0, sized, none, treat_request_enter_multiple_areas) \
  DISPATCH_ROW(REQUEST_TYPE_AREA_SHORT_INFO_CHANGED, exact, 6, 6, fixed, none, treat_request_area_short_info_changed) \
  DISPATCH_ROW(REQUEST_TYPE_LEAVE_AREAS, at_least, 4, 0, sized, none, treat_request_leave_areas) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES, exact, 14, 14, fixed, none, treat_request_get_area_all_object_attributes) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_CONTAINERS, at_least, 5, 0, kind_byte, none, treat_request_load_containers) \
  DISPATCH_ROW(REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER, exact, 23, 23, fixed, none, treat_request_wait_then_load_container) \
  DISPATCH_ROW(REQUEST_TYPE_CREATE_OBJECT, exact, 21, 21, fixed, none, treat_request_create_object) \
  DISPATCH_ROW(REQUEST_TYPE_OPEN_OBJECT, exact, 8, 8, fixed, none, treat_request_open_object) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_OBJECT, exact, 8, 8, fixed, none, treat_request_delete_object) \
  DISPATCH_ROW(REQUEST_TYPE_MOVE_OBJECT, exact, 28, 28, fixed, none, treat_request_move_object) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_NAME, exact, 40, 40, fixed, none, treat_request_set_object_name) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, exact, 14, 14, fixed, none, treat_request_set_object_attributes) \
  DISPATCH_ROW(REQUEST_TYPE_LOCK_MESH, exact, 9, 9, fixed, none, treat_request_lock_mesh) \
  DISPATCH_ROW(REQUEST_TYPE_UNLOCK_MESH, exact, 9, 9, fixed, none, treat_request_unlock_mesh) \
  DISPATCH_ROW(REQUEST_TYPE_TEST_CONTAINERS_EXIST, at_least, 9, 0, value_and_kind, none, treat_request_test_containers_exist) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_CONTAINER, at_least, 5, 0, kind_byte, none, treat_request_put_container) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_MESH, exact, 26, 26, fixed, none, treat_request_set_object_mesh) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION, exact, 23, 23, fixed, none, treat_request_update_object_mesh_position) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION, exact, 41, 41, fixed, none, treat_request_update_object_mesh_option) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_DOMAIN, exact, 8, 8, fixed, none, treat_request_enter_domain) \
  DISPATCH_ROW(REQUEST_TYPE_LEAVE_DOMAIN, exact, 8, 8, fixed, none, treat_request_leave_domain) \
  DISPATCH_ROW(REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, exact, 13, 13, fixed, none, treat_request_get_object_container_and_items) \
  DISPATCH_ROW(REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER, any, 0, 0, sized, none, treat_request_rezz_object_from_container) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_OBJECT_ITEMS, exact, 12, 12, fixed, none, treat_request_load_object_items) \
  DISPATCH_ROW(REQUEST_TYPE_ADD_OBJECT_ITEM, exact, 77, 77, fixed, none, treat_request_add_object_item) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_ITEM, exact, 81, 81, fixed, none, treat_request_update_object_item) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_OBJECT_ITEM, exact, 12, 12, fixed, none, treat_request_delete_object_item) \
  DISPATCH_ROW(REQUEST_TYPE_SCRIPT_LOCK, exact, 16, 16, fixed, none, treat_request_script_lock) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LISTING, exact, 12, 12, fixed, none, treat_request_get_listing) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, exact, 16, 16, fixed, none, treat_request_vehicle_avatar_collision) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION, exact, 16, 16, fixed, none, treat_request_vehicle_vehicle_collision) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, exact, 16, 16, fixed, none, treat_request_vehicle_object_collision) \
  DISPATCH_ROW(REQUEST_TYPE_SET_SKIN, exact, 24, 24, fixed, none, treat_request_set_skin) \
  DISPATCH_ROW(REQUEST_TYPE_SET_SHAPE, exact, 20, 20, fixed, none, treat_request_set_shape) \
  DISPATCH_ROW(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, exact, 24, 24, fixed, none, treat_request_set_animation_override) \
  DISPATCH_ROW(REQUEST_TYPE_SET_PERSONAL_ANIMATION, exact, 39, 39, fixed, none, treat_request_set_personal_animation) \
  DISPATCH_ROW(REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED, exact, 6, 6, fixed, none, treat_request_authorization_personal_animation_granted) \
  DISPATCH_ROW(REQUEST_TYPE_ABANDON_AREA, exact, 6, 6, fixed, none, treat_request_abandon_area) \
  DISPATCH_ROW(REQUEST_TYPE_REASSIGN_AREA, exact, 10, 10, fixed, none, treat_request_reassign_area) \
  DISPATCH_ROW(REQUEST_TYPE_ATTACH_OBJECT, exact, 60, 60, fixed, none, treat_request_attach_object) \
  DISPATCH_ROW(EVENT_TYPE_GET_CRASH_REPORT, any, 0, 0, sized, none, treat_event_get_crash_report) \
  DISPATCH_ROW(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, exact, 4, 4, fixed, none, treat_request_stop_all_animations_after_teleport) \
  DISPATCH_ROW(REQUEST_TYPE_DATA_FROM_INVENTORY, exact, 2164, 2164, fixed, none, treat_request_data_from_inventory) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LOD_CHALLENGE, exact, 4, 4, fixed, none, treat_request_get_lod_challenge) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LODS, exact, 16, 16, fixed, none, treat_request_get_lods) \
  DISPATCH_ROW(REQUEST_TYPE_USER_PAYS, exact, 48, 48, fixed, none, treat_request_user_pays) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_DROP_IMAGE, exact, 49, 49, fixed, none, treat_request_event_drop_image) \
  DISPATCH_ROW(REQUEST_TYPE_INTERTAVRIN_MESSAGE, any, 0, 0, sized, events_pending, treat_request_intertavrin_message) \
  DISPATCH_ROW(REQUEST_TYPE_SHOT, exact, 7, 7, fixed, events_pending, treat_request_shot) \
  DISPATCH_ROW(REQUEST_TYPE_ALL_CLOTHES_SENT, any, 0, 0, session_only, none, treat_request_all_clothes_sent) \
  DISPATCH_ROW(REQUEST_TYPE_GET_TAVRIN_COLORS, exact, 4, 4, fixed, none, treat_request_get_tavrin_colors) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_TAVRIN_COLORS, exact, 168, 168, fixed, none, treat_request_put_tavrin_colors) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_COLORS, exact, 12, 12, fixed, none, treat_request_get_domain_colors) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_DOMAIN_COLORS, exact, 175, 175, fixed, none, treat_request_put_domain_colors) \
  DISPATCH_ROW(REQUEST_TYPE_CHANGE_SETTINGS, exact, 17, 17, fixed, none, treat_request_change_settings) \
  DISPATCH_ROW(REQUEST_TYPE_GET_CLIENT_EXECUTABLE, exact, 8, 8, fixed, none, treat_request_get_client_executable) \
  DISPATCH_ROW(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, exact, 8, 8, fixed, none, treat_request_get_client_executable2) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE, any, 0, 0, sized, none, treat_request_put_client_executable) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_CONTAINERS_SLOW, at_least, 5, 0, kind_byte, none, treat_request_load_containers_slow) \
  DISPATCH_ROW(REQUEST_TYPE_URL_LIST, any, 0, 0, sized, none, treat_request_url_list) \
  DISPATCH_ROW(REQUEST_TYPE_ASK_RELAY_IMAGE, exact, 10, 10, fixed, none, treat_request_ask_relay_image) \
  DISPATCH_ROW(REPLY_TYPE_RELAY_IMAGE, any, 0, 0, sized, none, treat_reply_relay_image) \
  DISPATCH_ROW(REQUEST_TYPE_GET_SERVER_BACKUP, exact, 520, 520, fixed, none, treat_request_get_server_backup) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRIM1, any, 0, 0, sized, none, treat_request_money_trim1) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRANS2, any, 0, 0, sized, none, treat_request_money_trans2) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRANS_ACK1, exact, 12, 12, fixed, none, treat_request_money_trans_ack1) \
  DISPATCH_ROW(REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, exact, 24, 24, fixed, none, treat_request_obtain_export_domain_list) \
  DISPATCH_ROW(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, any, 0, 0, sized, none, treat_event_obtain_export_domain_list) \
  DISPATCH_ROW(REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, exact, 84, 84, fixed, none, treat_request_get_website_page_info) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_WEBSITE_PAGE, any, 0, 0, sized, none, treat_request_put_website_page) \
  DISPATCH_ROW(REQUEST_TYPE_GET_WEBSITE_UPDATE, exact, 12, 12, fixed, none, treat_request_get_website_update) \
  DISPATCH_ROW(EVENT_TYPE_GET_WEBSITE_UPDATE, any, 0, 0, sized, none, treat_event_get_website_update) \
  DISPATCH_ROW(REQUEST_TYPE_SEND_BAN_LIST, any, 0, 0, sized, none, treat_request_send_ban_list) \
  DISPATCH_ROW(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, exact, 12, 12, fixed, none, treat_request_ask_changed_home_servers) \
  DISPATCH_ROW(REPLY_TYPE_CHANGED_HOME_SERVERS, any, 0, 0, sized, none, treat_reply_changed_home_servers) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LAG_INFO, exact, 7, 7, fixed, none, treat_request_get_lag_info) \

