/*
 * Queues dropped file names and handles them one at a time on a worker thread, which keeps image
 * loading and database work off the caller. The thread takes a name under the lock, releases the
 * lock for drop_file and stays marked busy meanwhile. drop_file then picks chat or world by
 * position. One condition variable signals new work, stopping and completion alike, so the code
 * wakes all waiters each time.
 */
#include "client/core/file_drops.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/picture_drops.h"
#include "database/database.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "gui/gui_scale.h"
#include "images/texture_preparation.h"

namespace tavrin {

namespace {

struct file_drop {
  int32_t x = 0, y = 0;
  std::string name;
};

struct drop_thread_state {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<file_drop> queue;
  bool quit = false;
  bool busy = false;
  // 0 after a stop. next_id only grows, so an id kept from an earlier thread cannot stop a later
  // one.
  uint64_t id = 0;
  uint64_t next_id = 0;
  std::thread thread;
};

drop_thread_state worker;
std::atomic<conversation_area_check> conversation_check{nullptr};

bool in_conversation_area(int32_t x, int32_t y) {
  // Loaded once, so the pointer tested is the pointer called even if another thread replaces it.
  conversation_area_check check = conversation_check.load();
  return check ? check(x, y) : point_in_conversation_window(x, y);
}

void run_drop_thread() {
  std::unique_lock<std::mutex> hold(worker.lock);
  for (;;) {
    worker.changed.wait(hold, [] { return worker.quit || !worker.queue.empty(); });
    // quit is tested before the queue is read, so drops still waiting at a stop are discarded.
    if (worker.quit) break;
    file_drop next = std::move(worker.queue.front());
    worker.queue.pop_front();
    // Set before unlocking; otherwise wait_for_file_drops could see an empty queue while this drop
    // is still running.
    worker.busy = true;
    hold.unlock();
    drop_file(next.x, next.y, next.name);
    hold.lock();
    worker.busy = false;
    worker.changed.notify_all();
  }
  worker.queue.clear();
  worker.changed.notify_all();
}

void send_picture_file_to_chat(const std::string& name) {
  std::vector<uint8_t> content;
  if (load_texture_image(name, content, 1) != 0) return;
  signature s{};
  compute_signature(content.data(), content.size(), s);
  // The picture is committed under its signature before the send, which passes on only that
  // signature.
  if (db_begin_transaction(cache_tables.database) != 0) program_error("drop_file() : begin");
  cache_container_blob(1, s.bytes, content.data(), uint32_t(content.size()));
  if (db_end_transaction(cache_tables.database) != 0) program_error("drop_file() : end");
  send_chat_picture(s.bytes);
}

}  // namespace

void set_conversation_area_check(conversation_area_check check) { conversation_check = check; }

// Counts lead bytes only: a name of one 1-byte, one 2-byte and one 4-byte character has 7 bytes
// and gives 1 + 1 + 2 = 4 units.
size_t utf16_length(const std::string& name) {
  size_t units = 0;
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

uint64_t start_drop_thread() {
  std::lock_guard<std::mutex> hold(worker.lock);
  if (worker.thread.joinable()) return worker.id;
  worker.quit = false;
  worker.queue.clear();
  try {
    worker.thread = std::thread(run_drop_thread);
  } catch (const std::system_error&) {
    write_trace("error: start_drop_thread() : the thread cannot be made\n");
    return uint64_t(-1);
  }
  // The lock is still held, so the new thread cannot get past its first lock before the id is set.
  worker.id = ++worker.next_id;
  return worker.id;
}

void stop_drop_thread(uint64_t id) {
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(worker.lock);
    if (id != worker.id || !worker.thread.joinable()) return;
    worker.quit = true;
    worker.changed.notify_all();
    // Moving the thread out makes queue_file_drop refuse from now on. The join must wait until the
    // lock is free, because the thread needs it to leave its loop.
    ending = std::move(worker.thread);
    worker.id = 0;
  }
  ending.join();
}

bool queue_file_drop(int32_t x, int32_t y, const std::string& name) {
  if (name.empty() || utf16_length(name) > drop_name_limit) {
    write_trace("warning: a dropped file name longer than 260 units is refused\n");
    return false;
  }
  std::lock_guard<std::mutex> hold(worker.lock);
  // Without a running thread a queued name would never be taken, and wait_for_file_drops would
  // block.
  if (!worker.thread.joinable() || worker.quit) return false;
  worker.queue.push_back({x, y, name});
  worker.changed.notify_all();
  return true;
}

void wait_for_file_drops() {
  std::unique_lock<std::mutex> hold(worker.lock);
  worker.changed.wait(hold, [] { return worker.queue.empty() && !worker.busy; });
}

void drop_file(int32_t x, int32_t y, const std::string& name) {
  if (utf16_length(name) > drop_name_limit) return;
  // The area check takes unscaled pixels, so the conversion comes first.
  x = gui_unscale(x);
  y = gui_unscale(y);
  if (in_conversation_area(x, y)) {
    send_picture_file_to_chat(name);
    return;
  }
  rgba_image picture;
  if (load_image_file(picture, name) != 0) return;
  drop_picture_on_world(x, y, std::move(picture));
}

}  // namespace tavrin
