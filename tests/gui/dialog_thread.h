// tests/gui/dialog_thread.h: a window thread for the toolkit's dialogs: the
// window manager on the null host with a main window that creates dialogs on
// request, its message loop on a thread of its own, and a log of what the
// dialogs' handlers saw. The test's own thread plays "another thread".
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/dialogs.h"
#include "platform/window/null_host.h"
#include "tests/support/wait_ceiling.h"
#include "winsys/window_system.h"

namespace tavrin {

constexpr uint32_t msg_test_run = msg_user + 100;    // lparam: std::function<void()>*
constexpr uint32_t msg_test_block = msg_user + 101;  // waits until release()
constexpr uint32_t msg_test_posted = msg_user + 102; // lparam: new std::function<void()>*, run and freed

class dialog_thread {
 public:
  dialog_thread() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return system_ != nullptr; });
  }
  ~dialog_thread() {
    release();
    system_->post_quit(0);
    thread_.join();
  }

  // Runs `work` on the window thread and returns when it ran.
  void run_there(std::function<void()> work) {
    system_->send(main_, msg_test_run, 0, reinterpret_cast<int64_t>(&work));
  }
  // Holds the window thread inside a message until release().
  void block() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      blocked_ = true;
      inside_ = false;
    }
    system_->post(main_, msg_test_block, 0, 0);
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, wait_ceiling, [this] { return inside_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    blocked_ = false;
    changed_.notify_all();
  }
  // Feeds a host input record and dispatches everything it causes.
  void input(const input_record& record) {
    run_there([&] {
      host_.push_input(record);
      system_->drain();
    });
  }
  // Posts `work` to the main window; it runs when the queue reaches it.
  void post_there(std::function<void()> work) {
    system_->post(main_, msg_test_posted, 0, reinterpret_cast<int64_t>(new std::function<void()>(std::move(work))));
  }
  window_handle main_window() const { return main_; }
  std::thread::id id() const { return thread_.get_id(); }
  window_system& system() { return *system_; }
  null_host& host() { return host_; }

 private:
  void run() {
    host_.create_window(640, 480);
    window_system system(host_);
    window_handle main = system.create_main_window(
        [this](window_system& ws, window_handle window, uint32_t message, uint64_t wparam, int64_t lparam) -> int64_t {
          if (message == msg_create_dialog) {
            create_dialog_window(int32_t(uint32_t(wparam)), reinterpret_cast<dialog_handler>(lparam));
            return 0;
          }
          if (message == msg_test_run) {
            (*reinterpret_cast<std::function<void()>*>(lparam))();
            return 0;
          }
          if (message == msg_test_posted) {
            std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
            (*work)();
            return 0;
          }
          if (message == msg_test_block) {
            std::unique_lock<std::mutex> hold(mutex_);
            inside_ = true;
            changed_.notify_all();
            changed_.wait_for(hold, wait_ceiling, [this] { return !blocked_; });
            return 0;
          }
          return ws.default_procedure(window, message, wparam, lparam);
        });
    attach_dialog_windows(&system, main);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      main_ = main;
      system_ = &system;
      changed_.notify_all();
    }
    queued_message message;
    while (system.get_message(message)) system.dispatch(message);
    for (window_handle window : dialog_windows()) system.destroy_window(window);
    attach_dialog_windows(nullptr, 0);
  }

  null_host host_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  window_system* system_ = nullptr;  // guarded by mutex_ until set
  window_handle main_ = 0;
  bool blocked_ = false;  // guarded by mutex_
  bool inside_ = false;   // guarded by mutex_
};

// What the handlers saw: "id event data", in order, from any thread.
class handler_log {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  // Waits until `count` lines were logged.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, wait_ceiling, [&] { return lines_.size() >= count; });
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace tavrin
