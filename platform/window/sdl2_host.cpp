/*
 * Drives one SDL window and turns SDL's event queue into input records. create_window starts SDL
 * video on first use; wait_input then pulls events, passes them through record_from_event and
 * skips those that give no record. wake() goes through the same queue as a registered event type,
 * which lets it interrupt a blocked wait. Pictures reach the screen through the window surface or
 * an OpenGL context, as chosen at construction. The message box presenter is swapped as the window
 * opens and closes.
 */
#include "platform/window/sdl2_host.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cstdio>

#include "platform/message_box.h"
#include "platform/window/key_tables.h"

namespace tavrin {

namespace {

// Falls back to stderr when SDL cannot show a box. The views are copied first because SDL needs
// zero-terminated strings.
class sdl2_message_box final : public message_box_presenter {
 public:
  void show(std::string_view caption, std::string_view text) override {
    std::string c(caption), t(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), nullptr) != 0)
      std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
  }
};

// The KMOD masks cover the left and right key of each pair, so either one sets the bit.
uint8_t modifiers_of(uint16_t mod) {
  uint8_t bits = 0;
  if (mod & KMOD_SHIFT) bits |= modifier_shift;
  if (mod & KMOD_CTRL) bits |= modifier_ctrl;
  if (mod & KMOD_ALT) bits |= modifier_alt;
  return bits;
}

// Anything but middle and right counts as left, so record_from_event drops the extra buttons
// before calling this.
uint8_t button_of(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_MIDDLE: return button_middle;
    case SDL_BUTTON_RIGHT: return button_right;
    default: return button_left;
  }
}

