/*
 * Holds the atomics through which the copy threads report to their windows, and starts those
 * threads, by a replaceable starter or as detached threads.
 */
#include "inventory/usb_transfer_state.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace tavrin {

std::atomic<int32_t> transfer_progress{0};
std::atomic<int32_t> backup_result{0}, restore_result{0};
std::atomic<int32_t> backup_state{0}, restore_state{0};
std::atomic<uint8_t> backup_dialog_open{0}, restore_dialog_open{0};

namespace {
std::mutex starter_lock;
thread_starter chosen_starter;
}  // namespace

void set_thread_starter(thread_starter starter) {
  std::lock_guard<std::mutex> hold(starter_lock);
  chosen_starter = std::move(starter);
}

bool start_copy_thread(std::function<void()> body) {
  thread_starter starter;
  {
    std::lock_guard<std::mutex> hold(starter_lock);
    starter = chosen_starter;
  }
  // The starter runs on a copy, outside the lock, so it may run the body at once or replace the
  // starter without a deadlock.
  if (starter) return starter(std::move(body));
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tavrin
