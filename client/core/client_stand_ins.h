// client/core/client_stand_ins.h: the calls that the main window and the
// state machine make into modules not built yet, each a named stand-in that
// records its call (take_stand_in_calls) and does nothing else. The module
// that builds one removes it from here.
//
//   window_handler_for          the handler of a client window by dialog id
//                               (window_hooks.h's when set)
//   prepare_profile_window      the profile window's copy of the profile and photo
//   start_renderer              -1: no renderer (renderer_hooks.h's when set)
//   release_renderer            exit step of the full edition (renderer_hooks.h's when set)
//   count_down_purchase_windows
//   chat_world_update           the chat edition's tick in the world
//                               (chat_hooks.h's when set)
//   set_arrow_walk_window, show_tutorial_at_start, check_backup_reminder
//   (window_hooks.h's when set)
// Channel threads and login:
//   is_avatar_blocked           false: no blockings list yet (chat_hooks.h's
//                               when set)
//   show_rented_land_notice, create_own_avatar,
//   refresh_domain_search_window
//   land_changed, show_rent_message, refresh_people_list
//   stop_sending_control_keys, open_land_information_window
// Containers:
//   object_editor_mesh_arrived  the object editor's mesh parts
//   load_cached_bvh_animation   the scene's animation builder (nullptr)
//   script_listing_arrived, avatar_picture_arrived,
//   avatar_container_arrived,
//   chat_picture_arrived (chat_hooks.h's when set), sky_container_arrived
//   (sky_inputs.h's when set)                        container reply tags
//   object_editor_mesh_stored, mesh_editor_texture_stored,
//   complete_chat_picture_upload                     "does the server have it" answers
// Channel 6 and the area loading:
//   own_avatar_position_record  the own avatar's position: the own target
//                               (the camera's is camera_inputs.h's)
//   queue_people_event          the people window's event list (chat_hooks.h's
//                               when set)
// Object loader and object events:
//   reset_object_views, reset_scene_sounds, free_resource_tables,
//   create_resource_tables, reset_resource_table
//                               the scene's tables in the module reset (the
//                               first scene_step_hooks.h's, the second
//                               sound_hooks.h's, the last three
//                               resource_table_hooks.h's when set)
//   open_object_list_window     the object list window (dialog 9)
// Commands, keys, drops and the module reset (windows, inventory, scene,
// webcam and voice steps of later issues):
//   show_expiring_land_notice (window_hooks.h's when set), open_help_page,
//   toggle_inventory_window (window_hooks.h's when set),
//   toggle_land_search_window, open_click_menu, open_world_popup_menu,
//   open_own_avatar_popup_menu     the windows and menus the keys and commands open
//   is_mesh_editor_open (false), push_mesh_editor_command,
//   set_mesh_editor_multi_select   the mesh editor's keys
//   point_in_conversation_window  false: outside (chat_hooks.h's when set)
//   load_emoticon_sheet_step (notes "load_emoticon_sheet"; chat_hooks.h's
//   when set), allocate_renderer_lists,
//   copy_window_options, allocate_object_views, create_blocked_people_table,
//   allocate_movement_physics, clear_above_avatars_preference
//                               the once-per-run set-ups of the module reset
//   request_area_short_info, reset_people_list, reset_timed_entries (these
//   three also call chat_hooks.h's when set), reset_sky_state (sky_inputs.h's
//   when set), drain_inventory_item_events,
//   reset_webcam_viewer_wakeup, reload_inventory_presets,
//   clear_land_window_flags,
//   reset_own_avatar_movement, clear_driven_vehicle,
//   reset_timed_entries, reset_3d_sound (sound_hooks.h's when set),
//   release_held_resource, free_land_geometry, reload_cached_scene_containers,
//   drain_animation_requests,
//   clear_purchase_slots,
//   recreate_voice_encoder, clear_voice_flag   the module reset's steps
//   frame_step, set_shadow_map_count_step (renderer_hooks.h's when set;
//   noted as gfx_set_shadow_map_count), pick_under_mouse,
//   upload_override_flag, profile_state_for_uploads   the frame's steps
// Uploads, editing and appearance events (inventory, wearing code, object
// editor, mesh editor and sky of later waves):
//   queue_mesh_editor_part      the mesh editor's command of kind 8 for a
//                               part dropped into it
//   open_object_editor_window   dialog 7 on the edited object
//   apply_sky_colours           the world colours (sky_inputs.h's when set)
// Channel-2 records read by windows that do not exist yet are kept in
// client/core/channel2_events.h.
//
// Threads: the window thread calls them; the log has its own lock.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/camera_inputs.h"  // camera_position_record, set_camera_mode: now the camera's
#include "client/core/own_position.h"
#include "client/core/window_event.h"
#include "gui/dialog_record.h"

