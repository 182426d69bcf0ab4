// winsys/window_system.h: the client's own window manager. The OS window
// (window_host) is the main window; dialogs are virtual windows inside its
// client area, each with a procedure, an owner (the main window), a
// rectangle in screen coordinates (the OS window's client area, origin top
// left), a show state, an alpha, its own surface and an update region.
//
// Messages. send() runs the procedure and returns its result: on the window
// thread at once (nested and re-entrant), from another thread through the
// sent queue, the caller blocking until the procedure ran. post() queues a
// copy and returns. The window thread retrieves in this order: sent, posted,
// input, paint, timer (get_message waits; drain dispatches what is ready).
// Posts and timers of a destroyed window are dropped; a handle is never
// reused (slot and generation), so a late post cannot reach a new window.
//
// Input. Host records are checked (input_check.h), then become messages:
// a hit test (msg_nc_hit_test) and msg_set_cursor before every mouse
// message, activation and focus on a press in an inactive window, double
// clicks for windows made with class_double_clicks, keys to the focus window
// with their repeat count and the characters (text, Ctrl+letter 1..26, CR,
// BS, TAB, ESC), mouse leave for a window that asked with track_mouse_leave.
// A left press on a caption or border (default procedure of
// msg_nc_lbutton_down) starts the move/size loop (the other buttons click
// the caption as client area): every pointer move offers a rectangle through
// msg_window_pos_changing and only what the procedure left is applied. The
// OS window moved on the desktop becomes msg_move to the main window.
//
// Threads: the window thread is the one that made the window_system; every
// member runs there except send, post, post_quit and wake, which any thread
// may call.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window_host.h"
#include "winsys/bgra_surface.h"
#include "winsys/messages.h"

namespace tavrin {

class window_system;

using window_procedure =
    std::function<int64_t(window_system& system, window_handle window, uint32_t message, uint64_t wparam, int64_t lparam)>;
using clock_source = std::function<uint32_t()>;  // milliseconds, wrapping like tick_count_ms

enum window_class_flags : uint32_t { class_double_clicks = 1 };

struct window_spec {
  window_procedure procedure;
  uint32_t class_flags = 0;
  window_rect rect;        // screen coordinates
  bool visible = false;
  uint8_t alpha = 255;
};

struct queued_message {
  window_handle window = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

struct caret_state {
  window_handle window = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
};

constexpr uint32_t double_click_ms = 500;
constexpr int32_t double_click_distance = 4;

class window_system {
 public:
  explicit window_system(window_host& host, clock_source clock = {});
  ~window_system();
  window_system(const window_system&) = delete;
  window_system& operator=(const window_system&) = delete;

  window_host& host() { return host_; }

