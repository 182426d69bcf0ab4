/*
 * Imitates the OS window in memory: a test thread queues records with push_input, the window
 * thread takes them in order through wait_input, and present keeps a copy of what would have been
 * shown. Both sides meet in fields under mutex_, and changed_ tells a blocked wait that a record
 * or a wake has come. Getters return copies made under the lock, so two calls in a row may see
 * different states.
 */
#include "platform/window/null_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tavrin {

null_host::null_host() {
  displays_.push_back({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}});
}

void null_host::push_input(const input_record& record) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    input_.push_back(record);
  }
  // Notified after the lock is released, so the woken waiter can take mutex_ without blocking on
  // this thread.
  changed_.notify_all();
}

void null_host::set_displays(std::vector<display_info> list) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces the list only; a displays_changed record has to be pushed separately.
  displays_ = std::move(list);
}

std::vector<kept_frame> null_host::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

kept_frame null_host::last_frame() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_.empty() ? kept_frame{} : frames_.back();
}

bool null_host::visible() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return visible_;
}

std::string null_host::title() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return title_;
}

system_cursor null_host::cursor() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cursor_;
}

bool null_host::relative_mode() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return relative_;
}

bool null_host::create_window(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  client_ = {100, 100, 100 + width, 100 + height};
  visible_ = false;
  return true;
}

void null_host::destroy_window() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The size, queued records and kept frames survive, so they can still be read afterwards.
  visible_ = false;
}

void null_host::show(bool visible) {
  std::lock_guard<std::mutex> hold(mutex_);
  visible_ = visible;
}

void null_host::set_title(std::string_view title) {
  std::lock_guard<std::mutex> hold(mutex_);
  title_ = std::string(title);
}

void null_host::set_minimum_size(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(mutex_);
  minimum_width_ = width;
  minimum_height_ = height;
}

void null_host::move_to(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The right side is built from the old size before the assignment: an 800x600 window moved to
  // (10, 20) becomes {10, 20, 810, 620}.
  client_ = {x, y, x + client_.width(), y + client_.height()};
}

void null_host::resize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The minimum takes effect here, not in set_minimum_size or create_window. With a minimum of
  // 640x480, a request for 300x500 gives 640x500.
  width = std::max(width, minimum_width_);
  height = std::max(height, minimum_height_);
  client_.right = client_.left + width;
  client_.bottom = client_.top + height;
}

host_rect null_host::client_rect() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return client_;
}

host_rect null_host::frame_extents() const { return {1, 24, 1, 1}; }

std::vector<display_info> null_host::displays() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return displays_;
}

bool null_host::wait_input(input_record& record, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto ready = [&] { return !input_.empty() || woken_; };
  if (timeout_ms > 0) {
    changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
    // Only a wait that may block uses up the wake, even when it returns a record; with a timeout
    // of 0 the flag stays set.
    woken_ = false;
  }
  if (input_.empty()) return false;
  record = std::move(input_.front());
  input_.pop_front();
  return true;
}

void null_host::wake() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void null_host::set_cursor(system_cursor cursor) {
  std::lock_guard<std::mutex> hold(mutex_);
  cursor_ = cursor;
}

void null_host::warp_pointer(int32_t, int32_t) {}

bool null_host::set_relative_mode(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  relative_ = on;
  return true;
}

bool null_host::clipboard_text(std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The filled flag tells a clipboard never written from one holding an empty text.
  if (clipboard_busy_ || !clipboard_filled_) return false;
  text = clipboard_;
  return true;
}

bool null_host::set_clipboard_text(std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (clipboard_busy_) return false;
  clipboard_ = std::string(text);
  clipboard_filled_ = true;
  return true;
}

void null_host::set_clipboard_busy(bool busy) {
  std::lock_guard<std::mutex> hold(mutex_);
  clipboard_busy_ = busy;
}

void null_host::present(const bgra_view& frame) {
  kept_frame kept;
  kept.width = frame.width;
  kept.height = frame.height;
  // Built before locking, so a large copy holds up no other thread. Rows lose their padding: width
  // 3 with stride 16 copies 12 bytes a row.
  kept.bgra.resize(size_t(frame.width) * size_t(frame.height) * 4);
  for (int32_t row = 0; row < frame.height; ++row)
    std::memcpy(kept.bgra.data() + size_t(row) * size_t(frame.width) * 4,
                frame.pixels + size_t(row) * size_t(frame.stride), size_t(frame.width) * 4);
  std::lock_guard<std::mutex> hold(mutex_);
  frames_.push_back(std::move(kept));
}

}  // namespace tavrin
