/*
 * Starts the client, runs its main window and shuts it down again. client_main first settles what
 * later steps read (language, current folder, settings, command line), then connects the modules
 * to the client core and the window host, and only then opens INVENTORY.DB, followed by
 * client-cache.db. Either open step returns false when another process holds its database, which
 * ends the start. The preferences are prepared between the two opens, because one of them decides
 * whether both databases are defragmented.
 */
#include "app/client_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/camera_bindings.h"
#include "app/sky_bindings.h"
#include "app/resource_report_bindings.h"
#include "app/script_marker_bindings.h"
#include "app/entry.h"
#include "app/inventory_bindings.h"
#include "app/mesh_export_bindings.h"
#include "app/object_editor_bindings.h"
#include "chat/chat_binding.h"
#include "client/core/admin_settings.h"
#include "client/core/cache_conversions.h"
#include "client/core/cache_database.h"
#include "client/core/client_window_event.h"
#include "client/core/client_services.h"
#include "client/core/float_check.h"
#include "client/core/inventory_calls.h"
#include "client/core/inventory_hooks.h"
#include "client/core/known_servers.h"
#include "client/core/local_facts.h"
#include "client/core/main_window.h"
#include "client/core/main_window_title.h"
#include "client/core/old_cache_removal.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "client/core/start_messages.h"
#include "client/core/talk_key.h"
#include "client/core/window_hooks.h"
#include "audio/positional/positional_sound.h"
#include "audio/voice/talk_control.h"
#include "audio/voice/voice_module.h"
#include "database/database.h"
#include "foundation/crash_report.h"
#include "foundation/language.h"
#include "foundation/program_error.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "foundation/trace.h"
#include "foundation/update/self_update.h"
#include "foundation/url.h"
#include "foundation/url_scheme.h"
#include "gui/gui_scale.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_restore.h"
#include "inventory/inventory_start.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "scene/shape_merge.h"
#include "ui/backup_reminder_window.h"
#include "ui/connect_window.h"
#include "ui/message_window.h"
#include "ui/notice_windows.h"
#include "ui/place_permissions.h"
#include "ui/wallpaper.h"
#include "ui/inventory_window.h"
#include "ui/script_menu.h"
#include "ui/text_triple.h"
#include "ui/usb_backup_texts.h"
#include "ui/window_catalogue.h"
#include "platform/system_info.h"
#include "platform/utf8.h"
#include "app/cipher_settings.h"
#include "app/client_test_hooks.h"
#include "app/test_settings.h"
#include "app/client_test_hooks_input.h"
#include "app/renderer_start.h"
#include "app/scene_domain_bindings.h"
#include "app/avatar_webcam_bindings.h"
#include "app/own_avatar_sync_bindings.h"
#include "app/vehicle_bindings.h"
#include "app/scene_object_bindings.h"
#include "app/vehicle_sync_bindings.h"
#include "app/view_steps_bindings.h"
#include "app/scene_resource_bindings.h"
#include "app/media_bindings.h"
#include "app/positional_sound_bindings.h"
#include "app/sound_bindings.h"
#include "app/scene_start.h"
#include "app/window_host_choice.h"
#include "transport/job_trace.h"
#include "webcam/display/webcam_display.h"
#include "webcam/session/webcam_session_handlers.h"

