/*
 * Runs the life of the dialog windows, from the open request to the deletion of the record, and
 * routes their messages. Opening registers the id and sends a request to the main window;
 * create_dialog_window then makes the record and a window whose procedure carries it. While a
 * message runs, its record is the current dialog, which the setters rely on. Closing takes the
 * window out of the registry, lets the handler see the close event, and destroys the window
 * through a posted message; the last message frees the controls and the record.
 */
#include "gui/dialogs.h"

#include <atomic>
#include <unordered_map>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "gui/controls.h"
#include "gui/dialog_events.h"
#include "gui/dialog_registry.h"
#include "gui/gui_hooks.h"
#include "platform/message_box.h"

namespace tavrin {

namespace {

// Atomic because dialogs may be opened, closed and notified from other threads; current and
// records below have no such protection and must stay on the window thread.
std::atomic<window_system*> attached_system{nullptr};
std::atomic<window_handle> attached_main{0};

// Window thread only.
dialog_record* current = nullptr;
// Does not own the records: an entry is added when the creation is accepted and erased before the
// record is deleted.
std::unordered_map<window_handle, dialog_record*> records;

constexpr size_t fatal_text_limit = 1023;

// The current dialog for one message of a dialog window, restored after.
class current_dialog_scope {
 public:
  // Messages nest, for example when a handler closes another dialog and the request is handled
  // before it returns. Saving the outer record lets the outer handler continue with its own
  // dialog.
  explicit current_dialog_scope(dialog_record* record) : saved_(current) { current = record; }
  ~current_dialog_scope() { current = saved_; }
  void forget(dialog_record* record) {
    // If the dialog dies inside one of its own messages, the saved pointer is the record about to
    // be deleted; restoring it would leave current dangling.
    if (saved_ == record) saved_ = nullptr;
  }
  current_dialog_scope(const current_dialog_scope&) = delete;
  current_dialog_scope& operator=(const current_dialog_scope&) = delete;

