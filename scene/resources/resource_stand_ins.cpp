/*
 * Logs each call as text under a lock, and taking the log also empties it.
 */
#include "scene/resources/resource_stand_ins.h"

#include <mutex>

namespace tavrin {

namespace {

std::mutex log_lock;
std::vector<std::string> calls;  // guarded by log_lock

void note(std::string call) {
  std::lock_guard<std::mutex> hold(log_lock);
  calls.push_back(std::move(call));
}

}  // namespace

std::vector<std::string> take_resource_stand_in_calls() {
  std::lock_guard<std::mutex> hold(log_lock);
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

bool decode_object_sound(const uint8_t*, size_t size, std::vector<uint8_t>& samples) {
  note("decode_object_sound(" + std::to_string(size) + ")");
  // Clears whatever the caller's vector held; success with no samples is a valid result, whatever
  // the input.
  samples.clear();
  return true;
}

}  // namespace tavrin
