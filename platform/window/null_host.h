// platform/window/null_host.h: the window host without a display, for tests
// and for machines without one. The test sets the window's size and the
// displays, scripts the input records, and reads back every presented frame.
// Any thread may call the script members; the window_host members follow the
// rules of window_host.h.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/window/window_host.h"

namespace tavrin {

struct kept_frame {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // width * height * 4 bytes, rows packed
};

class null_host final : public window_host {
 public:
  null_host();

  // Script.
  void push_input(const input_record& record);
  void set_displays(std::vector<display_info> list);
  std::vector<kept_frame> frames() const;
  kept_frame last_frame() const;
  bool visible() const;
  std::string title() const;
  system_cursor cursor() const;
  bool relative_mode() const;

  bool create_window(int32_t width, int32_t height) override;
  void destroy_window() override;
  void show(bool visible) override;
  void set_title(std::string_view title) override;
  void set_minimum_size(int32_t width, int32_t height) override;
  void move_to(int32_t x, int32_t y) override;
  void resize(int32_t width, int32_t height) override;
  host_rect client_rect() const override;
  host_rect frame_extents() const override;
  std::vector<display_info> displays() const override;
  bool wait_input(input_record& record, uint32_t timeout_ms) override;
  void wake() override;
  void set_cursor(system_cursor cursor) override;
  void warp_pointer(int32_t x, int32_t y) override;
  bool set_relative_mode(bool on) override;
  bool clipboard_text(std::string& text) override;
  bool set_clipboard_text(std::string_view text) override;
  // While busy the in-process clipboard refuses reads and writes, as when
  // another program holds it open.
  void set_clipboard_busy(bool busy);
  void present(const bgra_view& frame) override;
  bool create_gl_context() override { return false; }
  bool make_gl_current(bool) override { return false; }
  void swap_gl() override {}
  bool set_swap_interval(int32_t) override { return false; }
  void* gl_proc_address(const char*) override { return nullptr; }
  native_window native_handles() const override { return {}; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<input_record> input_;    // guarded by mutex_
  bool woken_ = false;                // guarded by mutex_
  std::vector<kept_frame> frames_;    // guarded by mutex_
  std::vector<display_info> displays_;
  host_rect client_;
  int32_t minimum_width_ = 0, minimum_height_ = 0;
  bool visible_ = false;
  bool relative_ = false;
  std::string title_;
  std::string clipboard_;
  bool clipboard_filled_ = false;
  bool clipboard_busy_ = false;
  system_cursor cursor_ = system_cursor::arrow;
};

}  // namespace tavrin