namespace tavrin {

namespace {

// In test builds a non-empty variable replaces the query. It must begin with a number, as
// std::stoll throws otherwise; a negative one stands for unknown space.
int64_t system_free_disk_bytes(const std::string& path) {
#ifdef TAVRIN_TEST_HOOKS
  std::string injected = environment_value("TAVRIN_TEST_FREE_DISK_BYTES");
  if (!injected.empty()) return std::stoll(injected);
#endif
  return free_disk_bytes(path);
}

const client_machine the_system_machine{computer_name, system_free_disk_bytes};
client_machine current_machine = the_system_machine;

// The "Edit Object" message window of an object error code.
void show_object_error_window(uint32_t code) {
  show_message_window(u"Edit Object", object_request_refusal_text(code));
}

// Callers test these two codes before the general error check, so a held file gives a message and
// a normal exit, not a program error.
bool is_locked(int32_t rc) { return rc == db_error_file_in_use || rc == db_error_region_locked; }

// The first character of a [settings] value of "tavrin.ini", folded to
// upper case (0 when empty or missing).
char setting_initial(str_desc key) {
  std::string value = read_ini_text(client_settings_file, "settings", key, "", 32).value;
  return value.empty() ? 0 : fold_ascii(value[0]);
}

void open_client_trace() {
  // Only the folded first letter counts: "yes" and "y" open the trace, while "1", "true" and a
  // missing key do not.
  if (setting_initial("trace") != 'Y') return;
  open_trace(client_trace_file, trace_size_limit, true, true, true);
  write_trace(std::string(83, '=') + "\n");
  write_trace("tavrin client version %u.%u 64bits\n", server_version_major, server_version_minor);
}

// Opens INVENTORY.DB; false when another process holds it (the message was
// shown).
bool open_inventory_or_stop() {
  int32_t rc = open_inventory_database(inventory_file);
  if (is_locked(rc)) {
    show_cache_blocked_message();
    return false;
  }
  if (rc != 0) program_error("INVENTORY.DB could not be opened");
  return true;
}

void apply_interface_scale() {
  // A stored value outside 1 to 4 falls back to 1, so 3 stays 3 while 0 and 7 both give 1.
  uint32_t scale = preference_u32(preference::interface_scale);
  set_gui_scale(scale >= 1 && scale <= 4 ? int32_t(scale) : 1);
}

// Preferences never travel with a copied inventory: another computer's name
// resets them.
void prepare_preferences() {
  load_preferences();
  apply_interface_scale();
  apply_shadow_level();
  if (preferences[preference::initialised] == 0) {
    preferences[preference::initialised] = 1;
    set_default_preferences();
    save_preferences();
  }
  // The name is cut as the stored one is before the two are compared; a longer name would
  // otherwise differ at each start and reset the preferences every time.
  std::string name = computer_name_for_preferences(current_machine.computer_name());
  if (name != preference_computer_name()) {
    set_preference_computer_name(name);
    set_default_preferences();
    save_preferences();
  }
  // Comes after both resets so that these values win over the defaults. With profile state 0 it
  // happens at each start, replacing what was stored for the three preferences.
  if (get_profile_state() == 0) {
    set_preference_u32(preference::viewing_distance, 256);
    set_preference_u32(preference::texture_resolution, 9);
    preferences[preference::editor_option] = 1;
    save_preferences();
  }
}

void defragment(str_desc path) {
  int32_t rc = db_defragment(path);
  write_trace("defrag %s : %d\n", path, rc);
}

// The database is closed first because db_defragment works on the file by its path, and opened
// again for the start steps that follow. Here any nonzero code is a program error, the locked ones
// included.
void defragment_inventory() {
  close_inventory_database();
  show_cache_defragment_message();
  defragment(inventory_file);
  if (open_inventory_database(inventory_file) != 0)
    program_error("INVENTORY.DB could not be opened after its defragmentation");
}

// A restored inventory found damaged was set aside: the user learns that
// the current one stays.
void show_damaged_restore_message() {
  show_message_box(utf16_to_utf8(user_text(usb_text::restore_title).substr(2)),
                   utf16_to_utf8(user_text(usb_text::key_file_damaged)));
}

// Needs INVENTORY.DB open and client-cache.db still closed, since delete_old_cache_once is given
// the cache's path.
void run_inventory_start_steps() {
  set_inventory_client_calls(inventory_calls_with_windows());
  bind_inventory_to_client_core();
  set_shape_merge(merge_shape_record);
  convert_old_containers();
  delete_old_cache_once(cache_file);
  create_default_tree();
  repair_tree_once();
}

void drop_cache_when_disk_is_low() {
  if (!file_exists(cache_file)) return;
  int64_t free_bytes = current_machine.free_disk_bytes(current_folder());
  // Unknown free space (negative) keeps the cache, and so does exactly 16106127360 bytes; one byte
  // less deletes it. The file has to be closed here, so this runs before open_cache_or_stop.
  if (free_bytes < 0 || free_bytes >= low_disk_threshold) return;
  int rc = file_delete(cache_file);
  write_trace("info: low disk space (%d bytes free): delete %s rc=%d\n", free_bytes, cache_file, rc);
  show_low_disk_message();
}

// Opens client-cache.db; false when another process holds it.
bool open_cache_or_stop() {
  int32_t rc = open_cache_database(cache_file);
  if (is_locked(rc)) {
    show_cache_blocked_message();
    return false;
  }
  if (rc != 0) program_error("client-cache.db could not be opened");
  if (convert_cache_layouts() == 0) return true;
  // The damaged file was set aside: the client goes on with a fresh cache.
  if (open_cache_database(cache_file) != 0 || convert_cache_layouts() != 0)
    program_error("client-cache.db could not be made anew");
  return true;
}

#ifdef TAVRIN_TEST_HOOKS
// Test builds with TAVRIN_TEST_CLOSE_AT_START set: once the start event ran,
// the main window says so on standard output ("The main window opened.",
// then its title) and is closed as the user would close it.
void close_at_start_handler(const window_event& event) {
  client_window_event(event);
  if (event.kind != event_start || main_window_loop_ended()) return;
  std::string title;
  for (char16_t unit : main_window_title()) append_utf8(title, unit);
  std::printf("The main window opened.\n%s\n", title.c_str());
  std::fflush(stdout);
  post_main_window_close_request();
}
#endif

main_event_handler chosen_main_event_handler() {
#ifdef TAVRIN_TEST_HOOKS
  if (!environment_value("TAVRIN_TEST_CLOSE_AT_START").empty()) return close_at_start_handler;
#endif
  return client_window_event;
}

// The session ends while both databases are still open; they then close in the reverse of their
// opening order.
void close_databases() {
  end_inventory_session();
  close_cache_database();
  close_inventory_database();
}

}  // namespace

const client_machine& system_client_machine() { return the_system_machine; }
void set_client_machine(const client_machine& machine) { current_machine = machine; }

void choose_language() {
  std::string locale;
  // The search stops at the first non-empty variable: with LC_ALL empty and LC_MESSAGES
  // "de_DE.UTF-8", LANG is not looked at. With all three empty, language_from_locale gets an empty
  // text.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = environment_value(name);
    if (!locale.empty()) break;
  }
  language_index = language_from_locale(locale);
}

