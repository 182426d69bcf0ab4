// platform/window/window_host.h: the one OS window of the client and what
// comes out of it, behind one interface with two backends:
//   sdl2  a real window (make_sdl2_host, sdl2_host.h)
//   null  no display: size, displays and input scripted by a test, every
//         presented frame kept (null_host.h)
//
// The window is made hidden (create_window), then shown. Input arrives as
// input_record values from wait_input, which blocks until a record comes,
// the deadline passes or wake() is called. Positions are in pixels of the
// window's client area; virtual keys are the client's key numbers (Shift
// 0x10, Enter 0x0D, A..Z 0x41..0x5A...) and scan codes are set-1 codes.
//
// Threads: every member runs on the window thread (the thread that called
// create_window), except wake(), which any thread may call. The GL members
// act on the calling thread's current context.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct host_rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const host_rect&) const = default;
};

struct display_info {
  host_rect bounds;         // the whole display, desktop pixels
  host_rect usable_bounds;  // without panels and task bars
};

enum class input_kind : uint8_t {
  key_down,         // virtual_key, scan_code, modifiers, repeat_count
  key_up,           // virtual_key, scan_code, modifiers
  text,             // text: UTF-8 characters typed (dead keys already composed)
  button_down,      // button, x, y
  button_up,        // button, x, y
  wheel,            // y: wheel delta, 120 a notch (up positive); x, y of the pointer in pointer_x/pointer_y
  motion,           // x, y: the pointer's new position
  relative_motion,  // x, y: motion since the last record (relative mode)
  focus_in,         // the OS window got the keyboard focus
  focus_out,        // another program got it
  close,            // the user asked to close the window
  drop_file,        // text: the file's path; x, y: the pointer read at the drop;
                    // repeat_count 1 for a drop's first file, 0 for its further files
  displays_changed, // a display was added, removed or changed
  resized,          // x, y: the new client width and height
  leave,            // the pointer left the OS window
  moved,            // x, y: the client area's new desktop position
};

enum modifier_bits : uint8_t { modifier_shift = 1, modifier_ctrl = 2, modifier_alt = 4 };
enum mouse_button : uint8_t { button_left = 0, button_middle = 1, button_right = 2 };

struct input_record {
  input_kind kind = input_kind::motion;
  uint8_t virtual_key = 0;
  uint8_t scan_code = 0;
  uint8_t modifiers = 0;     // modifier_bits held at the time of the record
  uint8_t button = 0;        // mouse_button
  uint16_t repeat_count = 1; // key_down: how many presses this record stands for
  int32_t x = 0, y = 0;
  int32_t pointer_x = 0, pointer_y = 0;  // wheel: where the pointer is
  std::string text;
};

enum class system_cursor : uint8_t { arrow, ibeam, wait, hand, no, hidden };

// A picture to show: 4 bytes a pixel, B, G, R, A in memory order, rows top
// down, `stride` bytes from one row to the next.
struct bgra_view {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0, stride = 0;
};

// The OS window as the system knows it, for an EGL surface on it (X11 only;
// both zero elsewhere and on the null host).
struct native_window {
  void* x11_display = nullptr;
  uint64_t x11_window = 0;
};

class window_host {
 public:
  virtual ~window_host() = default;

  // The OS window, made hidden with this client size; false when it cannot be made.
  virtual bool create_window(int32_t width, int32_t height) = 0;
  virtual void destroy_window() = 0;
  virtual void show(bool visible) = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_minimum_size(int32_t width, int32_t height) = 0;
  virtual void move_to(int32_t x, int32_t y) = 0;
  virtual void resize(int32_t width, int32_t height) = 0;
  virtual host_rect client_rect() const = 0;  // desktop position and client size
  virtual host_rect frame_extents() const = 0;  // frame widths: left, top (title), right, bottom
  virtual std::vector<display_info> displays() const = 0;

  // The next record; false when none came before `timeout_ms` (0: only look)
  // or wake() was called. A look leaves a wake in place: the next wait that
  // may block returns at once, so a wake raised just before it is never lost.
  virtual bool wait_input(input_record& record, uint32_t timeout_ms) = 0;
  virtual void wake() = 0;

  virtual void set_cursor(system_cursor cursor) = 0;
  virtual void warp_pointer(int32_t x, int32_t y) = 0;
  virtual bool set_relative_mode(bool on) = 0;
  // The clipboard's UTF-8 text. Reading gives false when the clipboard
  // cannot be opened or holds no text; writing gives false when it cannot
  // be opened (another program holds it), and then changes nothing.
  virtual bool clipboard_text(std::string& text) = 0;
  virtual bool set_clipboard_text(std::string_view text) = 0;

  // Shows the picture in the client area (software path).
  virtual void present(const bgra_view& frame) = 0;

  // OpenGL on the calling thread (the renderer's later path).
  virtual bool create_gl_context() = 0;
  virtual bool make_gl_current(bool current) = 0;
  virtual void swap_gl() = 0;
  virtual bool set_swap_interval(int32_t interval) = 0;
  virtual void* gl_proc_address(const char* name) = 0;
  virtual native_window native_handles() const = 0;
};

}  // namespace tavrin