SDL_SystemCursor sdl_cursor_of(system_cursor cursor) {
  switch (cursor) {
    case system_cursor::ibeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case system_cursor::wait: return SDL_SYSTEM_CURSOR_WAIT;
    case system_cursor::hand: return SDL_SYSTEM_CURSOR_HAND;
    case system_cursor::no: return SDL_SYSTEM_CURSOR_NO;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class sdl2_host final : public window_host {
 public:
  explicit sdl2_host(bool for_gl) : for_gl_(for_gl) {
    // The presenter found here is kept, to be put back while a window is open and when the host is
    // destroyed.
    previous_presenter_ = set_message_box_presenter(&message_box_);
  }

  ~sdl2_host() override {
    // The window and cursors go before SDL_Quit, which shuts down the video system they belong to.
    // The presenter is restored last because destroy_window installs message_box_ again, and that
    // member dies with this object.
    destroy_window();
    for (SDL_Cursor*& cursor : cursors_)
      if (cursor) SDL_FreeCursor(cursor);
    if (video_started_) SDL_Quit();  // also closes the D-Bus connection SDL opened
    set_message_box_presenter(previous_presenter_);
  }

  bool create_window(int32_t width, int32_t height) override {
    if (window_) return false;
    if (!video_started_) {
      // The software present writes straight into the X11 window's image, without a GL renderer.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      // Video starts once and stays up when the window is destroyed, so a later create_window
      // reuses it and the registered wake event. After a failure the flag stays false and the next
      // call tries again.
      if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
      video_started_ = true;
      wake_event_ = SDL_RegisterEvents(1);
    }
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | (for_gl_ ? SDL_WINDOW_OPENGL : 0);
    window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    if (!window_) return false;
    // Done only once the window exists; if creation fails, start-up messages still reach the SDL
    // box.
    set_message_box_presenter(previous_presenter_);
    SDL_StartTextInput();
    return true;
  }

  void destroy_window() override {
    if (!window_) return;
    // The context was made on this window, so it is deleted first.
    if (gl_context_) SDL_GL_DeleteContext(gl_context_);
    gl_context_ = nullptr;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    set_message_box_presenter(&message_box_);
  }

  void show(bool visible) override {
    if (!window_) return;
    if (visible) {
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
  }

  void set_title(std::string_view title) override {
    if (window_) SDL_SetWindowTitle(window_, std::string(title).c_str());
  }

  void set_minimum_size(int32_t width, int32_t height) override {
    if (window_) SDL_SetWindowMinimumSize(window_, width, height);
  }

  void move_to(int32_t x, int32_t y) override {
    if (window_) SDL_SetWindowPosition(window_, x, y);
  }

  void resize(int32_t width, int32_t height) override {
    if (window_) SDL_SetWindowSize(window_, width, height);
  }

  host_rect client_rect() const override {
    if (!window_) return {};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    return {x, y, x + w, y + h};
  }

  host_rect frame_extents() const override {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (window_) SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    // SDL reports top before left, while host_rect starts with left.
    return {left, top, right, bottom};
  }

  std::vector<display_info> displays() const override {
    std::vector<display_info> list;
    // A negative count, SDL's error result, skips the loop and gives an empty list.
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect all{}, usable{};
      if (SDL_GetDisplayBounds(i, &all) != 0) continue;
      // Without a usable area the whole display counts as usable; a display without bounds is left
      // out.
      if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = all;
      list.push_back({{all.x, all.y, all.x + all.w, all.y + all.h},
                      {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}});
    }
    return list;
  }

  // Skipped events do not restart the deadline: each round waits only for the time left. Once that
  // is 0 it polls, so a timeout of 0 still works through queued events until one gives a record, a
  // wake turns up or the queue is empty. The record may be overwritten even when the result is
  // false.
  bool wait_input(input_record& record, uint32_t timeout_ms) override {
    if (!video_started_) return false;
    // An earlier poll took the wake event off the queue, so this flag is its only trace; it ends
    // one blocking wait and is cleared.
    if (timeout_ms > 0 && wake_seen_) {
      wake_seen_ = false;
      return false;
    }
    uint32_t start = SDL_GetTicks();
    for (;;) {
      // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now
      // 0x10 give 32 ms.
      uint32_t spent = SDL_GetTicks() - start;
      uint32_t left = spent >= timeout_ms ? 0 : timeout_ms - spent;
      SDL_Event event;
      // The cap keeps the int argument from turning negative, which SDL takes as waiting without
      // end.
      int got = left == 0 ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, int(std::min<uint32_t>(left, 0x7FFFFFFF)));
      if (!got) return false;
      if (event.type == wake_event_) {
        wake_seen_ = left == 0;  // a look keeps the wake for the next wait
        return false;
      }
      if (record_from_event(event, record)) return true;
    }
  }

  void wake() override {
    // The event type is registered together with the video start, so an earlier wake has nothing
    // to post and is dropped.
    if (!video_started_) return;
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }

  void set_cursor(system_cursor cursor) override {
    if (cursor == system_cursor::hidden) {
      SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    // Cursors are made on first use and kept until the destructor. The enum value is the index, so
    // a new system_cursor value needs a larger array; hidden has returned above and never fills
    // its slot.
    SDL_Cursor*& made = cursors_[size_t(cursor)];
    if (!made) made = SDL_CreateSystemCursor(sdl_cursor_of(cursor));
    // If SDL cannot make the shape, the current one stays, but the pointer is still shown again
    // after hidden.
    if (made) SDL_SetCursor(made);
    SDL_ShowCursor(SDL_ENABLE);
  }

  void warp_pointer(int32_t x, int32_t y) override {
    if (window_) SDL_WarpMouseInWindow(window_, x, y);
  }

  bool set_relative_mode(bool on) override { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0; }

  bool clipboard_text(std::string& text) override {
    if (!SDL_HasClipboardText()) return false;
    char* got = SDL_GetClipboardText();
    if (!got) return false;
    text = got;
    // SDL allocated the text, so its own free function must release it, after the copy.
    SDL_free(got);
    return true;
  }

  bool set_clipboard_text(std::string_view text) override {
    return SDL_SetClipboardText(std::string(text).c_str()) == 0;
  }

  void present(const bgra_view& frame) override {
    if (!window_) return;
    // Fetched for every frame because a resize makes the old surface invalid.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    // The frame is cropped to the surface, never scaled: 800x600 on a 640x480 surface shows the
    // top left 640x480. A smaller frame leaves the rest of the surface as it was.
    int width = std::min(frame.width, surface->w);
    int height = std::min(frame.height, surface->h);
    if (width > 0 && height > 0) {
      SDL_LockSurface(surface);
      // ARGB8888 names a packed 32-bit value, which lies in memory as B, G, R, A on a
      // little-endian machine. The conversion also handles a surface whose format or row pitch
      // differs.
      SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, frame.pixels, frame.stride,
                        surface->format->format, surface->pixels, surface->pitch);
      SDL_UnlockSurface(surface);
    }
    SDL_UpdateWindowSurface(window_);
    frame_presented_ = true;
  }

  // A part of the window that another window uncovered has lost its pixels
  // on a desktop without a compositor; the software frame is only put there
  // when it changes, so the last one is put back whole.
  void show_last_frame_again() {
    // A window drawn by OpenGL is left out because its picture is not in the surface.
    if (!window_ || for_gl_ || !frame_presented_) return;
    SDL_UpdateWindowSurface(window_);
  }

  bool create_gl_context() override {
    // One context at a time; destroy_window clears it, so a new window can get its own.
    if (!window_ || !for_gl_ || gl_context_) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    gl_context_ = SDL_GL_CreateContext(window_);
    return gl_context_ != nullptr;
  }

  bool make_gl_current(bool current) override {
    if (!gl_context_) return false;
    // Passing false detaches the context from the calling thread, which another thread needs
    // before it can make it current.
    return SDL_GL_MakeCurrent(window_, current ? gl_context_ : nullptr) == 0;
  }

  void swap_gl() override {
    if (gl_context_) SDL_GL_SwapWindow(window_);
  }

  bool set_swap_interval(int32_t interval) override { return SDL_GL_SetSwapInterval(interval) == 0; }

  void* gl_proc_address(const char* name) override { return SDL_GL_GetProcAddress(name); }

  native_window native_handles() const override {
    native_window handles;
    SDL_SysWMinfo info;
    // SDL reads the version to know which layout of the struct the caller was built with, so it
    // must be set before the query.
    SDL_VERSION(&info.version);
    if (window_ && SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      handles.x11_display = info.info.x11.display;
      handles.x11_window = uint64_t(info.info.x11.window);
    }
    return handles;
  }

 private:
  bool first_drop_file_ = true;  // the next file opens a drop (SDL_DROPBEGIN)
  bool frame_presented_ = false;  // a software frame is in the window's surface

  bool record_from_event(const SDL_Event& event, input_record& record) {
    // wait_input passes the same record for event after event, so the reset keeps fields of a
    // skipped one out of the next.
    record = input_record{};
    switch (event.type) {
      case SDL_QUIT:
        record.kind = input_kind::close;
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        record.kind = event.type == SDL_KEYDOWN ? input_kind::key_down : input_kind::key_up;
        // The symbol gives the virtual key and the physical position gives the scan code. F5 is
        // usage 62: 0x70 + (62 - 58) = 0x74, and its scan code is 0x3F.
        record.virtual_key = virtual_key_from_sdl_keycode(event.key.keysym.sym);
        record.scan_code = set1_scan_code_from_usb(uint32_t(event.key.keysym.scancode));
        record.modifiers = modifiers_of(event.key.keysym.mod);
        // A key without a virtual key is dropped even if its scan code is known; characters it
        // types still come as SDL_TEXTINPUT.
        return record.virtual_key != 0;
      case SDL_TEXTINPUT:
        record.kind = input_kind::text;
        record.text = event.text.text;
        return true;
      case SDL_MOUSEMOTION:
        if (SDL_GetRelativeMouseMode()) {
          record.kind = input_kind::relative_motion;
          record.x = event.motion.xrel;
          record.y = event.motion.yrel;
        } else {
          record.kind = input_kind::motion;
          record.x = event.motion.x;
          record.y = event.motion.y;
        }
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button > SDL_BUTTON_RIGHT) return false;
        record.kind = event.type == SDL_MOUSEBUTTONDOWN ? input_kind::button_down : input_kind::button_up;
        record.button = button_of(event.button.button);
        record.x = event.button.x;
        record.y = event.button.y;
        return true;
      case SDL_MOUSEWHEEL: {
        record.kind = input_kind::wheel;
        // A flipped wheel reports reversed signs, so -2 becomes 2 notches and y = 240. A purely
        // sideways scroll has y 0 and gives no record.
        int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        record.y = notches * 120;
        SDL_GetMouseState(&record.pointer_x, &record.pointer_y);
        return notches != 0;
      }
      case SDL_DROPBEGIN:
        first_drop_file_ = true;
        return false;
      case SDL_DROPCOMPLETE:
        first_drop_file_ = true;
        return false;
      case SDL_DROPFILE:
        record.kind = input_kind::drop_file;
        record.text = event.drop.file ? event.drop.file : "";
        // The path belongs to the receiver of the event and is freed once copied into the record.
        SDL_free(event.drop.file);
        SDL_GetMouseState(&record.x, &record.y);  // the drop itself has no position
        // Two files dropped together give counts 1 and 0; the begin and complete events set the
        // flag back for the next drop.
        record.repeat_count = first_drop_file_ ? 1 : 0;
        first_drop_file_ = false;
        return true;
      case SDL_DISPLAYEVENT:
        record.kind = input_kind::displays_changed;
        return true;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
          // Repaired here without a record, so the caller does not learn of the exposure.
          show_last_frame_again();
          return false;
        }
        return window_record(event.window, record);
      default:
        return false;
    }
  }

  static bool window_record(const SDL_WindowEvent& window, input_record& record) {
    switch (window.event) {
      case SDL_WINDOWEVENT_FOCUS_GAINED: record.kind = input_kind::focus_in; return true;
      case SDL_WINDOWEVENT_FOCUS_LOST: record.kind = input_kind::focus_out; return true;
      case SDL_WINDOWEVENT_CLOSE: record.kind = input_kind::close; return true;
      case SDL_WINDOWEVENT_LEAVE: record.kind = input_kind::leave; return true;
      case SDL_WINDOWEVENT_MOVED:
        record.kind = input_kind::moved;
        record.x = window.data1;
        record.y = window.data2;
        return true;
      // SDL sends this for size changes by the program as well as by the user.
      // SDL_WINDOWEVENT_RESIZED can accompany it, so handling both would report one change twice.
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        record.kind = input_kind::resized;
        record.x = window.data1;
        record.y = window.data2;
        return true;
      default:
        return false;
    }
  }

  bool for_gl_;
  bool video_started_ = false;
  uint32_t wake_event_ = 0;
  bool wake_seen_ = false;  // window thread only
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_context_ = nullptr;
  SDL_Cursor* cursors_[6] = {};
  // SDL's box is registered by address, so the host must stay where it was constructed.
  sdl2_message_box message_box_;
  message_box_presenter* previous_presenter_ = nullptr;
};

}  // namespace

// No SDL video starts here; until create_window, the only effect is the installed message box
// presenter.
std::unique_ptr<window_host> make_sdl2_host(bool for_gl) { return std::make_unique<sdl2_host>(for_gl); }

}  // namespace tavrin
