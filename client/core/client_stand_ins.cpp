/*
 * Gives the client core one function for each step that another module may own. Where an owner has
 * set a hook, the call goes to it; otherwise the call is noted as text in a log that
 * take_stand_in_calls empties. Most hooked steps note nothing once the hook has run, but a few,
 * such as the sky and people resets, run the hook and note the call as well. The log is the state
 * kept here, and one mutex guards it because calls may come from several threads.
 */
#include "client/core/client_stand_ins.h"

#include <cstring>
#include <mutex>

#include "client/core/renderer_hooks.h"
#include "client/core/resource_table_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/sky_inputs.h"
#include "client/core/sound_hooks.h"
#include "client/core/chat_hooks.h"
#include "client/core/window_hooks.h"

#include "platform/clock.h"

namespace tavrin {

namespace {

// Held only while the log itself is touched, not while a hook runs, so a hook may note calls of
// its own without deadlock.
std::mutex log_mutex;
std::vector<std::string> calls;  // guarded by log_mutex
// A running client calls some stand-ins every frame and nobody takes the
// log: past this many calls the older half is dropped.
constexpr size_t call_log_limit = 100000;

// Builds the log text in call form: "f" with 3 and -1 gives "f(3,-1)", and an empty list gives
// "f()". Readers of the log have to match this exact form, without spaces.
std::string with_arguments(const char* name, std::initializer_list<int64_t> arguments) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int64_t value : arguments) {
    if (!first) text += ",";
    text += std::to_string(value);
    first = false;
  }
  return text + ")";
}

// The stand-in windows note their lifecycle: create, close and notification.
void record_window_event(dialog_event* event) {
  // Other event codes are dropped, so painting or input would not fill the log.
  if (event->code != dialog_event_create && event->code != dialog_event_close && event->code != dialog_event_notify)
    return;
  // Only a notification has a third value, data[1]; create and close entries end after the code.
  if (event->code == dialog_event_notify)
    note_stand_in_call(with_arguments("window", {event->dialog_id, event->code, event->data[1]}));
  else
    note_stand_in_call(with_arguments("window", {event->dialog_id, event->code}));
}

}  // namespace

