/*
 * Passes finished records between threads through one mutex-guarded vector, in the order they were
 * pushed.
 */
#include "scene/resources/resource_queue.h"

#include <mutex>

namespace tavrin {

namespace {

std::mutex queue_lock;
std::vector<resource_record> queued;  // guarded by queue_lock

}  // namespace

void push_resource_record(resource_record record) {
  std::lock_guard<std::mutex> hold(queue_lock);
  queued.push_back(std::move(record));
}

std::vector<resource_record> take_resource_records() {
  std::lock_guard<std::mutex> hold(queue_lock);
  std::vector<resource_record> taken;
  // Swapping keeps the lock short: no record is copied or moved singly.
  taken.swap(queued);
  return taken;
}

}  // namespace tavrin
