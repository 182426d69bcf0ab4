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
  ROW(4, EVENT_TYPE_BLOCKINGS_PAGE, any_job_size, treat_event_blockings_page)                    \
  ROW(4, EVENT_TYPE_VIEW_WEBCAM, 26, treat_event_view_webcam)                                    \
  ROW(4, EVENT_TYPE_MEDIA_PLAY, 2056, treat_event_media_play)                                    \
  ROW(4, EVENT_TYPE_MEDIA_ACTION, 17, treat_event_media_action)                                  \
  ROW(6, EVENT_TYPE_EDIT_OBJECT, 8, treat_event_edit_object)                                                  \
  ROW(6, EVENT_TYPE_OBJECT_ERROR, 12, treat_event_object_error)                                               \
  ROW(6, EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, 60, treat_event_ask_money_to_buy_object)                         \
  ROW(6, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, any_job_size, treat_event_get_object_container_and_items) \
  ROW(6, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY, 80, treat_event_give_simple_item)                     \
  ROW(6, EVENT_TYPE_LOAD_OBJECT_ITEMS, any_job_size, treat_event_load_object_items)                           \
  ROW(6, EVENT_TYPE_OBJECT_ITEM_ADDED, 88, treat_event_object_item_added)                                     \
  ROW(6, EVENT_TYPE_OBJECT_ITEM_UPDATED, 88, treat_event_object_item_updated)                                 \
  ROW(6, EVENT_TYPE_OBJECT_ITEM_DELETED, 12, treat_event_object_item_deleted)                                 \
  ROW(6, EVENT_TYPE_SCRIPT_LOCK, 13, treat_event_script_lock)                                                 \
  ROW(6, EVENT_TYPE_COMPILE_ERROR, 124, treat_event_compile_error)                                            \
  ROW(6, EVENT_TYPE_SKIN_UNKNOWN, 8, treat_event_skin_unknown)                                                \
  ROW(6, EVENT_TYPE_SHAPE_UNKNOWN, 4, treat_event_shape_unknown)                                              \
  ROW(6, EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, 8, treat_event_animation_override_unknown)                    \
  ROW(6, EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN, 41, treat_event_personal_animation_unknown)                   \
  ROW(6, EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION, 22, treat_event_ask_authorization_animation)        \
  ROW(6, EVENT_TYPE_PLAY_SOUND, 28, treat_event_play_sound)                                                   \
  ROW(6, EVENT_TYPE_BLOCK_WORN_ATTACHMENT, 40, treat_event_block_worn_attachment)                             \
  ROW(6, EVENT_TYPE_SAVE_DATA_IN_INVENTORY, 2160, treat_event_save_data_in_inventory)                         \
  ROW(6, EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, 120, treat_event_load_data_from_inventory)                      \
  ROW(6, EVENT_TYPE_UNWEAR_OBJECT, 9, treat_event_unwear_object)                                              \
  ROW(6, EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS, 45, treat_event_unwear_simple_containers)                       \
  ROW(6, EVENT_TYPE_PAY_MONEY, 84, treat_event_pay_money)                                                     \
  ROW(6, EVENT_TYPE_ASK_PAY, 64, treat_event_ask_pay)                                                         \
  ROW(6, EVENT_TYPE_SHOW_MONEY_DIALOG, 4, treat_event_show_money_dialog)                                      \
  ROW(6, EVENT_TYPE_ARM_RANGE, 8, treat_event_arm_range)                                                      \
  ROW(6, EVENT_TYPE_GET_TAVRIN_COLORS, 168, treat_event_get_tavrin_colors)                                    \
  ROW(6, EVENT_TYPE_GET_DOMAIN_COLORS, 179, treat_event_get_domain_colors)                                    \
  ROW(6, EVENT_TYPE_ENABLE_CONTROL_KEYS, 12, treat_event_enable_control_keys)                                 \
  ROW(6, EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, 23, treat_event_enable_camera_focus_check)                     \
  ROW(7, REQUEST_TYPE_WEBCAM_IMAGE, 19, treat_request_webcam_image)                              \
  ROW(7, REPLY_TYPE_WEBCAM_IMAGE, any_job_size, treat_reply_webcam_image)                        \
  ROW(7, REPLY_TYPE_ASK_RELAY_IMAGE, any_job_size, treat_reply_ask_relay_image)                  \
  ROW(7, REQUEST_TYPE_RELAY_IMAGE, 4, treat_request_relay_image)                                 \

// The handler of every row above: the job is dropped (0), the first job of
// each type traced as "info: channel=%u : job type %u (%s) not handled yet\n".
int32_t not_handled_yet(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