std::string computer_name_for_preferences(str_desc name) {
  // The cut counts bytes, so a 40-byte name keeps its first 32, even if that ends inside a UTF-8
  // character.
  return std::string(name.substr(0, preference::computer_name_size));
}

void read_client_arguments(uint32_t count, const str_desc* arguments, client_start_state& state) {
  if (count >= 2 && arguments[1].size() <= server_url_size) {
    url_record url;
    // The parsed record only serves as the test; the state keeps the text as typed. The array is
    // zeroed first so that no bytes of a longer earlier URL remain behind it.
    if (make_absolute_url(arguments[1], url) == 0) {
      std::memset(state.server_url, 0, sizeof state.server_url);
      std::memcpy(state.server_url, arguments[1].data(), arguments[1].size());
      state.server_url_given = true;
    }
  }
  // Judged apart from argument 1, so "np" counts even when the URL before it was refused.
  if (count >= 3 && arguments[2] == "np") state.keep_window_placement = true;
}

int client_main(uint32_t count, const str_desc* arguments) {
  install_crash_handler({true, true});
  // Chosen first: the sdl2 host shows the start-up messages in a box.
  std::unique_ptr<window_host> host = make_client_window_host();
  choose_language();
  // "tavrin.ini" and "tavrin.tra" are relative names, so the current folder must be set before the
  // first of them is used.
  set_current_folder(folder_of(invocation_path()));
  register_url_scheme(own_executable_path());
  set_job_trace_is_client(true);
  check_float_conversions();
  // The cipher settings are read before the trace is open, so the number of malformed keys is held
  // back and traced once open_client_trace has run.
  int malformed_keys = install_cipher_settings(client_settings_file);
  run_self_update_step(update_role::client);
  open_client_trace();
  trace_malformed_cipher_settings(malformed_keys);
  client_start.restricted_search = setting_initial("search_all_tavrins") == 'N';
  read_client_arguments(count, arguments, client_start);
  set_client_window_hooks({handler_for_window, open_tutorial_at_start, show_expiring_lands_notice, wallpaper_changed,
                           show_domain_wallpaper, show_message_window, show_object_error_window,
                           check_backup_reminder_now,
                           toggle_inventory_dialog, store_pending_script_menu, show_pending_script_menu});
  if (client_start.server_url_given)
    set_connect_auto_link(std::string_view(client_start.server_url, strnlen(client_start.server_url, server_url_size)));
  // These bindings finish before the network and the main window start, so the first events find
  // their handlers in place. The host is handed on by reference and stays alive until client_main
  // returns.
  bind_client_renderer(*host);
  bind_chat_to_client_core();
  bind_client_test_hooks();
  // Has to precede test_input_handler below, which returns the plain handler unless this call
  // stored a null host.
  prepare_test_input(*host);
  bind_webcam_display();
  bind_place_permissions();
  bind_webcam_sessions();
  bind_avatar_webcams();
  bind_mesh_export();
  bind_scene_resources();
  bind_object_editor();
  bind_sound_import();
  bind_media_player();
  start_scene_resources();
  bind_view_steps();
  bind_scene_domain_side();
  bind_scene_objects_in_view();
  bind_own_avatar_sync();
  bind_vehicles();
  bind_vehicle_sync();
  bind_camera();
  bind_script_markers();
  bind_resource_reports();
  bind_positional_sounds();
  bind_sky();

  bool damaged_restore = false;
  // Done while INVENTORY.DB is still closed, as the file under that name may be replaced.
  bool restored = take_restored_inventory(inventory_file, &damaged_restore);
  if (damaged_restore) show_damaged_restore_message();
  if (!open_inventory_or_stop()) return 0;
  if (restored) reset_backup_reminder(get_local_day_number());
  prepare_preferences();
  // Read once here and cleared only after the cache has opened, so a start that ends early at a
  // locked cache leaves the request for the next one.
  bool defragment_requested = preferences[preference::defragment_at_start] != 0;
  if (defragment_requested) defragment_inventory();
  run_inventory_start_steps();
  if (defragment_requested) defragment(cache_file);
  drop_cache_when_disk_is_low();
  if (!open_cache_or_stop()) {
    close_inventory_database();
    return 0;
  }
  if (defragment_requested) {
    preferences[preference::defragment_at_start] = 0;
    save_preferences();
  }
  read_admin_digests();
  prepare_default_servers();
  apply_camera_zoom_rollback();
  apply_bandwidth_limit();
  apply_test_settings(client_settings_file);
  bind_voice_module(client_voice_calls());
  start_client_network();
  bind_talk_key_handler(update_microphone);
  run_main_window(*host, test_input_handler(chosen_main_event_handler()));
  // The script thread is stopped and joined first, because until then it may still push input to
  // the host and read the dialogs and the chat.
  end_test_input();
  end_media_player();
  end_positional_sounds();
  close_databases();
  return 0;
}

}  // namespace tavrin
