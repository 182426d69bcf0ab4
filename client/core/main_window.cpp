/*
 * Runs the main window: it turns window messages into window_event records for one handler and
 * shows the composed windows. run_main_window creates the window, loops over the queue and
 * presents a frame when the queue is empty. The window thread keeps its data in the state record,
 * while two atomic copies of the system and window let other threads post to the queue.
 * create_main_window also installs the hooks through which the toolkit, the title and the
 * placement code reach this window, and end_main_window takes them out again before the window
 * system goes.
 */
#include "client/core/main_window.h"

#include <algorithm>

#include "client/core/main_window_placement.h"
#include "client/core/mouse_input.h"
#include "client/core/renderer_hooks.h"
#include "client/core/file_drops.h"
#include "client/core/main_window_title.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "gfx2d/background_picture.h"
#include "gfx2d/font.h"
#include "gui/dialogs.h"
#include "gui/gui_hooks.h"
#include "gui/message_box_window.h"
#include "platform/message_box.h"
#include "platform/raise_request.h"
#include "platform/window/null_host.h"
#include "winsys/compositor.h"

namespace tavrin {

namespace {

constexpr uint64_t system_command_maximise = 0xF030;

// Window-thread state of the main window.
struct main_window_state {
  window_system* system = nullptr;
  window_handle window = 0;
  main_event_handler handler = nullptr;
  bool tracking = false;
  // Keeps the first mouse move from being compared with the initial position 0, 0, which would
  // swallow a real move to that point.
  bool have_last_position = false;
  int16_t last_x = 0, last_y = 0;
  bool middle_down = false;
  bool alt_down = false;
  // update_cursor shows the drag cursors only when this flag and the next are both set.
  bool item_dragged = false;
  bool item_drag_pending = false;
  bool drop_allowed = false;
  bool raw_mouse = false;
  int32_t cursor_mode = 0;
  system_cursor cursor_id = system_cursor::arrow;
  std::optional<surface> background_picture;
  int32_t background_brush = background_black;
  std::u16string notice;
  deferred_function deferred = nullptr;
  uint64_t deferred_argument1 = 0;
  int32_t deferred_argument2 = 0;
  int32_t minimum_width = 0, minimum_height = 0;
  // Set while apply_client_size changes the size, so that on_window_pos_changing does not offer
  // that change to the placement code again.
  bool applying_size = false;
  bool loop_ended = false;
};

main_window_state state;
// Copies for callers on other threads. The state record has no lock and belongs to the window
// thread.
std::atomic<window_system*> shared_system{nullptr};
std::atomic<window_handle> shared_window{0};

void send(const window_event& event) {
  if (state.handler) state.handler(event);
}

void send_kind(uint32_t kind) {
  window_event event;
  event.kind = kind;
  send(event);
}

void send_position(uint32_t kind, int32_t x, int32_t y, uint32_t a = 0) {
  window_event event;
  event.kind = kind;
  event.a = a;
  event.x = x;
  event.y = y;
  send(event);
}

// The two numbers are a position for event_moved and a size for event_resized; for other kinds
// they are dropped.
void send_placement_event(uint32_t kind, int32_t a, int32_t b) {
  window_event event;
  event.kind = kind;
  if (kind == event_moved) {
    event.x = a;
    event.y = b;
  } else if (kind == event_resized) {
    event.width = a;
    event.height = b;
  }
  send(event);
}

// The main window's own dialogs: the other window of an activation that is
// not one of them is another program (or nothing).
bool is_own_dialog(window_system& system, window_handle other) {
  dialog_record* record = dialog_record_of(other);
  return record && system.owner(other) == state.window && record->window == other;
}

void send_key_events(uint32_t message, uint64_t wparam, int64_t lparam, uint8_t modifiers) {
  // The low 15 bits of lparam hold the repeat count and bits 16 to 23 the scan code. An lparam of
  // 0x00110003 sends three equal events with scan code 0x11, and a count of 0 sends none.
  uint32_t repeat = uint32_t(lparam) & 0x7FFF;
  window_event event;
  event.kind = event_key;
  event.a = make_key_code(message, wparam, modifiers);
  event.b = uint32_t(lparam >> 16) & 0xFF;
  for (uint32_t i = 0; i < repeat; ++i) send(event);
}

void on_mouse_move(window_system& system, uint64_t wparam, int64_t lparam) {
  // The move message carries the button state, so a press or release that arrived no other way is
  // still noticed here.
  middle_button_changed((wparam & mouse_key_middle) != 0);
  // Leave tracking is asked for once; msg_mouse_leave clears the flag, so the next move into the
  // window asks again.
  if (!state.tracking) {
    system.track_mouse_leave(state.window);
    state.tracking = true;
  }
  bool left_down = (wparam & mouse_key_left) != 0;
  // A move without the left button means that the drag is over, even if no button-up message
  // reached this window.
  if (!left_down) {
    state.item_dragged = false;
    update_cursor();
  }
  int16_t x = int16_t(lparam_x(lparam)), y = int16_t(lparam_y(lparam));
  // A move to the same point sends no event, but the button and drag state above has been updated
  // by then.
  if (state.have_last_position && x == state.last_x && y == state.last_y) return;
  state.have_last_position = true;
  state.last_x = x;
  state.last_y = y;
  send_position(left_down ? event_mouse_dragged : event_mouse_moved, x, y);
}

// The first file of a drop (the host lets its further files go) goes to
// the drop thread; none runs outside the world.
void take_first_dropped_file(window_system& system, int64_t lparam) {
  std::string first = system.take_dropped_file();
  if (!first.empty()) queue_file_drop(lparam_x(lparam), lparam_y(lparam), first);
}

// Stores where a click happened, so that a move message for the same point right after it is not
// reported as movement.
void remember_position(int64_t lparam) {
  state.have_last_position = true;
  state.last_x = int16_t(lparam_x(lparam));
  state.last_y = int16_t(lparam_y(lparam));
}

void paint_background(window_system& system, window_handle window) {
  system.begin_paint(window);
  bgra_surface* target = system.surface(window);
  // Leaves before the pixels are swapped, so a missing or empty surface is not touched.
  if (!target || target->width < 1 || target->height < 1) return;
  surface canvas;
  canvas.width = target->width;
  canvas.height = target->height;
  // The canvas takes over the window's pixel buffer without copying it. The swap at the end must
  // give it back, or the window would be left with the empty buffer; an early return between the
  // two swaps would do just that.
  canvas.pixels.swap(target->pixels);
  paint_context context = make_paint_context(canvas);
  if (state.background_picture)
    draw_background_picture(context, *state.background_picture, canvas.width, canvas.height);
  else
    draw_background_brush(context, state.background_brush, canvas.width, canvas.height);
  if (!state.notice.empty()) {
    font text_font = open_font(make_font_record("Tahoma", 16));
    draw_text(context, text_font, 16, 16, state.notice, state.background_brush == background_white ? 0x000000 : 0xFFFFFF);
  }
  target->pixels.swap(canvas.pixels);
}

// A change of the main window's client area (the OS window was resized):
// offered as the outer rectangle, the decided size written back, and the OS
// window put back when the decision differs.
void on_window_pos_changing(window_placement& placement) {
  if (state.applying_size) return;
  if (placement.flags & placement_no_size) return;
  const frame_metrics& f = current_placement_context().frames;
  main_window_offer offer;
  offer.flags = placement_no_move;
  // The handler works with the outer rectangle, so frame and caption are added here and taken off
  // again below. With a frame of 8 and a caption of 23, a client area of 800 x 600 is offered as
  // 816 x 639.
  offer.width = placement.width + 2 * f.frame_x;
  offer.height = placement.height + 2 * f.frame_y + f.caption;
  offer_main_window_placement(offer);
  // The handler may return a size smaller than the frame itself; the client area still keeps at
  // least one pixel each way.
  int32_t width = std::max(1, offer.width - 2 * f.frame_x);
  int32_t height = std::max(1, offer.height - 2 * f.frame_y - f.caption);
  placement.width = width;
  placement.height = height;
  placement.flags |= placement_no_move;
  window_host& host = state.system->host();
  host_rect now = host.client_rect();
  // The OS window already has its new size here, so it is resized again only when the decision
  // differs from it.
  if (now.width() != width || now.height() != height) host.resize(width, height);
  if (state.background_picture) state.system->invalidate(state.window);
}

// The OS window was moved on the desktop: offered as a move of the outer
// rectangle, and put back where the handler leaves it.
void on_host_moved(int64_t lparam) {
  const frame_metrics& f = current_placement_context().frames;
  main_window_offer offer;
  offer.flags = placement_no_size;
  // The message gives the client corner, the offer wants the outer one: with a frame of 8 and a
  // caption of 23, 100, 100 becomes 92, 69.
  offer.x = lparam_x(lparam) - f.frame_x;
  offer.y = lparam_y(lparam) - f.frame_y - f.caption;
  place_main_window(offer);
}

void apply_client_size(int32_t width, int32_t height) {
  if (!state.system || !state.window) return;
  state.applying_size = true;
  state.system->set_window_pos(state.window, 0, 0, width, height, placement_no_move | placement_no_z_order);
  state.applying_size = false;
}

std::vector<uint64_t> placement_dialogs() {
  std::vector<uint64_t> list;
  for (window_handle window : dialog_windows()) list.push_back(window);
  return list;
}

window_rect placement_dialog_rect(uint64_t dialog) { return state.system->rect(window_handle(dialog)); }

bool placement_dialog_resizable(uint64_t dialog) {
  dialog_record* record = dialog_record_of(window_handle(dialog));
  return record && record->resize_border > 0;
}

void placement_move_dialog(uint64_t dialog, const window_rect& rect) {
  // The dialog's procedure keeps a window where its record says: the record
  // takes the new place first, and no move event goes to its handler.
  dialog_record* record = dialog_record_of(window_handle(dialog));
  if (record) record->rect = rect;
  suppress_position_events = true;
  state.system->set_window_pos(window_handle(dialog), rect.left, rect.top, rect.width(), rect.height(),
                               placement_no_z_order | placement_no_activate);
  suppress_position_events = false;
  // Read back after the move, so the record holds the place the window system really gave the
  // dialog.
  if (record) record->rect = state.system->rect(dialog);
}

void write_host_title(std::string_view title) {
  if (state.system) state.system->host().set_title(title);
}

// The callbacks stored here use the state record, so its system and window must be set before this
// runs.
void prepare_placement(window_system& system) {
  placement_context context;
  context.host = &system.host();
  context.frames = read_frame_metrics(system.host());
  context.send_event = send_placement_event;
  context.dialogs = placement_dialogs;
  context.dialog_rect = placement_dialog_rect;
  context.dialog_resizable = placement_dialog_resizable;
  context.move_dialog = placement_move_dialog;
  context.apply_client_size = apply_client_size;
  set_placement_context(context);
  set_stored_main_window_rect(host_outer_rect());
}

// Layers are compared by index, so two windows that swap places in the stacking order count as a
// change even when no pixel was redrawn.
bool layers_changed(const frame_snapshot& now, const frame_snapshot& before) {
  if (now.width != before.width || now.height != before.height) return true;
  if (now.layers.size() != before.layers.size()) return true;
  for (size_t i = 0; i < now.layers.size(); ++i) {
    const window_layer& a = now.layers[i];
    const window_layer& b = before.layers[i];
    if (a.window != b.window || !(a.rect == b.rect) || a.alpha != b.alpha) return true;
  }
  return false;
}

bool anything_dirty(const frame_snapshot& snapshot) {
  if (!snapshot.background.dirty.empty()) return true;
  for (const window_layer& layer : snapshot.layers)
    if (!layer.dirty.empty()) return true;
  return false;
}

// Composes and shows the windows when something changed since the last frame.
void present_changes(window_system& system, bgra_surface& frame, frame_snapshot& last) {
  frame_snapshot snapshot = take_snapshot(system);
  // A renderer that accepts the snapshot shows the windows itself; nothing is composed here then,
  // and the last snapshot stays as it was.
  if (client_renderer().hand_over_windows && client_renderer().hand_over_windows(snapshot)) return;
  // Both tests are needed: a window that moved, vanished or changed its alpha may have no dirty
  // pixels, and redrawn content leaves the layers equal.
  if (!anything_dirty(snapshot) && !layers_changed(snapshot, last)) return;
  frame.resize(snapshot.width, snapshot.height);
  compose_frame(snapshot, frame);
  system.host().present(frame.view());
  last = std::move(snapshot);
}

void raise_when_asked(window_system& system) {
  if (!take_raise_request()) return;
  write_trace("info: another client asked to raise the main window\n");
  system.host().show(true);
  system.set_active_window(state.window);
}

// The toolkit's way into the main window (gui/gui_hooks.h).
menu_callback pending_menu_callback = nullptr;

void run_pending_menu_callback(uint64_t command, int32_t owner) {
  // Emptied before the call, so the callback can defer another menu call without losing it on
  // return.
  menu_callback callback = pending_menu_callback;
  pending_menu_callback = nullptr;
  if (callback) callback(int64_t(command), owner);
}

gui_main_hooks main_window_hooks() {
  gui_main_hooks hooks;
  hooks.forward_key = [](uint32_t key_code, uint32_t scan_code) {
    if (state.system) state.alt_down = (state.system->modifiers() & modifier_alt) != 0;
    window_event event;
    event.kind = event_key;
    event.a = key_code;
    event.b = scan_code;
    send(event);
  };
  // The steps travel in y with x at 0, as for the wheel message of the main window itself.
  hooks.forward_wheel = [](int32_t steps) { send_position(event_wheel, 0, steps); };
  hooks.forward_activation = [](uint32_t active) {
    state.alt_down = false;
    send_position(event_activation, 0, 0, active);
  };
  hooks.middle_button = middle_button_changed;
  hooks.choose_cursor = [](system_cursor cursor) { state.cursor_id = cursor; };
  hooks.update_cursor = update_cursor;
  hooks.item_drag_active = [] { return state.item_dragged; };
  hooks.item_drag_moved = [] { return state.item_drag_pending; };
  hooks.set_item_drag = [](bool active, bool moved) {
    state.item_dragged = active;
    state.item_drag_pending = moved;
  };
  hooks.set_drop_allowed = set_drop_allowed;
  // The callback is not run here: it is stored, command 30050 goes through the queue, and
  // run_deferred_call then reaches run_pending_menu_callback. There is one slot, so a second
  // deferral before that replaces the first.
  hooks.defer_menu_call = [](menu_callback callback, int64_t command, int32_t owner) {
    pending_menu_callback = callback;
    set_deferred_call(run_pending_menu_callback, uint64_t(command), owner);
    notify_main_window(30050);
  };
  hooks.main_client_size = [](int32_t& width, int32_t& height) { get_main_client_size(width, height, false); };
  return hooks;
}

}  // namespace

std::atomic<char> usb_drive_letter{0};

window_handle create_main_window(window_system& system, main_event_handler handler) {
  // Starts from a fresh record, then fills in the system and the handler before the window exists,
  // because its procedure relies on both.
  state = main_window_state{};
  state.system = &system;
  state.handler = handler;
  window_handle window = system.create_main_window(main_window_procedure, class_double_clicks);
  if (!window) program_error("run_main_window: the main window could not be made");
  state.window = window;
  shared_system = &system;
  shared_window = window;
  attach_dialog_windows(&system, window);
  set_gui_main_hooks(main_window_hooks());
  prepare_placement(system);
  set_title_sink(write_host_title);
  return window;
}

void end_main_window() {
  attach_dialog_windows(nullptr, 0);
  set_gui_main_hooks({});
  set_title_sink(nullptr);
  set_placement_context({});
  // From here on notify_main_window finds no system and falls back to the windowless sink.
  shared_system = nullptr;
  shared_window = 0;
  state = main_window_state{};
}

void run_main_window(window_host& host, main_event_handler handler) {
  if (!host.create_window(default_main_client_width, default_main_client_height))
    program_error("run_main_window: the OS window could not be made");
  {
    // The inner block makes the window system end before the host's window is destroyed below.
    window_system system(host);
    create_main_window(system, handler);
    // Without a display (the null host) nobody could close a box: the
    // messages stay on standard error.
    bool headless = dynamic_cast<null_host*>(&host) != nullptr;
    // Setting nullptr hands back the presenter in use. It is passed to the message boxes and put
    // back after the loop, before the boxes object goes out of scope.
    message_box_presenter* host_box = headless ? nullptr : set_message_box_presenter(nullptr);
    message_box_window boxes(system, host_box);
    if (!headless) set_message_box_presenter(&boxes);
    send_kind(event_start);
    bgra_surface frame;
    frame_snapshot last;
    queued_message message;
    for (;;) {
      // Waiting messages are handled first, and a frame is shown only when the queue is empty, so
      // a burst of messages costs one frame. get_message then waits for the next one, and its
      // false result ends the loop.
      if (!system.peek_message(message)) {
        present_changes(system, frame, last);
        if (!system.get_message(message)) break;
      } else if (message.message == msg_quit) {
        break;
      }
      system.dispatch(message);
      raise_when_asked(system);
    }
    if (!headless) set_message_box_presenter(host_box);
    end_main_window();
  }
  host.destroy_window();
}

int64_t main_window_procedure(window_system& system, window_handle window, uint32_t message, uint64_t wparam,
                              int64_t lparam) {
  // Messages of the main window run with no current dialog. The destructor of the small struct
  // restores the saved one on every return path, which matters when this procedure is entered
  // while a dialog is being handled.
  dialog_record* saved_dialog = current_dialog();
  set_current_dialog(nullptr);
  struct restore_dialog {
    dialog_record* saved;
    ~restore_dialog() { set_current_dialog(saved); }
  } restore{saved_dialog};

  switch (message) {
    case msg_destroy:
      send_kind(event_destroy);
      system.post_quit(0);
      return 0;
    case msg_activate:
      // Activation passing between the main window and its own dialogs is not reported, so the
      // handler hears only of changes that involve something else.
      if (is_own_dialog(system, window_handle(lparam))) return 0;
      state.alt_down = false;
      send_position(event_activation, 0, 0, (wparam & 0xFFFF) != 0 ? 1 : 0);
      return 0;
    case msg_set_focus:
      // With the focus on the main window no dialog is the active one, so they all take their
      // inactive alpha.
      for (window_handle dialog : dialog_windows())
        if (dialog_record* record = dialog_record_of(dialog)) apply_inactive_alpha(*record);
      return 0;
    case msg_paint:
      paint_background(system, window);
      return 0;
    case msg_erase_background:
      // Reports the background as erased, so that it is drawn in msg_paint alone.
      return 1;
    case msg_set_cursor:
      if ((lparam & 0xFFFF) == hit_client) {
        update_cursor();
        return 1;
      }
      break;
    case msg_move:
      on_host_moved(lparam);
      return 0;
    case msg_window_pos_changing:
      on_window_pos_changing(*reinterpret_cast<window_placement*>(lparam));
      return 0;
    case msg_nc_hit_test:
      // The cursor starts again as an arrow at each hit test; code that runs later can choose
      // another through the choose_cursor hook.
      state.cursor_id = system_cursor::arrow;
      if (state.item_dragged && state.item_drag_pending) {
        // Withdrawn before the handler is asked, so a drop is allowed only if set_drop_allowed is
        // called again for this position.
        state.drop_allowed = false;
        send_position(event_drag_over_frame, lparam_x(lparam), lparam_y(lparam));
      }
      break;
    case msg_nc_activate:
      if (wparam == 0 && !is_own_dialog(system, window_handle(lparam))) {
        // A key event without a key code; treat_space takes code 0 as a release of the space bar,
        // so fire or talk does not stay on after the focus is lost.
        send_kind(event_key);
        return 1;
      }
      break;
    case msg_nc_lbutton_up:
      state.item_dragged = false;
      update_cursor();
      break;
    case msg_input: {
      raw_mouse_report report;
      // The raw movement comes packed as x in wparam and y in lparam, both signed.
      report.last_x = int32_t(int64_t(wparam));
      report.last_y = int32_t(lparam);
      treat_raw_mouse_report(report);
      return 0;
    }
    case msg_key_down:
    case msg_key_up:
    case msg_char:
    case msg_sys_key_down:
    case msg_sys_key_up:
      state.alt_down = (system.modifiers() & modifier_alt) != 0;
      send_key_events(message, wparam, lparam, system.modifiers());
      return 0;
    case msg_command:
      // Command numbers from 32768 on are dropped here, while msg_notify_main_window passes its
      // low 16 bits on without this limit.
      if (wparam < 32768) {
        window_event event;
        event.kind = event_command;
        event.code = uint16_t(wparam);
        send(event);
      }
      return 0;
    case msg_notify_main_window: {
      window_event event;
      event.kind = event_command;
      event.code = uint16_t(wparam & 0xFFFF);
      send(event);
      return 0;
    }
    case msg_sys_command:
      // The low four bits are masked off because Windows uses them itself: 0xF032 is treated as
      // 0xF030.
      if ((wparam & 0xFFF0) == system_command_close) {
        send_kind(event_close_request);
        return 0;
      }
      if ((wparam & 0xFFF0) == system_command_maximise) set_maximise_pending();
      break;
    case msg_timer:
      send_kind(event_timer);
      return 0;
    case msg_mouse_move:
      on_mouse_move(system, wparam, lparam);
      return 0;
    case msg_lbutton_down:
    case msg_lbutton_double_click:
      // In raw mouse mode a click becomes a report without movement, and no position event or
      // capture follows.
      if (raw_mouse_is_on()) {
        treat_raw_mouse_report({0, raw_left_down, 0, 0, 0});
        return 0;
      }
      remember_position(lparam);
      send_position(event_left_down, lparam_x(lparam), lparam_y(lparam), message == msg_lbutton_down ? 1 : 2);
      // With the capture held, the button-up message still arrives when the pointer has left the
      // window. msg_lbutton_up releases it.
      system.set_capture(window);
      return 0;
    case msg_lbutton_up:
      state.item_dragged = false;
      update_cursor();
      remember_position(lparam);
      send_position(event_left_up, lparam_x(lparam), lparam_y(lparam));
      system.release_capture();
      return 0;
    case msg_rbutton_down:
      if (raw_mouse_is_on()) treat_raw_mouse_report({0, raw_right_down, 0, 0, 0});
      return 0;
    case msg_rbutton_up:
      if (raw_mouse_is_on()) return 0;
      send_position(event_right_up, lparam_x(lparam), lparam_y(lparam));
      return 0;
    case msg_mbutton_down:
    case msg_mbutton_up:
      middle_button_changed(message == msg_mbutton_down);
      return 0;
    case msg_mouse_wheel: {
      // The high word is signed: 0xFF88 is -120 and gives -1 step. The division cuts towards zero,
      // so 180 gives 1.
      int32_t delta = int16_t(uint16_t(wparam >> 16));
      send_position(event_wheel, 0, delta / 120);
      return 0;
    }
    case msg_mouse_leave:
      state.tracking = false;
      send_kind(event_mouse_left);
      return 0;
    case msg_drop_files:
      take_first_dropped_file(system, lparam);
      return 0;
    case msg_create_dialog:
      // The dialog number and handler arrive in the message, so another thread can have a dialog
      // made on the window thread by posting it.
      create_dialog_window(int32_t(uint32_t(wparam)), reinterpret_cast<dialog_handler>(lparam));
      return 0;
    default:
      break;
  }
  return system.default_procedure(window, message, wparam, lparam);
}

namespace {
std::atomic<windowless_command_sink> windowless_sink{nullptr};
}  // namespace

window_system* main_window_system() { return shared_system; }
window_handle main_window_handle() { return shared_window; }
void send_main_window_event(const window_event& event) { send(event); }

void set_main_timer(uint32_t period_ms) {
  if (state.system) state.system->set_timer(state.window, main_timer_id, period_ms);
}

void kill_main_timer() {
  if (state.system) state.system->kill_timer(state.window, main_timer_id);
}

void notify_main_window(uint32_t command) {
  // Read once into a local, so the test and the post use the same pointer. With a window the
  // command is queued and handled later on the window thread; without one the sink, if set, runs
  // at once on the calling thread.
  window_system* system = shared_system;
  if (system) {
    system->post(shared_window, msg_notify_main_window, command, 0);
    return;
  }
  windowless_command_sink sink = windowless_sink.load();
  if (sink) sink(command);
}

void set_windowless_command_sink(windowless_command_sink sink) { windowless_sink = sink; }

void post_main_window_destroy() {
  window_system* system = shared_system;
  // The procedure has no case for msg_close, so it goes to the default procedure of the window
  // system.
  if (system) system->post(shared_window, msg_close, 0, 0);
}

void end_main_window_loop() {
  // Uses the state record, so this belongs on the window thread; the functions that post through
  // the shared copies can be called elsewhere.
  state.loop_ended = true;
  if (state.system) state.system->post_quit(0);
}

bool main_window_loop_ended() { return state.loop_ended; }

void post_main_window_close_request() {
  window_system* system = shared_system;
  // Takes the route of a user's close command: the handler gets event_close_request and decides
  // what follows.
  if (system) system->post(shared_window, msg_sys_command, system_command_close, 0);
}

void show_main_window_cloaked() {
  if (!state.system) return;
  state.system->show_window(state.window, true);
  state.system->host().show(true);
  state.system->invalidate(state.window);
}

void update_cursor() {
  system_cursor id = state.cursor_id;
  // The order is the priority: raw mouse hides the cursor whatever else is set, then the cursor
  // mode counts, then a drag, and only without these does the cursor chosen by a window show.
  if (state.raw_mouse)
    id = system_cursor::hidden;
  else if (state.cursor_mode == 1)
    id = system_cursor::wait;
  else if (state.cursor_mode != 0)
    id = system_cursor::hidden;
  else if (state.item_dragged && state.item_drag_pending)
    id = state.drop_allowed ? system_cursor::hand : system_cursor::no;
  if (state.system) state.system->set_cursor(id);
}

void set_cursor_mode(int32_t mode) {
  state.cursor_mode = mode;
  update_cursor();
}

void set_raw_mouse_cursor(bool raw_mouse_on) {
  state.raw_mouse = raw_mouse_on;
  update_cursor();
}

void set_dialog_item_drag(bool dragging) {
  // Sets both flags together, since the drag cursors and event_drag_over_frame need the pair.
  state.item_dragged = dragging;
  state.item_drag_pending = dragging;
}

void set_drop_allowed(bool allowed) { state.drop_allowed = allowed; }

void apply_inactive_alpha(dialog_record& dialog) {
  if (dialog.current_alpha == dialog.alpha_inactive) return;
  if (state.system && dialog.window) state.system->set_alpha(dialog.window, uint8_t(std::clamp(dialog.alpha_inactive, 0, 255)));
  // Keeps the value before clamping, so an inactive alpha of 300 sets the window to 255 once and
  // compares equal the next time.
  dialog.current_alpha = dialog.alpha_inactive;
}

void middle_button_changed(bool down) {
  // Several paths report this button, among them each mouse move, so only a real change becomes an
  // event.
  if (down == state.middle_down) return;
  state.middle_down = down;
  send_position(event_middle_button, 0, 0, down ? 1 : 0);
}

char drive_letter_from_mask(uint32_t mask) {
  // The lowest set bit wins: mask 0x18 has bits 3 and 4 set and gives "D". A mask with none of the
  // low 26 bits set gives 0.
  for (int bit = 0; bit < 26; ++bit)
    if (mask & (1u << bit)) return char('A' + bit);
  return 0;
}

void set_background_picture(std::optional<surface> picture) {
  state.background_picture = std::move(picture);
  if (state.system) state.system->invalidate(state.window);
}

void set_background_brush(int32_t brush) {
  if (brush < background_black || brush > background_none) program_error("set_background_brush: no such brush");
  state.background_brush = brush;
  if (state.system) state.system->invalidate(state.window);
}

void set_main_window_notice(std::u16string notice) {
  state.notice = std::move(notice);
  if (state.system) state.system->invalidate(state.window);
}

void set_deferred_call(deferred_function function, uint64_t argument1, int32_t argument2) {
  state.deferred = function;
  state.deferred_argument1 = argument1;
  state.deferred_argument2 = argument2;
}

void run_deferred_call() {
  deferred_function function = state.deferred;
  // Emptied before the call, so the function may store a new deferred call, and a second 30050
  // command with nothing stored does nothing.
  state.deferred = nullptr;
  if (function) function(state.deferred_argument1, state.deferred_argument2);
}

void set_main_window_minimum_size(int32_t width, int32_t height) {
  state.minimum_width = width;
  state.minimum_height = height;
  if (!state.system) return;
  const frame_metrics& f = current_placement_context().frames;
  // The minimum is given for the outer window, but the host wants the client area: with a frame of
  // 8 and a caption of 23, 816 x 639 becomes 800 x 600.
  state.system->host().set_minimum_size(std::max(1, width - 2 * f.frame_x),
                                        std::max(1, height - 2 * f.frame_y - f.caption));
}

}  // namespace tavrin
