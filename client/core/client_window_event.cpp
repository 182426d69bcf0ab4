/*
 * Turns the main window's events into state moves, saved preferences, mouse events and calls into
 * other modules. The start event prepares the window and arms the timer; after that, each timer
 * event runs at most one step, chosen by client_state. A step does its work and then moves the
 * state by compare-exchange, so a move made meanwhile by another thread is not overwritten. What
 * the steps must remember between events sits in one handler_state, and the flags, mouse positions
 * and modifiers shared with other code are globals defined here.
 */
#include "client/core/client_window_event.h"

#include <algorithm>

#include "client/core/avatar_info_cache.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/installation_keys.h"
#include "client/core/item_world_drag.h"
#include "client/core/known_servers.h"
#include "client/core/layout_profile.h"
#include "client/core/file_drops.h"
#include "client/core/main_commands.h"
#include "client/core/main_window.h"
#include "client/core/main_window_placement.h"
#include "client/core/main_window_title.h"
#include "client/core/module_reset.h"
#include "client/core/mouse_input.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "client/core/single_instance.h"
#include "client/core/start_state.h"
#include "client/core/talk_key.h"
#include "client/core/voice_seam.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/program_error.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "inventory/inventory_database.h"

namespace tavrin {

namespace {

constexpr int32_t chat_minimum_width = 400;
constexpr int32_t chat_minimum_height = 150;

constexpr int32_t first_start_window = 1, profile_window = 3, connect_window = 4, people_window = 5,
                  camera_window = 6, chat_toolbar = 46, conversation_window = 1000;

// Closed at the disconnection, after the camera window, in this order.
constexpr int32_t world_windows_first[] = {8, 7, 9, 10, 11, 12};
// The people window (5), chat toolbar (46) and conversation window (1000) are in none of these
// lists, so the clean-up leaves them open; set_up_world relies on that when it opens them only
// once.
constexpr int32_t world_windows_then[] = {15, 16, 17, 18, 19, 21, 22, 23, 24, 26, 27, 32, 28, 30, 31,
                                          33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 47, 49};
constexpr int32_t purchase_windows[] = {4000, 4001, 4002, 4100, 4101, 4102};

// Window-thread state of the handler.
struct handler_state {
  // Set when the first start window was opened to wait for keys; tick_wait_for_servers later uses
  // it to pick the route that closes that window.
  bool wait_window = false;
  uint32_t tick_counter = 0;
  // This flag and the next outlive a disconnection, so a second login in the same run does not
  // open those windows again.
  bool conversation_opened = false;
  bool toolbar_opened = false;
  bool start_counter_reset = false;
  // What start_drop_thread returned at the world set-up, kept because stop_drop_thread needs it at
  // the clean-up.
  uint64_t drop_thread = 0;
  int32_t client_width = 0, client_height = 0;
};

handler_state handler;

bool chat_edition() { return process_role == role_chat; }

int32_t preference_i32(size_t offset) { return int32_t(preference_u32(offset)); }
void set_preference_i32(size_t offset, int32_t value) { set_preference_u32(offset, uint32_t(value)); }

void open_window(int32_t id) { open_dialog(id, window_handler_for(id)); }

void update_camera_pause() { set_camera_pause(!foreground_flag || minimised_flag); }

void set_last_mouse(int32_t x, int32_t y) {
  last_mouse_x = x;
  last_mouse_y = y;
}

// Start sequence.

void apply_stored_placement() {
  int32_t x = preference_i32(preference::window_x), y = preference_i32(preference::window_y);
  int32_t width = preference_i32(preference::window_width), height = preference_i32(preference::window_height);
  fit_rect_to_monitor(x, y, width, height);
  move_main_window(x, y);
  resize_main_window(width, height);
}

// A negative answer means no renderer. The client keeps running, but tick_reset_layers does not
// move the full edition on, so the notice tells the user why nothing follows. A language index of
// 3 or more falls back to the English text.
void start_renderer_or_say_why() {
  if (start_renderer() >= 0) return;
  write_trace("info: no renderer runs; the client stays in state STATE_RESET_DIRECTX_LAYERS\n");
  set_main_window_notice(renderer_missing_notice[language_index < 3 ? unsigned(language_index) : unsigned(language_english)]);
}

void run_start_sequence() {
  // Returning here leaves the timer unarmed, so a refused second instance runs no state step.
  if (preferences[preference::several_instances] == 0 && !check_single_instance()) return;
  set_client_state(CHECK_KEYS);
  apply_saved_language();
  set_title_status_connect();
  update_main_window_title();
  if (chat_edition()) set_main_window_minimum_size(chat_minimum_width, chat_minimum_height);
  if (!client_start.keep_window_placement) apply_stored_placement();
  get_main_client_size(handler.client_width, handler.client_height, false);
  show_main_window_cloaked();
  // Counts this start and saves it before the renderer is tried, so a run that dies in the
  // renderer is still counted.
  run_start_guard();
  if (!chat_edition()) start_renderer_or_say_why();
  // The ticks drive the state machine, so arming the timer comes last, after the language,
  // placement and renderer are settled.
  set_main_timer(100);
}

// Ticks.

void tick_check_keys() {
  // With keys at hand the timer is sped up to 10 and no wait window appears. Otherwise the window
  // opens, the key thread starts and the interval becomes 1000, which gives MAKING_KEYS its pace.
  if (keys_ready()) {
    kill_main_timer();
    set_main_timer(10);
    move_client_state(CHECK_KEYS, CHECK_PROFILE);
    return;
  }
  open_window(first_start_window);
  if (!start_key_generation_thread()) program_error("the key generation thread could not be started");
  handler.wait_window = true;
  kill_main_timer();
  set_main_timer(1000);
  move_client_state(CHECK_KEYS, MAKING_KEYS);
  handler.tick_counter = 0;
}

void tick_making_keys() {
  // Counts 1, 2, 3 and moves on the third tick, whether or not the keys are finished;
  // tick_wait_for_keys does the real check later.
  if (++handler.tick_counter >= 3) move_client_state(MAKING_KEYS, CHECK_PROFILE);
}

void tick_check_profile() {
  if (profile_has_valid_name()) {
    move_client_state(CHECK_PROFILE, WAIT_FOR_SERVERS);
    return;
  }
  open_my_profile_window();
  move_client_state(CHECK_PROFILE, PROFILE_WINDOW_OPEN);
}

void tick_wait_for_servers() {
  if (!default_servers_prepared) return;
  // An open wait window forces the way through WAIT_FOR_KEYS even if the keys are ready by now,
  // because only that step closes it.
  move_client_state(WAIT_FOR_SERVERS, handler.wait_window ? WAIT_FOR_KEYS : STATE_RESET_DIRECTX_LAYERS);
}

void tick_wait_for_keys() {
  if (!keys_ready()) return;
  close_dialog(first_start_window);
  move_client_state(WAIT_FOR_KEYS, STATE_RESET_DIRECTX_LAYERS);
}

void tick_reset_layers() {
  kill_main_timer();
  set_main_timer(50);
  start_voice();
  // The full edition stops here and stays in this state until the frame moves it, so the lines
  // above run again on each tick until then. The chat edition resets the modules itself, and does
  // so before the move, so that the connect window opens on fresh modules.
  if (!chat_edition()) return;
  reset_client_modules();
  move_client_state(STATE_RESET_DIRECTX_LAYERS, OPEN_CONNECT_WINDOW);
}

void tick_open_connect_window() {
  set_title_status_connect();
  update_main_window_title();
  // The move comes before the window: if the state has changed in the meantime, no connect window
  // is opened or shown.
  if (!move_client_state(OPEN_CONNECT_WINDOW, CHOOSING_SERVER)) return;
  // The connect window stays open (hidden) through a session: after a
  // disconnection it is told to show itself again instead of a second open.
  if (get_dialog_window(connect_window))
    notify_dialog(connect_window, 100);
  else
    open_window(connect_window);
}

void set_up_world() {
  if (get_profile_state() <= 2) maximise_to_work_area(handler.client_width, handler.client_height, chat_edition());
  if (!chat_edition()) {
    open_window(camera_window);
    set_arrow_walk_window(1);
  }
  // Either sign of an existing people window is enough to skip opening a second one.
  if (!people_window_open && !get_dialog_window(people_window)) open_window(people_window);
  if (!handler.conversation_opened) {
    handler.conversation_opened = true;
    open_window(conversation_window);
  }
  if (chat_edition()) {
    if (!handler.toolbar_opened) {
      handler.toolbar_opened = true;
      open_window(chat_toolbar);
    }
  } else {
    show_tutorial_at_start();
    check_backup_reminder();
  }
  handler.drop_thread = start_drop_thread();
  update_main_window_title();
  // Empties the ring before the state moves, so clicks made before the world was ready do not
  // reach it.
  clear_mouse_ring();
  // Fails if the connection closed during the set-up; the windows opened above then stay until
  // clean_up_disconnection closes those on its lists.
  if (move_client_state(IN_WORLD, chat_edition() ? WORLD_RUNNING : GAME_INIT_FIRST_FRAME))
    write_trace("info: state GAME_INIT_FIRST_FRAME\n");
}

void tick_world_running() {
  kill_main_timer();
  // Rearmed on every tick. The chat edition ticks ten times as often because its world update
  // hangs on this timer.
  set_main_timer(chat_edition() ? 100 : 1000);
  expire_avatar_infos();
  expire_user_infos();
  count_down_purchase_windows();
  if (chat_edition()) chat_world_update();
}

// Undoes the world set-up: windows, drags, voice, raw mouse, combat mode, cursor and drop thread
// are all dealt with before the state goes back to the module reset, from where the connect window
// is shown again.
void clean_up_disconnection() {
  write_trace("info: state SERVER_DISCONNECTED\n");
  close_dialog(camera_window);
  if (!chat_edition()) set_arrow_walk_window(0);
  for (int32_t id : world_windows_first) close_dialog(id);
  cancel_started_drags();
  for (int32_t id : world_windows_then) close_dialog(id);
  release_voice();
  for (int32_t id : purchase_windows) close_dialog(id);
  set_raw_mouse(0);
  combat_mode = false;
  set_cursor_mode(0);
  stop_drop_thread(handler.drop_thread);
  kill_main_timer();
  set_main_timer(10);
  if (move_client_state(SERVER_DISCONNECTED, STATE_RESET_DIRECTX_LAYERS))
    write_trace("info: new state STATE_RESET_DIRECTX_LAYERS\n");
}

// Reads the state once per tick, so a step that moves it leaves the following step to the next
// tick.
void run_state_tick() {
  switch (client_state.load()) {
    case CHECK_KEYS: tick_check_keys(); return;
    case MAKING_KEYS: tick_making_keys(); return;
    case CHECK_PROFILE: tick_check_profile(); return;
    case PROFILE_DONE:
      update_main_window_title();
      move_client_state(PROFILE_DONE, WAIT_FOR_SERVERS);
      return;
    case WAIT_FOR_SERVERS: tick_wait_for_servers(); return;
    case WAIT_FOR_KEYS: tick_wait_for_keys(); return;
    case STATE_RESET_DIRECTX_LAYERS: tick_reset_layers(); return;
    case OPEN_CONNECT_WINDOW: tick_open_connect_window(); return;
    case IN_WORLD: set_up_world(); return;
    case WORLD_RUNNING: tick_world_running(); return;
    case DISCONNECTED:
      if (chat_edition()) move_client_state(DISCONNECTED, SERVER_DISCONNECTED);
      return;
    case SERVER_DISCONNECTED: clean_up_disconnection(); return;
    default: return;  // 3, 9..13, 15: waiting for a window, the login or a frame
  }
}

// Events.

void on_moved(const window_event& event) {
  move_main_window(event.x, event.y);
  set_preference_i32(preference::window_x, event.x);
  set_preference_i32(preference::window_y, event.y);
  save_preferences();
}

void on_resized(const window_event& event) {
  int32_t width = event.width, height = event.height;
  if (chat_edition()) {
    // A chat window asked to be 300 by 100 becomes 400 by 150, and those raised values are also
    // what gets saved.
    width = std::max(width, chat_minimum_width);
    height = std::max(height, chat_minimum_height);
  }
  resize_main_window(width, height);
  // Read again after the resize, since the renderer and the raw click need the client area, while
  // the preferences keep the window's own size.
  get_main_client_size(handler.client_width, handler.client_height, false);
  pass_client_size_to_renderer(handler.client_width, handler.client_height);
  minimised_flag = false;
  update_camera_pause();
  set_preference_i32(preference::window_width, width);
  set_preference_i32(preference::window_height, height);
  save_preferences();
}

void on_key(const window_event& event) {
  // Stored before the key is treated, so code reached from treat_key_event already sees this
  // event's modifiers; other bits of event.a are dropped.
  last_key_modifiers = event.a & (key_code_shift | key_code_ctrl | key_code_alt);
  treat_key_event(event);
}

void on_left_up(const window_event& event) {
  set_last_mouse(event.x, event.y);
  // After the position come the button and whether it is down: 0 is left, 1 middle, 2 right, and 3
  // stands for the drop of a dragged item.
  push_mouse_event(event.x, event.y, 0, 0);
  if (item_drag_state == 1) {
    push_mouse_event(event.x, event.y, 3, 1);
    push_mouse_event(event.x, event.y, 3, 0);
    // Set before cancel_started_drags runs, so that call finds the drag already dropped and no
    // longer in state 1.
    item_drag_state = 2;
  }
  cancel_started_drags();
}

void on_timer() {
  window_system* system = main_window_system();
  // Asked anew on every tick, so the flag recovers even if an activation event was missed; without
  // a window system it becomes false.
  foreground_flag = system && system->active_window() != 0;
  run_state_tick();
}


void on_destroy() {
  // The disconnect is sent only from WORLD_RUNNING; in earlier states, IN_WORLD included, the
  // window closes without it.
  if (client_state == WORLD_RUNNING) send_client_disconnects_now(0);
  close_single_instance_file();
  if (!chat_edition()) release_renderer();
}

// A raw click is placed at the middle of the client area, with press and release together: a
// client area of 800 by 600 gives 400, 300.
void on_raw_left_button() {
  int32_t x = handler.client_width / 2, y = handler.client_height / 2;
  push_mouse_event(x, y, 0, 1);
  push_mouse_event(x, y, 0, 0);
  set_last_mouse(x, y);
}

}  // namespace

std::atomic<bool> foreground_flag{true};
std::atomic<bool> minimised_flag{false};
std::atomic<int32_t> last_mouse_x{0}, last_mouse_y{0};
std::atomic<int32_t> raw_motion_x{0}, raw_motion_y{0};
std::atomic<uint32_t> last_key_modifiers{0};
std::atomic<uint32_t> middle_button_state{0};
std::atomic<int32_t> item_drag_kind{0}, item_drag_state{0};
bool people_window_open = false;
std::atomic<bool> combat_mode{false};

// Indexed directly by language_index, so the order must follow the language numbers.
const char16_t* const renderer_missing_notice[3] = {
    u"La vue 3D n'est pas encore construite dans cette version ; l'\u00e9dition chat fonctionne.",
    u"The 3D view is not built yet in this version; the chat edition works.",
    u"Die 3D-Ansicht ist in dieser Version noch nicht gebaut; die Chat-Ausgabe funktioniert.",
};

void client_window_event(const window_event& event) {
  switch (event.kind) {
    case event_start: run_start_sequence(); return;
    case event_moved: on_moved(event); return;
    case event_resized: on_resized(event); return;
    case event_minimised:
      minimised_flag = true;
      update_camera_pause();
      return;
    case event_activation:
      foreground_flag = event.a != 0;
      update_camera_pause();
      // Once the window is inactive the key's release may go elsewhere, so the talk key is
      // reported up here.
      if (event.a == 0) report_talk_key(0);
      return;
    case event_key: on_key(event); return;
    case event_mouse_moved:
      set_last_mouse(event.x, event.y);
      // A move without a button held means that a started drag is over; event_mouse_dragged
      // therefore leaves this call out.
      cancel_started_drags();
      drag_camera_with_mouse(event.x, event.y);
      return;
    case event_left_down:
      set_last_mouse(event.x, event.y);
      push_mouse_event(event.x, event.y, 0, 1);
      cancel_started_drags();
      return;
    case event_mouse_dragged:
      set_last_mouse(event.x, event.y);
      drag_camera_with_mouse(event.x, event.y);
      return;
    case event_left_up: on_left_up(event); return;
    case event_drag_over_frame:
      if (item_drag_state == 1) set_drag_cursor_flag();
      return;
    // Releases the left button at the last known position, so it does not stay down once the
    // pointer is outside.
    case event_mouse_left: push_mouse_event(last_mouse_x, last_mouse_y, 0, 0); return;
    case event_wheel: notify_dialog(camera_window, event.y >= 0 ? 200 : 201); return;
    case event_middle_button:
      push_mouse_event(last_mouse_x, last_mouse_y, 1, int32_t(event.a));
      middle_button_state = event.a;
      return;
    case event_right_up:
      // Press and release are both pushed when the button comes up, so a right click counts as a
      // whole or not at all.
      push_mouse_event(event.x, event.y, 2, 1);
      push_mouse_event(event.x, event.y, 2, 0);
      set_last_mouse(event.x, event.y);
      return;
    case event_timer: on_timer(); return;
    case event_command: treat_command(event.code); return;
    case event_close_request:
      post_main_window_destroy();
      // A requested close counts as a good run, so the next start begins counting from zero.
      reset_start_counter();
      return;
    case event_destroy: on_destroy(); return;
    case event_raw_motion:
      // Added up, not replaced, so several motions between two readings are not lost.
      raw_motion_x += event.x;
      raw_motion_y += event.y;
      return;
    case event_raw_left_button: on_raw_left_button(); return;
    default: return;  // 21 raw right button: nothing
  }
}

void open_my_profile_window() {
  prepare_profile_window();
  open_window(profile_window);
}

void apply_saved_language() {
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("apply_saved_language: no transaction");
  profile_block block = read_profile_block();
  // The saved language counts only if its flag is set, the name change month is not zero and the
  // number is in range. If one of these fails, the current language is written into the profile.
  // Reading and saving share one transaction, so no other write can slip in between.
  bool saved = block[profile::language_saved] != 0 && get_u16le(&block[profile::name_change_month]) != 0;
  if (saved && block[profile::language] <= language_german) {
    language_index = block[profile::language];
  } else {
    block[profile::language] = language_index;
    block[profile::language_saved] = 1;
    save_profile(block);
  }
  if (db_end_transaction(db) != 0) program_error("apply_saved_language: transaction failed");
}

void run_start_guard() {
  set_preference_u32(preference::start_count, preference_u32(preference::start_count) + 1);
  // A count left at 1 by a run that never reset it becomes 2 here, and the costly graphics options
  // are lowered. They are saved that way, so they stay low until something sets them again. After
  // a reset the count goes from 0 to 1 and nothing changes.
  if (preference_u32(preference::start_count) >= 2) {
    preferences[preference::ray_traced_mirrors] = 0;
    preferences[preference::shadows_on] = 0;
    set_preference_u32(preference::shadow_level, 0);
    set_preference_i32(preference::antialias_samples, 1);
  }
  save_preferences();
}

void reset_start_counter() {
  // Only the first call in a run writes; later ones return without saving the preferences again.
  if (handler.start_counter_reset) return;
  handler.start_counter_reset = true;
  set_preference_u32(preference::start_count, 0);
  save_preferences();
}

// Puts the handler and shared flags back to their starting values, but closes no window, stops no
// drop thread and leaves the timer and preferences alone.
void reset_client_window_state() {
  handler = handler_state{};
  set_client_state(CHECK_KEYS);
  foreground_flag = true;
  minimised_flag = false;
  last_mouse_x = last_mouse_y = 0;
  raw_motion_x = raw_motion_y = 0;
  last_key_modifiers = 0;
  middle_button_state = 0;
  item_drag_kind = item_drag_state = 0;
  people_window_open = false;
  combat_mode = false;
}

}  // namespace tavrin
