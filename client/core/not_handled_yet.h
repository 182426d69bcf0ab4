// client/core/not_handled_yet.h: every job type that the client accepts but
// whose handler is not built yet, in one place. Each row is served by its
// channel's not_handled_yet handler: the size is checked by the job table
// like any other row, the job is dropped, and the first job of each type is
// traced. A module that builds a handler moves its row into the job table
// (client/core/client_job_table.cpp) and removes it here.
//
// ROW(channel, job type, size or any_job_size, handler that will serve it)
#pragma once
#include <cstdint>

namespace tavrin {

#define TAVRIN_CLIENT_NOT_HANDLED_ROWS(ROW)                                                      \
  ROW(2, EVENT_TYPE_GET_DOMAIN_INFO, 449, treat_event_get_domain_info)                           \
  ROW(2, EVENT_TYPE_MEMBER_ADDED, 141, treat_event_member_added)                                 \
  ROW(2, EVENT_TYPE_SHOW_STOP_MENU, 5, treat_event_show_stop_menu)                               \
  ROW(2, EVENT_TYPE_DISPLAY_MENU, any_job_size, treat_event_display_menu)                        \
  ROW(3, EVENT_TYPE_AVATAR_DISCONNECTED, 6, treat_event_avatar_disconnected)                     \
  ROW(3, EVENT_TYPE_RECEIVE_CHAT_LINE, any_job_size, treat_event_receive_chat_line)              \
  ROW(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, any_job_size, treat_chat_line_from_object)    \
  ROW(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, any_job_size, treat_chat_from_attachment) \
  ROW(3, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, any_job_size, treat_flooding_complaint)     \
  ROW(3, EVENT_TYPE_START_EARTHQUAKE, 12, treat_event_start_earthquake)                          \
  ROW(4, REPLY_TYPE_AVATAR_BASIC_INFO, 127, treat_reply_avatar_basic_info)                       \
  ROW(4, REPLY_TYPE_USER_BASIC_INFO, 124, treat_reply_user_basic_info)                           \
  ROW(4, EVENT_TYPE_GET_MEMBERS, any_job_size, treat_event_get_members)                          \
  ROW(4, EVENT_TYPE_GET_AREAS, any_job_size, treat_event_get_areas)                              \
  ROW(4, EVENT_TYPE_GET_NEARBY_MEMBERS, any_job_size, treat_event_get_nearby_members)            \
  ROW(4, EVENT_TYPE_SEARCH_DOMAINS, any_job_size, treat_event_search_domains)                    \
  ROW(4, EVENT_TYPE_GET_DOMAINS_SHORT_INFO, any_job_size, treat_event_get_domains_short_info)    \
  ROW(4, EVENT_TYPE_GET_DOMAIN_INFORMATION, 396, treat_event_get_domain_information)             \
  ROW(4, EVENT_TYPE_WALLPAPER_CHANGED, 24, treat_event_wallpaper_changed)                        \
  ROW(4, EVENT_TYPE_EXTERN_ACTION, 278, treat_event_extern_action)                               \
  ROW(4, EVENT_TYPE_TELEPORT_TO_TAVRIN, 260, treat_event_teleport_to_tavrin)                     \
  ROW(4, EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12, treat_event_add_experience)                   \
  ROW(4, EVENT_TYPE_GET_DISPLAY_PROFILE, 707, treat_event_get_display_profile)                   \
  ROW(4, REPLY_TYPE_GET_PHOTO, any_job_size, treat_reply_get_photo)                              \
  ROW(4, EVENT_TYPE_SENDME_PHOTO, 20, treat_event_sendme_photo)                                  \
  ROW(4, EVENT_TYPE_GET_MY_ROLES, any_job_size, treat_event_get_my_roles)                        \
  ROW(4, EVENT_TYPE_TELEPORT, 18, treat_event_teleport)                                          \
  ROW(4, EVENT_TYPE_BLOCKINGS_PAGE, any_job_size, treat_event_blockings_page)                    \
  ROW(4, EVENT_TYPE_VIEW_WEBCAM, 26, treat_event_view_webcam)                                    \
  ROW(4, EVENT_TYPE_MEDIA_PLAY, 2056, treat_event_media_play)                                    \
  ROW(4, EVENT_TYPE_MEDIA_ACTION, 17, treat_event_media_action)                                  \
  ROW(4, EVENT_TYPE_GET_FREE_AREA_LIST, any_job_size, treat_event_get_free_area_list)            \
  ROW(7, REPLY_TYPE_GET_CLIENT_EXECUTABLE2, 1048584, treat_reply_get_client_executable)          \
  ROW(7, REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 8, treat_reply_put_client_executable)                 \
  ROW(7, EVENT_TYPE_URL_LIST, any_job_size, treat_event_url_list)                                \
  ROW(7, REQUEST_TYPE_WEBCAM_IMAGE, 19, treat_request_webcam_image)                              \
  ROW(7, REPLY_TYPE_WEBCAM_IMAGE, any_job_size, treat_reply_webcam_image)                        \
  ROW(7, REPLY_TYPE_ASK_RELAY_IMAGE, any_job_size, treat_reply_ask_relay_image)                  \
  ROW(7, REQUEST_TYPE_RELAY_IMAGE, 4, treat_request_relay_image)                                 \
  ROW(7, EVENT_TYPE_GET_SERVER_BACKUP_DATA, any_job_size, treat_event_get_server_backup_data)    \
  ROW(7, EVENT_TYPE_MONEY_TRIM2, any_job_size, treat_event_money_trim)                           \
  ROW(7, EVENT_TYPE_MONEY_TRANS_ACK2, 4, treat_event_money_trans_ack)                            \
  ROW(7, EVENT_TYPE_MONEY_TRANS1, any_job_size, treat_event_money_trans)                         \
  ROW(7, EVENT_TYPE_GET_LAG_INFO, any_job_size, treat_event_get_lag_info)

// The handler of every row above: the job is dropped (0), the first job of
// each type traced as "info: channel=%u : job type %u (%s) not handled yet\n".
int32_t not_handled_yet(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