// The swap hands over the whole log and leaves an empty one in a single step under the lock, so an
// entry is neither lost nor returned twice.
std::vector<std::string> take_stand_in_calls() {
  std::lock_guard<std::mutex> hold(log_mutex);
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

// Takes the text by value so that it can be moved into the log without another copy.
void note_stand_in_call(std::string call) {
  std::lock_guard<std::mutex> hold(log_mutex);
  // At 100000 entries the oldest 50000 go, leaving 50001 after the push. Dropping half at once
  // makes the costly shift rare; dropping one entry at a time would shift the whole log on each
  // call.
  if (calls.size() >= call_log_limit) calls.erase(calls.begin(), calls.begin() + call_log_limit / 2);
  calls.push_back(std::move(call));
}

// Once the hook is set, its answer is returned as it is, and the recording handler is used only
// without a hook.
dialog_handler window_handler_for(int32_t dialog_id) {
  if (client_windows().handler_for) return client_windows().handler_for(dialog_id);
  return record_window_event;
}
void prepare_profile_window() { note_stand_in_call("prepare_profile_window"); }

// Without a hook the result is -1, so the caller does not take the renderer as started.
int32_t start_renderer() {
  if (client_renderer().start) return client_renderer().start();
  note_stand_in_call("start_renderer");
  return -1;
}

void release_renderer() {
  // Returning the hook's call ends the function here, so a call that the hook served leaves no
  // entry. Many steps below use the same form.
  if (client_renderer().release) return client_renderer().release();
  note_stand_in_call("release_renderer");
}


void count_down_purchase_windows() { note_stand_in_call("count_down_purchase_windows"); }
void chat_world_update() {
  // The hook gets the current tick count; the log entry leaves the time out, so its text is the
  // same each time.
  if (client_chat().world_update) return client_chat().world_update(tick_count_ms());
  note_stand_in_call("chat_world_update");
}
void set_arrow_walk_window(int32_t open) { note_stand_in_call(with_arguments("set_arrow_walk_window", {open})); }
void show_tutorial_at_start() {
  if (client_windows().tutorial_at_start) return client_windows().tutorial_at_start();
  note_stand_in_call("show_tutorial_at_start");
}
void check_backup_reminder() {
  if (client_windows().backup_reminder) return client_windows().backup_reminder();
  note_stand_in_call("check_backup_reminder");
}


// Without a chat hook nobody counts as blocked, and the question is not noted.
bool is_avatar_blocked(const uint8_t* signature) {
  if (client_chat().avatar_blocked) return client_chat().avatar_blocked(signature);
  return false;
}
// Only the first signature byte is noted, as a decimal number: a signature that starts with 0x1F
// gives "object_editor_mesh_arrived(31)". Signatures that share a first byte look alike in the
// log, here and in the similar functions below.
void object_editor_mesh_arrived(const uint8_t signature[16]) {
  note_stand_in_call(with_arguments("object_editor_mesh_arrived", {signature[0]}));
}
void script_listing_arrived(const uint8_t signature[16]) {
  note_stand_in_call(with_arguments("script_listing_arrived", {signature[0]}));
}
void avatar_picture_arrived(const uint8_t signature[16]) {
  note_stand_in_call(with_arguments("avatar_picture_arrived", {signature[0]}));
}
void avatar_container_arrived(uint8_t kind) {
  note_stand_in_call(with_arguments("avatar_container_arrived", {kind}));
}
void chat_picture_arrived(const uint8_t signature[16]) {
  if (client_chat().picture_arrived) return client_chat().picture_arrived(signature);
  note_stand_in_call(with_arguments("chat_picture_arrived", {signature[0]}));
}
void sky_container_arrived() {
  // No return here: the call is noted even when the hook has run.
  if (client_sky().containers_arrived) client_sky().containers_arrived();
  note_stand_in_call("sky_container_arrived");
}
void object_editor_mesh_stored(uint8_t stored) {
  note_stand_in_call(with_arguments("object_editor_mesh_stored", {stored}));
}
void mesh_editor_texture_stored(uint8_t stored) {
  note_stand_in_call(with_arguments("mesh_editor_texture_stored", {stored}));
}
void complete_chat_picture_upload(uint32_t slot, uint8_t stored) {
  note_stand_in_call(with_arguments("complete_chat_picture_upload", {slot, stored}));
}
// The result is null on every call, so a caller must manage without an animation.
const void* load_cached_bvh_animation(const uint8_t signature[16]) {
  note_stand_in_call(with_arguments("load_cached_bvh_animation", {signature[0]}));
  return nullptr;
}
// The login passes the domain's signature too, but only the domain number is noted.
void show_rented_land_notice(uint32_t domain, const uint8_t*) {
  note_stand_in_call(with_arguments("show_rented_land_notice", {int64_t(domain)}));
}
void create_own_avatar(uint16_t session_id) {
  note_stand_in_call(with_arguments("create_own_avatar", {session_id}));
}
void refresh_domain_search_window() { note_stand_in_call("refresh_domain_search_window"); }
void land_changed() { note_stand_in_call("land_changed"); }
void show_rent_message(uint32_t result) {
  note_stand_in_call(with_arguments("show_rent_message", {int64_t(result)}));
}
void refresh_people_list(uint16_t session) {
  note_stand_in_call(with_arguments("refresh_people_list", {session}));
}
void stop_sending_control_keys() { note_stand_in_call("stop_sending_control_keys"); }
void open_land_information_window() { note_stand_in_call("open_land_information_window"); }

own_position_record own_avatar_position_record() { return copy_own_position().target; }
// The hook gets the whole data; the log gets only the kind and the byte count, so kind 2 with 40
// bytes reads "queue_people_event(2,40)".
void queue_people_event(int32_t kind, const std::vector<uint8_t>& data) {
  if (client_chat().people_event) return client_chat().people_event(kind, data);
  note_stand_in_call(with_arguments("queue_people_event", {kind, int64_t(data.size())}));
}

void reset_object_views() {
  if (client_object_steps().reset_object_views) return client_object_steps().reset_object_views();
  note_stand_in_call("reset_object_views");
}
void reset_scene_sounds() {
  if (client_sounds().reset_scene_sounds) return client_sounds().reset_scene_sounds();
  note_stand_in_call("reset_scene_sounds");
}
void free_resource_tables() {
  // Freeing, creating and resetting have separate hooks, each tested by itself, so an owner that
  // sets only one of them leaves the other two to the log.
  if (client_resource_tables().free) return client_resource_tables().free();
  note_stand_in_call("free_resource_tables");
}
void create_resource_tables() {
  if (client_resource_tables().create) return client_resource_tables().create();
  note_stand_in_call("create_resource_tables");
}
void reset_resource_table() {
  if (client_resource_tables().reset) return client_resource_tables().reset();
  note_stand_in_call("reset_resource_table");
}
void open_object_list_window() { note_stand_in_call("open_object_list_window"); }

// Commands, keys, drops and the module reset.
void show_expiring_land_notice() {
  if (client_windows().expiring_land_notice) return client_windows().expiring_land_notice();
  note_stand_in_call("show_expiring_land_notice");
}
void open_help_page(int32_t page) { note_stand_in_call(with_arguments("open_help_page", {page})); }
void toggle_inventory_window() {
  if (client_windows().toggle_inventory) return client_windows().toggle_inventory();
  note_stand_in_call("toggle_inventory_window");
}
void toggle_land_search_window() { note_stand_in_call("toggle_land_search_window"); }
void open_click_menu(int32_t x, int32_t y) { note_stand_in_call(with_arguments("open_click_menu", {x, y})); }
void open_world_popup_menu(int32_t x, int32_t y) {
  note_stand_in_call(with_arguments("open_world_popup_menu", {x, y}));
}
void open_own_avatar_popup_menu(int32_t x, int32_t y) {
  note_stand_in_call(with_arguments("open_own_avatar_popup_menu", {x, y}));
}
// A fixed answer that is not noted, so asking often does not push other entries out of the log.
bool is_mesh_editor_open() { return false; }
void push_mesh_editor_command(int32_t command) {
  note_stand_in_call(with_arguments("push_mesh_editor_command", {command}));
}
void set_mesh_editor_multi_select(bool on) {
  note_stand_in_call(with_arguments("set_mesh_editor_multi_select", {on ? 1 : 0}));
}
// Without a chat hook no point lies in the window, and the question leaves no entry.
bool point_in_conversation_window(int32_t x, int32_t y) {
  if (client_chat().in_conversation) return client_chat().in_conversation(x, y);
  return false;
}

// The name itself becomes the entry, without parentheses. It must not be null, since a std::string
// is built from it.
void frame_step(const char* name) { note_stand_in_call(name); }
void set_shadow_map_count_step(int32_t count) {
  if (client_renderer().set_shadow_map_count) return client_renderer().set_shadow_map_count(count);
  // The noted name differs from the function's, so a search of the log has to use
  // gfx_set_shadow_map_count.
  note_stand_in_call(with_arguments("gfx_set_shadow_map_count", {count}));
}
// Reads all five button bytes, so the array must hold that many. A pick at 10, 20 with the first
// button set to 1 gives "pick_under_mouse(10,20,1,0,0,0,0)".
void pick_under_mouse(int32_t x, int32_t y, const uint8_t buttons[5]) {
  note_stand_in_call(with_arguments("pick_under_mouse", {x, y, buttons[0], buttons[1], buttons[2], buttons[3], buttons[4]}));
}
bool upload_override_flag() { return false; }
// The same fixed value on every call, without an entry in the log.
uint32_t profile_state_for_uploads() { return 4; }

// Defines a function without arguments whose entry is its own name, so renaming the function also
// changes the log text. It serves steps without a hook; one that gains a hook needs a written-out
// body like those in between.
#define TAVRIN_NOTING_STAND_IN(name) \
  void name() { note_stand_in_call(#name); }
void load_emoticon_sheet_step() {
  if (client_chat().load_emoticons) return client_chat().load_emoticons();
  // Noted without the function's "_step" ending.
  note_stand_in_call("load_emoticon_sheet");
}
TAVRIN_NOTING_STAND_IN(allocate_renderer_lists)
TAVRIN_NOTING_STAND_IN(copy_window_options)
TAVRIN_NOTING_STAND_IN(allocate_object_views)
TAVRIN_NOTING_STAND_IN(create_blocked_people_table)
TAVRIN_NOTING_STAND_IN(allocate_movement_physics)
TAVRIN_NOTING_STAND_IN(clear_above_avatars_preference)
void request_area_short_info() {
  // The hook runs first and the call is noted in either case, so an entry here does not mean that
  // the hook was absent.
  if (client_chat().area_info_again) client_chat().area_info_again();
  note_stand_in_call("request_area_short_info");
}
void reset_sky_state() {
  if (client_sky().reset_sky) client_sky().reset_sky();
  note_stand_in_call("reset_sky_state");
}
TAVRIN_NOTING_STAND_IN(drain_inventory_item_events)
TAVRIN_NOTING_STAND_IN(reset_webcam_viewer_wakeup)
TAVRIN_NOTING_STAND_IN(reload_inventory_presets)
void reset_people_list() {
  if (client_chat().reset_people) client_chat().reset_people();
  note_stand_in_call("reset_people_list");
}
TAVRIN_NOTING_STAND_IN(clear_land_window_flags)
TAVRIN_NOTING_STAND_IN(reset_own_avatar_movement)
void clear_driven_vehicle() {
  // client_vehicle_reset() yields the hook itself, so the second pair of parentheses is what calls
  // it.
  if (client_vehicle_reset()) return client_vehicle_reset()();
  note_stand_in_call("clear_driven_vehicle");
}
void reset_timed_entries() {
  // The movement hook takes precedence: the chat hook runs only when movement has set none, so the
  // two never both run in one call. The call is noted whichever branch was taken.
  if (client_movement_steps().reset_timed_entries)
    client_movement_steps().reset_timed_entries();
  else if (client_chat().reset_timed)
    client_chat().reset_timed();
  note_stand_in_call("reset_timed_entries");
}
void reset_3d_sound() {
  if (client_sounds().reset_3d_sound) return client_sounds().reset_3d_sound();
  note_stand_in_call("reset_3d_sound");
}
TAVRIN_NOTING_STAND_IN(release_held_resource)
TAVRIN_NOTING_STAND_IN(free_land_geometry)
TAVRIN_NOTING_STAND_IN(reload_cached_scene_containers)
TAVRIN_NOTING_STAND_IN(drain_animation_requests)
TAVRIN_NOTING_STAND_IN(clear_purchase_slots)
TAVRIN_NOTING_STAND_IN(recreate_voice_encoder)
TAVRIN_NOTING_STAND_IN(clear_voice_flag)
#undef TAVRIN_NOTING_STAND_IN

void queue_mesh_editor_part(const uint8_t*, uint16_t area, int8_t level, const uint16_t place[3]) {
  // The unnamed first argument is left out of the entry: area 7, level -1 and place 1, 2, 3 give
  // "queue_mesh_editor_part(7,-1,1,2,3)". The place must have three values.
  note_stand_in_call(with_arguments("queue_mesh_editor_part", {area, level, place[0], place[1], place[2]}));
}
void open_object_editor_window() { note_stand_in_call("open_object_editor_window"); }
void apply_sky_colours(const uint8_t* record) {
  // The record goes only to the hook; the entry, written with or without one, does not show its
  // contents.
  if (client_sky().world_colours) client_sky().world_colours(record);
  note_stand_in_call("apply_sky_colours");
}

}  // namespace tavrin