  // Windows. The main window covers the OS window's client area and is at
  // the bottom of the z-order; every other window is owned by it.
  window_handle create_main_window(window_procedure procedure, uint32_t class_flags = 0);
  window_handle create_window(const window_spec& spec);  // 0 when refused or no main window
  void destroy_window(window_handle window);
  bool is_window(window_handle window) const;
  window_handle main_window() const { return main_; }
  window_handle owner(window_handle window) const;
  uint32_t class_flags(window_handle window) const;
  window_rect rect(window_handle window) const;
  bool visible(window_handle window) const;
  void show_window(window_handle window, bool visible);
  // Offers the rectangle through msg_window_pos_changing and applies what the procedure left.
  void set_window_pos(window_handle window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
  std::vector<window_handle> z_order() const;  // top first, main window last
  void bring_to_top(window_handle window);
  window_handle window_at(int32_t x, int32_t y) const;
  bgra_surface* surface(window_handle window);
  void set_alpha(window_handle window, uint8_t alpha);
  uint8_t alpha(window_handle window) const;

  // Messages.
  int64_t send(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam);
  bool post(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam);
  void post_quit(int32_t code);
  void wake();
  int64_t default_procedure(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam);
  // The next message (waits); false on msg_quit. Sent messages are run on the way.
  bool get_message(queued_message& out);
  bool peek_message(queued_message& out);  // no wait
  int64_t dispatch(const queued_message& message);
  // Dispatches every message that is ready now, host input included.
  void drain();

  // Timers: msg_timer with the id; a one-shot timer is removed when it fires.
  void set_timer(window_handle window, uint64_t id, uint32_t period_ms, bool once = false);
  void kill_timer(window_handle window, uint64_t id);

  // Activation, focus, capture.
  void set_active_window(window_handle window);
  window_handle active_window() const { return active_; }
  window_handle focus_window() const { return focus_; }
  void set_capture(window_handle window);
  void release_capture();
  window_handle capture() const { return capture_; }
  void track_mouse_leave(window_handle window);
  bool move_size_loop_active() const { return loop_.window != 0; }

  // Painting: the update region is kept as one rectangle (window-relative).
  void invalidate(window_handle window);
  void invalidate(window_handle window, const window_rect& area);
  window_rect begin_paint(window_handle window);  // the update rectangle, now validated
  window_rect update_rect(window_handle window) const;
  // What changed on screen since the last call (window-relative), for the compositor.
  window_rect take_dirty(window_handle window);

  // Caret and cursor.
  void create_caret(window_handle window, int32_t width, int32_t height);
  void set_caret_pos(int32_t x, int32_t y);
  void show_caret(bool shown);
  void destroy_caret();
  caret_state caret() const { return caret_; }
  void set_cursor(system_cursor cursor);

  // State read from the last input: modifier_bits held, and the pointer.
  uint8_t modifiers() const { return modifiers_; }
  int32_t pointer_x() const { return pointer_x_; }
  int32_t pointer_y() const { return pointer_y_; }
  // The path of a msg_drop_files (oldest first); empty when none is left.
  std::string take_dropped_file();

 private:
  struct window_entry;
  struct pending_send;
  struct timer_entry {
    window_handle window;
    uint64_t id;
    uint32_t period_ms;
    uint32_t due;
    bool once;
  };
  struct move_size_loop {
    window_handle window = 0;
    int64_t hit = 0;
    int32_t start_x = 0, start_y = 0;
    window_rect start_rect;
  };
  struct click_memory {
    window_handle window = 0;
    uint8_t button = 0;
    uint32_t time = 0;
    int32_t x = 0, y = 0;
    bool armed = false;
  };

  window_entry* find(window_handle window);
  const window_entry* find(window_handle window) const;
  window_handle add_window(const window_spec& spec, bool is_main);
  int64_t call_procedure(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam);
  bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }
  bool take_ready(queued_message& out);
  void run_sent_messages();
  bool take_posted(queued_message& out);
  bool take_input(queued_message& out);
  bool take_paint(queued_message& out);
  bool take_timer(queued_message& out);
  void collect_host_input(uint32_t timeout_ms);
  uint32_t next_timer_delay() const;
  uint32_t now() const;
  void drop_window_traffic(window_handle window);

  // Input translation (input_translation.cpp).
  void translate(input_record record);
  void translate_pointer(const input_record& record);
  void translate_button(const input_record& record, bool down);
  void translate_key(const input_record& record, bool down);
  void translate_text(const std::string& text);
  void translate_wheel(const input_record& record);
  void translate_focus(bool gained);
  // button: -1 for a move; otherwise the mouse_button pressed (down) or released.
  void deliver_mouse(window_handle target, int32_t button, bool down, int32_t x, int32_t y);
  uint32_t client_button_message(window_handle target, int32_t button, bool down, int32_t x, int32_t y);
  int64_t hit_test(window_handle target, int32_t x, int32_t y);
  void end_mouse_tracking_outside(window_handle target);
  void queue_input_message(window_handle window, uint32_t message, uint64_t wparam, int64_t lparam);
  uint64_t mouse_key_state() const;
  void activate(window_handle window, bool by_click);

  // Move/size loop (move_size_loop.cpp).
  void start_move_size_loop(window_handle window, int64_t hit);
  void continue_move_size_loop(int32_t x, int32_t y);
  void end_move_size_loop();

  window_host& host_;
  clock_source clock_;
  std::thread::id window_thread_;

  mutable std::mutex mutex_;  // guards the queues and the window table's slots
  std::vector<std::unique_ptr<window_entry>> windows_;  // guarded by mutex_ (slots)
  std::deque<pending_send*> sent_;                      // guarded by mutex_
  std::deque<queued_message> posted_;                   // guarded by mutex_
  bool quit_posted_ = false;                            // guarded by mutex_
  int32_t quit_code_ = 0;                               // guarded by mutex_

  // Window thread only.
  std::deque<input_record> host_records_;
  std::deque<queued_message> input_messages_;
  std::vector<timer_entry> timers_;
  std::vector<window_handle> z_;  // top first
  std::deque<std::string> dropped_files_;
  window_handle main_ = 0;
  window_handle active_ = 0;
  window_handle last_active_ = 0;
  window_handle focus_ = 0;
  window_handle capture_ = 0;
  window_handle tracked_ = 0;
  window_handle under_pointer_ = 0;
  move_size_loop loop_;
  click_memory click_;
  caret_state caret_;
  uint8_t modifiers_ = 0;
  uint8_t buttons_ = 0;  // bit per mouse_button held
  uint64_t keys_down_[4] = {};  // bit per virtual key held
  int32_t pointer_x_ = 0, pointer_y_ = 0;
  system_cursor cursor_ = system_cursor::arrow;
};

}  // namespace tavrin
