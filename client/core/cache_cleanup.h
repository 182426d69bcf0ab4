// client/core/cache_cleanup.h: keeping the client cache bounded.
//
// Two passes, run as periodic_cleanup_cache slices of 16 ms, each slice in
// one cache transaction, by the channel-6 thread when the client is idle:
//   evict_cached_areas        while more than 400,000 areas are cached, the
//                             least recently used one goes with its objects
//                             (an area of the current server still in use is
//                             restamped instead); a server whose last area
//                             goes loses its SERVER row
//   delete_released_containers  containers unreferenced for 30 days go
// The passes keep no state between slices: each restarts from the head of
// its index (CLEANUP, DTS), behind which the rows already treated lie.
//
// The number of cached areas lives in PARAMETER kind 0 so that the limit
// test reads one row. Database failures and rows that must exist but are
// missing end the process (after check_cache_db_result).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/time_stamp.h"

namespace tavrin {

constexpr uint32_t cached_area_limit = 400000;
constexpr time_stamp container_grace_period = 25920000000000;  // 30 days in 100 ns
constexpr uint32_t cleanup_slice_ms = 16;
constexpr uint32_t camera_keep_radius = 32;
constexpr uint32_t avatar_keep_radius = 33;

struct cache_area {
  uint8_t x = 0, y = 0;
  bool operator==(const cache_area&) const = default;
};

// The larger of the wrapped distances in x and y (0..128).
uint32_t area_distance(cache_area a, cache_area b);

// What the clean-up reads of the modules around it.
struct cache_cleanup_hooks {
  std::function<uint32_t()> current_server_id;
  std::function<uint32_t()> tick_count;  // milliseconds
  std::function<std::optional<cache_area>()> object_list_area;
  std::function<std::optional<cache_area>()> mesh_editor_area;
  std::function<cache_area()> camera_area;
  std::function<cache_area()> avatar_area;
  std::function<bool(cache_area)> in_area_table;
};
cache_cleanup_hooks default_cache_cleanup_hooks();
// Tests: replaces the hooks (a default-made struct restores the defaults).
void set_cache_cleanup_hooks(cache_cleanup_hooks hooks);

bool periodic_cleanup_cache();
bool evict_cached_areas(uint32_t deadline);
bool delete_released_containers(uint32_t deadline);
bool is_area_in_use(cache_area area);
void delete_cached_area_objects(uint32_t server_id, cache_area area);
void release_cached_object_references(const uint8_t* page0_row);
uint32_t get_cached_area_count();
void add_cached_area_count(int32_t delta);

}  // namespace tavrin
