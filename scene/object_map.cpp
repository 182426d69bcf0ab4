/*
 * Keeps a hash map from object id to area and number behind one mutex, which each function holds
 * until it returns. Look-ups copy the values out, so no caller keeps a reference into the map once
 * the lock is gone.
 */
#include "scene/object_map.h"

#include <mutex>
#include <unordered_map>

namespace tavrin {

namespace {

struct location {
  uint16_t area = 0;
  uint16_t object_number = 0;
};

std::mutex map_lock;
std::unordered_map<uint32_t, location> locations;  // guarded by map_lock

}  // namespace

void set_object_location(uint16_t object_number, uint16_t area, uint32_t object_id) {
  std::lock_guard<std::mutex> hold(map_lock);
  locations[object_id] = location{area, object_number};
}

void remove_object_location(uint16_t area, uint32_t object_id) {
  std::lock_guard<std::mutex> hold(map_lock);
  const auto found = locations.find(object_id);
  // If an object was entered for area 6 before area 5 removes it, the late removal finds area 6
  // and leaves the entry.
  if (found != locations.end() && found->second.area == area) locations.erase(found);
}

int32_t find_object_in_view(uint32_t object_id, uint16_t& area, uint16_t& object_number) {
  std::lock_guard<std::mutex> hold(map_lock);
  const auto found = locations.find(object_id);
  if (found == locations.end()) {
    area = 0;
    object_number = 0;
    return -1;
  }
  area = found->second.area;
  object_number = found->second.object_number;
  return 0;
}

void clear_object_map() {
  std::lock_guard<std::mutex> hold(map_lock);
  locations.clear();
}

size_t object_map_size() {
  std::lock_guard<std::mutex> hold(map_lock);
  return locations.size();
}

}  // namespace tavrin
