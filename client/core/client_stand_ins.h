// client/core/client_stand_ins.h: the calls that the main window and the
// state machine make into modules not built yet, each a named stand-in that
// records its call (take_stand_in_calls) and does nothing else. The module
// that builds one removes it from here.
//
//   window_handler_for          the handler of a client window by dialog id
//                               (window_hooks.h's when set)
//   prepare_profile_window      the profile window's copy of the profile and photo
//   start_renderer              -1: no renderer in this version
//   release_renderer            exit step of the full edition
//   reset_client_modules        every module's reset between connections
//   start_drop_thread, stop_drop_thread
//   set_raw_mouse, clear_mouse_ring, push_mouse_event, drag_camera_with_mouse,
//   cancel_started_drags
//   set_camera_pause_count      the scene's camera pause
//   count_down_purchase_windows
//   chat_world_update           the chat edition's tick in the world
//   treat_key_event, treat_command   keys and commands
//   set_arrow_walk_window, show_tutorial_at_start (window_hooks.h's when
//   set), check_backup_reminder
//   send_client_disconnects_now
// Channel threads and login:
//   is_avatar_blocked           false: no blockings list yet
//   webcam_poll_step, end_webcam_exchanges
//   show_rented_land_notice, create_own_avatar,
//   start_appearance_senders, run_inventory_login_steps,
//   refresh_domain_search_window
//   notify_rights_change, land_changed, show_rent_message, refresh_people_list
//   stop_sending_control_keys, open_land_information_window, set_camera_mode
// Containers:
//   build_container_resource    the scene's builders of a resource from a cached container
//   object_editor_mesh_arrived  the object editor's mesh parts
//   load_cached_bvh_animation   the scene's animation builder (nullptr)
//   script_listing_arrived, avatar_picture_arrived,
//   inventory_waiting_container_arrived, avatar_container_arrived,
//   chat_picture_arrived, sky_container_arrived      container reply tags
//   object_editor_mesh_stored, mesh_editor_texture_stored, upload_queue_answers,
//   object_editor_mesh_answers, complete_picture_drop,
//   complete_chat_picture_upload                     "does the server have it" answers
// Channel 6 and the area loading:
//   camera_position_record, own_avatar_position_record  the camera's and the
//                               own avatar's position: both the own target
//   upload_rezz_step, upload_object_item_step, upload_attach_step
//                               the three upload queues on ready-to-send
//   queue_people_event          the people window's event list
//   payment_question_state      0: no payment question is open
// Object loader and object events:
//   reset_object_views, reset_scene_sounds, free_resource_tables,
//   create_resource_tables, reset_resource_table
//                               the scene's tables in the module reset
//   open_object_list_window     the object list window (dialog 9)
//   make_texture_frames         the frames of a texture container: one
//                               frame for raw pixels, -1 otherwise
// Channel-2 records read by windows that do not exist yet are kept in
// client/core/channel2_events.h.
//
// Threads: the window thread calls them; the log has its own lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/own_position.h"
#include "client/core/window_event.h"
#include "gui/dialog_record.h"

namespace tavrin {

// The calls made so far, in order ("name" or "name(arguments)"); the log is emptied.
std::vector<std::string> take_stand_in_calls();
void note_stand_in_call(std::string call);

dialog_handler window_handler_for(int32_t dialog_id);
void prepare_profile_window();
int32_t start_renderer();
void release_renderer();
void reset_client_modules();
uint64_t start_drop_thread();
void stop_drop_thread(uint64_t id);
void set_raw_mouse(int32_t on);
void clear_mouse_ring();
void push_mouse_event(int32_t x, int32_t y, int32_t button, int32_t pressed);
void drag_camera_with_mouse(int32_t x, int32_t y);
void cancel_started_drags();
void set_camera_pause_count(int32_t frames);
void count_down_purchase_windows();
void chat_world_update();
void treat_key_event(const window_event& event);
void treat_command(uint16_t code);
void set_arrow_walk_window(int32_t open);
void show_tutorial_at_start();
void check_backup_reminder();
void send_client_disconnects_now(int32_t reason);

bool is_avatar_blocked(const uint8_t signature[16]);
void webcam_poll_step();
void end_webcam_exchanges(uint32_t session);
void build_container_resource(uint8_t kind, uint8_t level_mask, const uint8_t signature[16]);
void object_editor_mesh_arrived(const uint8_t signature[16]);
const void* load_cached_bvh_animation(const uint8_t signature[16]);
void script_listing_arrived(const uint8_t signature[16]);
void avatar_picture_arrived(const uint8_t signature[16]);
void inventory_waiting_container_arrived(uint8_t kind, const uint8_t signature[16]);
void avatar_container_arrived(uint8_t kind);
void chat_picture_arrived(const uint8_t signature[16]);
void sky_container_arrived();
void object_editor_mesh_stored(uint8_t stored);
void mesh_editor_texture_stored(uint8_t stored);
void upload_queue_answers(uint32_t request_number, uint8_t kind, const uint8_t* answers, uint32_t count);
void object_editor_mesh_answers(uint8_t kind, const uint8_t* answers, uint32_t count);
void complete_picture_drop(uint32_t serial, uint8_t stored);
void complete_chat_picture_upload(uint32_t slot, uint8_t stored);
void show_rented_land_notice(uint32_t domain, const uint8_t* notice);
void create_own_avatar(uint16_t session_id);
void start_appearance_senders();
void run_inventory_login_steps();
void refresh_domain_search_window();
void notify_rights_change(uint32_t rights);
void land_changed();
void show_rent_message(uint32_t result);
void refresh_people_list(uint16_t session);
void stop_sending_control_keys();
void open_land_information_window();
void set_camera_mode(int32_t mode);

own_position_record camera_position_record();
own_position_record own_avatar_position_record();
void upload_rezz_step();
void upload_object_item_step();
void upload_attach_step();
void queue_people_event(int32_t kind, const std::vector<uint8_t>& data);
int32_t payment_question_state(int32_t slot);

void reset_object_views();
void reset_scene_sounds();
void free_resource_tables();
void create_resource_tables();
void reset_resource_table();
void open_object_list_window();
struct texture_frame_set {
  std::vector<std::vector<uint8_t>> frames;  // RGBA pixels
  uint32_t width = 0, height = 0;
};
int32_t make_texture_frames(const uint8_t* content, uint32_t length, texture_frame_set& frames);

}  // namespace tavrin