namespace tavrin {

// The calls made so far, in order ("name" or "name(arguments)"); the log is
// emptied. It keeps the latest calls only: nobody takes it in a running client.
std::vector<std::string> take_stand_in_calls();
void note_stand_in_call(std::string call);

dialog_handler window_handler_for(int32_t dialog_id);
void prepare_profile_window();
int32_t start_renderer();
void release_renderer();
void count_down_purchase_windows();
void chat_world_update();
void set_arrow_walk_window(int32_t open);
void show_tutorial_at_start();
void check_backup_reminder();

bool is_avatar_blocked(const uint8_t signature[16]);
void object_editor_mesh_arrived(const uint8_t signature[16]);
const void* load_cached_bvh_animation(const uint8_t signature[16]);
void script_listing_arrived(const uint8_t signature[16]);
void avatar_picture_arrived(const uint8_t signature[16]);
void avatar_container_arrived(uint8_t kind);
void chat_picture_arrived(const uint8_t signature[16]);
void sky_container_arrived();
void object_editor_mesh_stored(uint8_t stored);
void mesh_editor_texture_stored(uint8_t stored);
void complete_chat_picture_upload(uint32_t slot, uint8_t stored);
void show_rented_land_notice(uint32_t domain, const uint8_t* notice);
void create_own_avatar(uint16_t session_id);
void refresh_domain_search_window();
void land_changed();
void show_rent_message(uint32_t result);
void refresh_people_list(uint16_t session);
void stop_sending_control_keys();
void open_land_information_window();

own_position_record own_avatar_position_record();
void queue_people_event(int32_t kind, const std::vector<uint8_t>& data);

void reset_object_views();
void reset_scene_sounds();
void free_resource_tables();
void create_resource_tables();
void reset_resource_table();
void open_object_list_window();

// Commands, keys, drops and the module reset.
void show_expiring_land_notice();
void open_help_page(int32_t page);
void toggle_inventory_window();
void toggle_land_search_window();
void open_click_menu(int32_t x, int32_t y);
void open_world_popup_menu(int32_t x, int32_t y);
void open_own_avatar_popup_menu(int32_t x, int32_t y);
bool is_mesh_editor_open();
void push_mesh_editor_command(int32_t command);
void set_mesh_editor_multi_select(bool on);
bool point_in_conversation_window(int32_t x, int32_t y);
void load_emoticon_sheet_step();
void allocate_renderer_lists();
void copy_window_options();
void allocate_object_views();
void create_blocked_people_table();
void allocate_movement_physics();
void clear_above_avatars_preference();
void request_area_short_info();
void reset_sky_state();
void drain_inventory_item_events();
void reset_webcam_viewer_wakeup();
void reload_inventory_presets();
void reset_people_list();
void clear_land_window_flags();
void reset_own_avatar_movement();
void clear_driven_vehicle();
void reset_timed_entries();
void reset_3d_sound();
void release_held_resource();
void free_land_geometry();
void reload_cached_scene_containers();
void drain_animation_requests();
void clear_purchase_slots();
void recreate_voice_encoder();
void clear_voice_flag();

void queue_mesh_editor_part(const uint8_t mesh[16], uint16_t area, int8_t level, const uint16_t place[3]);
void open_object_editor_window();
void apply_sky_colours(const uint8_t record[164]);

// The frame's steps of the renderer, the scene, avatars, sound and the mesh
// editor: each notes its name (or name(arguments)).
void frame_step(const char* name);
void set_shadow_map_count_step(int32_t count);
void pick_under_mouse(int32_t x, int32_t y, const uint8_t buttons[5]);
bool upload_override_flag();             // false
uint32_t profile_state_for_uploads();    // 4

}  // namespace tavrin
