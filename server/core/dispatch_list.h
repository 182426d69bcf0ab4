// server/core/dispatch_list.h: every job type that the server handles, with
// its size rule, the shape of its handler's arguments and its special
// treatment. Expanded by server/core/dispatch_table.h into the dispatch rows.
// A type not in this list is illegal on the server. The handlers are not
// named here: the subsystem that owns a type binds its handler at start-up
// (dispatch_table::bind).
//
// Each row: DISPATCH_ROW(type, rule, low, high, form, special, peer)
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
//   peer     who may send the job, checked after the size rule and before the
//            handler: session (a logged-in session), server (the connection
//            this server opened to poll another server), any (no check: the
//            login jobs, the keep-alive, jobs of tools and of other servers,
//            whose handlers check what they need themselves)
#pragma once

// The type is the lookup key, and a lookup that stops at the first match hides a second row for
// it. Bounds are inclusive: between 8, 278 passes 8 and 278 but not 7 or 279. A 0 in a bound that
// the rule does not use is a filler. The minimum of 5 for kind_byte and 9 for value_and_kind keeps
// the unsigned subtraction from wrapping: a 4-byte job would give 4 - 5 = 4294967295. The last row
// also ends in a backslash, so the blank line after it belongs to the macro and must stay.
#define TAVRIN_DISPATCH_ROWS(DISPATCH_ROW) \
  DISPATCH_ROW(REQUEST_TYPE_MY_AVATAR_MOVE, exact, 52, 52, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_AVATAR_MOVE_ACK, at_least, 4, 0, after_type, result_ignored, session) \
  DISPATCH_ROW(REQUEST_TYPE_MY_VEHICLE_MOVE, between, 8, 278, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_MOVED_ACK, exact, 10, 10, fixed, drop_bad_size, any) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, exact, 21, 21, fixed, disconnect_after, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUSH_AVATAR, exact, 18, 18, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUSH_VEHICLE, exact, 32, 32, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VOICE_DATA, at_least, 12, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_STATISTICS_KEEP_ALIVE, exact, 12, 12, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_LOGIN, exact, 22, 22, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, exact, 22, 22, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUBLIC_KEY, exact, 269, 269, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_RESPONSE, exact, 592, 592, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREA_INFO, exact, 6, 6, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MY_DOMAINS, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_RENT_AREA, exact, 10, 10, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_INFO, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_DOMAIN_INFO, exact, 376, 376, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CHANGE_MEMBER_RANK, exact, 25, 25, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ADD_MEMBER, exact, 28, 28, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_MEMBER, exact, 28, 28, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PAY_RENT, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CHEATOUT, exact, 7, 7, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CANCEL_BLOCKING, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PHOTO2, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VOICE_VOLUME, exact, 8, 8, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME, exact, 10, 10, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_TOUCH, exact, 33, 33, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_CLICK_AVATAR, exact, 9, 9, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_COLLISION, exact, 21, 21, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_MENU_SELECTED, exact, 16, 16, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_CONTROL_KEYS, exact, 28, 28, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_CAMERA_FOCUS, exact, 32, 32, fixed, tick_due, session) \
  DISPATCH_ROW(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AVATAR_BASIC_INFO, exact, 6, 6, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_USER_BASIC_INFO, exact, 20, 20, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MEMBERS, exact, 28, 28, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREAS, exact, 14, 14, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_NEARBY_MEMBERS, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SEARCH_DOMAINS, at_most, 0, 166, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, between, 4, 1548, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_INFORMATION, exact, 20, 20, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_EXTERN_ACTION, exact, 20, 20, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PHOTO4, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_PROFILE_INFO, exact, 581, 581, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DISPLAY_PROFILE, exact, 20, 20, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, exact, 34, 34, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_PHOTO, exact, 24, 24, fixed, none, any) \
  DISPATCH_ROW(REPLY_TYPE_GET_PHOTO, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_SENDME_PHOTO, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_MY_ROLES, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_TELEPORT_POSITION, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_BLOCKINGS, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_START_STOP_WEBCAM, exact, 5, 5, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VIEW_WEBCAM, exact, 7, 7, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CLIENT_ACTIVITY, exact, 8, 8, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_FREE_AREA_LIST, exact, 4, 4, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_AREA, exact, 14, 14, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, at_least, 8, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_AREA_SHORT_INFO_CHANGED, exact, 6, 6, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_LEAVE_AREAS, at_least, 4, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES, exact, 14, 14, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_CONTAINERS, at_least, 5, 0, kind_byte, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER, exact, 23, 23, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CREATE_OBJECT, exact, 21, 21, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_OPEN_OBJECT, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_OBJECT, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_MOVE_OBJECT, exact, 28, 28, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_NAME, exact, 40, 40, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, exact, 14, 14, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_LOCK_MESH, exact, 9, 9, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_UNLOCK_MESH, exact, 9, 9, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_TEST_CONTAINERS_EXIST, at_least, 9, 0, value_and_kind, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_CONTAINER, at_least, 5, 0, kind_byte, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_OBJECT_MESH, exact, 26, 26, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION, exact, 23, 23, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION, exact, 41, 41, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ENTER_DOMAIN, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_LEAVE_DOMAIN, exact, 8, 8, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, exact, 13, 13, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_OBJECT_ITEMS, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ADD_OBJECT_ITEM, exact, 77, 77, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_UPDATE_OBJECT_ITEM, exact, 81, 81, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_DELETE_OBJECT_ITEM, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SCRIPT_LOCK, exact, 16, 16, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LISTING, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, exact, 16, 16, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION, exact, 16, 16, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, exact, 16, 16, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_SKIN, exact, 24, 24, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_SHAPE, exact, 20, 20, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, exact, 24, 24, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_SET_PERSONAL_ANIMATION, exact, 39, 39, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED, exact, 6, 6, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_ABANDON_AREA, exact, 6, 6, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_REASSIGN_AREA, exact, 10, 10, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ATTACH_OBJECT, exact, 60, 60, fixed, none, session) \
  DISPATCH_ROW(EVENT_TYPE_GET_CRASH_REPORT, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, exact, 4, 4, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_DATA_FROM_INVENTORY, exact, 2164, 2164, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LOD_CHALLENGE, exact, 4, 4, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LODS, exact, 16, 16, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_USER_PAYS, exact, 48, 48, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_EVENT_DROP_IMAGE, exact, 49, 49, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_INTERTAVRIN_MESSAGE, any, 0, 0, sized, events_pending, any) \
  DISPATCH_ROW(REQUEST_TYPE_SHOT, exact, 7, 7, fixed, events_pending, session) \
  DISPATCH_ROW(REQUEST_TYPE_ALL_CLOTHES_SENT, any, 0, 0, session_only, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_TAVRIN_COLORS, exact, 4, 4, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_TAVRIN_COLORS, exact, 168, 168, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_DOMAIN_COLORS, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_DOMAIN_COLORS, exact, 175, 175, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_CHANGE_SETTINGS, exact, 17, 17, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_CLIENT_EXECUTABLE, exact, 8, 8, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, exact, 8, 8, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_LOAD_CONTAINERS_SLOW, at_least, 5, 0, kind_byte, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_URL_LIST, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_ASK_RELAY_IMAGE, exact, 10, 10, fixed, none, session) \
  DISPATCH_ROW(REPLY_TYPE_RELAY_IMAGE, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_SERVER_BACKUP, exact, 520, 520, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRIM1, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRANS2, any, 0, 0, sized, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_MONEY_TRANS_ACK1, exact, 12, 12, fixed, none, session) \
  DISPATCH_ROW(REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, exact, 24, 24, fixed, none, any) \
  DISPATCH_ROW(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, any, 0, 0, sized, none, server) \
  DISPATCH_ROW(REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, exact, 84, 84, fixed, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_PUT_WEBSITE_PAGE, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_GET_WEBSITE_UPDATE, exact, 12, 12, fixed, none, any) \
  DISPATCH_ROW(EVENT_TYPE_GET_WEBSITE_UPDATE, any, 0, 0, sized, none, server) \
  DISPATCH_ROW(REQUEST_TYPE_SEND_BAN_LIST, any, 0, 0, sized, none, any) \
  DISPATCH_ROW(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, exact, 12, 12, fixed, none, any) \
  DISPATCH_ROW(REPLY_TYPE_CHANGED_HOME_SERVERS, any, 0, 0, sized, none, server) \
  DISPATCH_ROW(REQUEST_TYPE_GET_LAG_INFO, exact, 7, 7, fixed, none, session) \