 private:
  dialog_record* saved_;
};

void send_notification(dialog_record* record, int32_t value) {
  dialog_event event;
  event.code = dialog_event_notify;
  event.data[1] = value;
  call_handler(*record, event);
}

void forget_window(dialog_record* record, window_handle window) {
  the_dialog_registry().window_gone(record->id, window);
  records.erase(window);
}

// The one window procedure of every dialog: lifecycle messages here, the
// rest through the routines of dialog_events.h.
int64_t dialog_window_procedure(dialog_record* record, window_system& system, window_handle window,
                                uint32_t message, uint64_t wparam, int64_t lparam) {
  current_dialog_scope scope(record);
  dialog_record& dialog = *record;
  switch (message) {
    case msg_create:
      // A cancelled open stops here, before the handler has seen any event. Returning -1 makes the
      // creation fail, and record->window stays 0, so the last message leaves the registry and the
      // map untouched.
      if (!dialog_registry_window_created(record->id, window)) return -1;
      record->window = window;
      records[window] = record;
      send_dialog_event(dialog, dialog_event_create);
      // The create event is where the handler can add controls; the first in Tab order gets the
      // focus unless the handler already chose one.
      if (!dialog.focused) move_focus(dialog, true);
      return 0;
    case msg_dialog_close_request:
      if (record->window) send_dialog_event(dialog, dialog_event_close);
      // Posted rather than destroyed at once: a handler that closes its own dialog is still
      // running above this call, and destroying the window would delete the record it is using.
      system.post(window, msg_dialog_destroy_now, 0, 0);
      return 0;
    case msg_dialog_destroy_now:
      system.destroy_window(window);
      return 0;
    case msg_dialog_notification:
      send_notification(record, int32_t(lparam));
      return 0;
    case msg_nc_destroy:
      // Pointers into the dialog, such as last_pressed_control, are dropped while the controls
      // still exist; the controls go next and the record last, since the steps between still read
      // it.
      dialog_forget(dialog);
      release_controls(dialog.controls);
      dialog.controls = dialog.focused = nullptr;
      if (record->window == window) forget_window(record, window);
      scope.forget(record);
      current = nullptr;
      delete record;
      return 0;
    case msg_activate:
      dialog_activate(dialog, system, wparam, lparam);
      break;
    case msg_set_focus:
      dialog_set_focus(dialog, system);
      break;
    case msg_kill_focus:
      dialog_kill_focus(dialog, system);
      break;
    case msg_paint:
      dialog_paint(dialog, system);
      return 0;
    case msg_close:
      // A close request from the system is passed to the main window, as if that were being
      // closed; the dialog itself stays open for now.
      system.post(system.main_window(), msg_sys_command, system_command_close, 0);
      return 0;
    case msg_erase_background:
      return 1;
    case msg_set_cursor:
      // The low 16 bits of lparam hold the hit test result. Other areas, such as sizing borders,
      // fall through to the default procedure for their own cursors.
      if ((lparam & 0xFFFF) == hit_client || (lparam & 0xFFFF) == hit_caption) {
        if (gui_hooks().update_cursor) gui_hooks().update_cursor();
        return 1;
      }
      break;
    case msg_window_pos_changing:
      dialog_position_changing(dialog, *reinterpret_cast<window_placement*>(lparam));
      break;
    case msg_nc_hit_test:
      return dialog_nc_hit_test(dialog, lparam);
    case msg_nc_lbutton_down:
      dialog_nc_left_down(dialog);
      break;
    case msg_nc_lbutton_up:
      dialog_nc_left_up();
      break;
    case msg_key_down:
    case msg_key_up:
    case msg_char:
    case msg_sys_key_down:
    case msg_sys_key_up:
      dialog_keys(dialog, system, message, wparam, lparam);
      return 0;
    case msg_timer:
      dialog_timer(dialog, system, wparam);
      return 0;
    case msg_mouse_move:
      dialog_mouse_move(dialog, system, wparam, lparam);
      return 0;
    case msg_lbutton_down:
    case msg_lbutton_double_click:
      dialog_left_down(dialog, system, lparam, message == msg_lbutton_double_click);
      return 0;
    case msg_lbutton_up:
      dialog_left_up(dialog, system, lparam);
      return 0;
    case msg_rbutton_down:
      dialog_right_down(dialog, lparam);
      return 0;
    case msg_rbutton_up:
      dialog_right_up(dialog, lparam);
      return 0;
    case msg_mbutton_down:
    case msg_mbutton_up:
      if (gui_hooks().middle_button) gui_hooks().middle_button(message == msg_mbutton_down);
      return 0;
    case msg_mouse_wheel:
      dialog_wheel(dialog, wparam);
      return 0;
    case msg_device_change:
      dialog_device_change(wparam);
      break;
    case msg_mouse_leave:
      dialog_mouse_leave(dialog);
      return 0;
    default:
      break;
  }
  // Reached by the cases that break: the system's own handling still follows the dialog's, and for
  // a position change it sees the placement as the handler left it.
  return system.default_procedure(window, message, wparam, lparam);
}

}  // namespace

void attach_dialog_windows(window_system* system, window_handle main_window) {
  attached_system = system;
  attached_main = main_window;
}

window_system* dialog_window_system() { return attached_system; }
window_handle dialog_main_window() { return attached_main; }

void open_dialog(int32_t id, dialog_handler handler) {
  window_system* system = attached_system;
  if (!system) program_error("open_dialog: the main window does not exist");
  // Must come before the send: window_created treats a window whose id has no entry as a program
  // error.
  dialog_registry_begin_open(id);
  // The cast through uint32_t keeps a negative id within 32 bits: -1 travels as
  // 0x00000000FFFFFFFF.
  system->send(attached_main, msg_create_dialog, uint64_t(uint32_t(id)), reinterpret_cast<int64_t>(handler));
}

void close_dialog(int32_t id) {
  // Taking the window also frees the id, so it can be reopened before the old window is gone and a
  // second close finds nothing. An open still in flight yields 0 and is only cancelled.
  window_handle window = dialog_registry_take_window(id);
  window_system* system = attached_system;
  if (window && system) system->send(window, msg_dialog_close_request, 0, 0);
}

void close_this_dialog() { close_dialog(require_current_dialog().id); }

void notify_dialog(int32_t id, int32_t value) {
  window_handle window = the_dialog_registry().window_of(id);
  window_system* system = attached_system;
  // Posted, so the caller does not wait for the handler; a value for a dialog that is not open is
  // dropped.
  if (window && system) system->post(window, msg_dialog_notification, 0, int64_t(value));
}

void activate_dialog(int32_t id) {
  window_system* system = attached_system;
  if (!system) return;
  system->set_active_window(id == 0 ? window_handle(attached_main) : get_dialog_window(id));
}

window_handle get_dialog_window(int32_t id) { return the_dialog_registry().window_of(id); }

dialog_record* current_dialog() { return current; }
void set_current_dialog(dialog_record* record) { current = record; }

window_handle create_dialog_window(int32_t id, dialog_handler handler) {
  window_system* system = attached_system;
  if (!system) return 0;
  auto* record = new dialog_record;
  set_dialog_record_defaults(*record, id, handler);
  window_spec spec;
  // The procedure holds the bare record pointer, so from create_window on the record belongs to
  // the window and is deleted by its last message, not here.
  spec.procedure = [record](window_system& ws, window_handle window, uint32_t message, uint64_t wparam,
                            int64_t lparam) {
    return dialog_window_procedure(record, ws, window, message, wparam, lparam);
  };
  spec.class_flags = class_double_clicks;
  // The refused creation's last message freed the record.
  window_handle window = system->create_window(spec);
  if (!window) return 0;
  // Read back only now, because the handler may have moved or sized the window during the create
  // event.
  record->rect = system->rect(window);
  if (record->show_cmd != 0) {
    system->show_window(window, true);
    system->set_active_window(window);
  }
  return window;
}

dialog_record* dialog_record_of(window_handle window) {
  auto found = records.find(window);
  return found == records.end() ? nullptr : found->second;
}

std::vector<window_handle> dialog_windows() {
  // A copy of the handles, so the caller can destroy windows, which erases from records, while
  // walking the list.
  std::vector<window_handle> windows;
  windows.reserve(records.size());
  for (const auto& [window, record] : records) windows.push_back(window);
  return windows;
}

void gui_fatal_error_text(std::string_view text) {
  std::string cut(text.substr(0, fatal_text_limit));
  write_trace("fatal error: %s\n", cut);
  show_message_box("Gui - Fatal Error", cut);
  program_error(cut.c_str());
}

dialog_record& require_current_dialog() {
  // The fatal error must not return, as the next line dereferences current.
  if (!current) gui_fatal_error("this function must be called within a dialog handler");
  return *current;
}

}  // namespace tavrin
