/*
 * Runs SHA-256 on a worker thread fed through a one-piece slot. The mutex guards the slot and the
 * stop flag, and one condition variable signals both a filled and an emptied slot. The hash
 * context has no lock of its own: the worker uses it only while the slot is full, the caller only
 * once it is empty.
 */
#include "inventory/background_digest.h"

#include <system_error>

namespace tavrin {

background_digest::background_digest() {
  sha256_init(context_);
  try {
    thread_ = std::thread(&background_digest::run, this);
  } catch (const std::system_error&) {
    // hand() hashes on the caller's thread
  }
}

background_digest::~background_digest() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // The worker must be idle before it is told to stop, as the caller may free the piece's buffer
    // after destruction.
    wait_for_piece_done(hold);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void background_digest::wait_for_piece_done(std::unique_lock<std::mutex>& hold) {
  changed_.wait(hold, [this] { return piece_ == nullptr; });
}

void background_digest::hand(const uint8_t* data, size_t size) {
  if (!thread_.joinable()) {
    sha256_update(context_, data, size);
    return;
  }
  {
    std::unique_lock<std::mutex> hold(lock_);
    wait_for_piece_done(hold);
    piece_ = data;
    piece_size_ = size;
  }
  changed_.notify_all();
}

void background_digest::finish(uint8_t digest[32]) {
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> hold(lock_);
    wait_for_piece_done(hold);
  }
  sha256_final(context_, digest);
}

void background_digest::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return piece_ != nullptr || stopping_; });
    if (piece_ == nullptr) return;
    const uint8_t* data = piece_;
    const size_t size = piece_size_;
    hold.unlock();
    // Hashing runs unlocked, but piece_ stays set until it is done; that keeps hand(), finish()
    // and the destructor waiting.
    sha256_update(context_, data, size);
    hold.lock();
    piece_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace tavrin
