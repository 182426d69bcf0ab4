/*
 * Spreads texture level updates over frames and serves requests to ask for missing textures again,
 * choosing areas here and leaving the work to the hooks. A request travels through three atomics,
 * the flag last, and holds one entry: a newer one replaces one not yet taken. Hooks needed by a
 * walk are checked first, and the walk is skipped when one is unset.
 */
#include "graphics/passes/texture_refresh.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "graphics/passes/area_objects.h"

namespace tavrin {

namespace {

texture_refresh_hooks hooks;
std::atomic<uint8_t> rerequest_flag{0};
std::atomic<uint16_t> rerequest_centre{0};
std::atomic<int32_t> rerequest_radius{0};

constexpr float nearest_distance = 1.0f, farthest_distance = 1152000.0f, beyond_sight = 1.0e24f;
constexpr int32_t refresh_stride = 64;

// The byte grid wraps, so 250 and 3 are 9 apart rather than 247.
int32_t wrapped_byte_difference(int32_t a, int32_t b) {
  const int32_t d = (a - b) & 0xFF;
  return d > 128 ? 256 - d : d;
}

}  // namespace

void set_texture_refresh_hooks(const texture_refresh_hooks& h) { hooks = h; }

float texture_level_distance(float camera_distance, float bounding_radius) {
  const float d = camera_distance - bounding_radius;
  // Also covers a camera inside the sphere, where the difference is negative.
  if (d < nearest_distance) return nearest_distance;
  if (d > farthest_distance) return beyond_sight;
  return d;
}

int32_t area_distance(uint16_t a, uint16_t b) {
  return std::max(wrapped_byte_difference(a & 0xFF, b & 0xFF), wrapped_byte_difference(a >> 8, b >> 8));
}

void request_texture_rerequest(uint16_t centre_area, int32_t radius) {
  rerequest_centre.store(centre_area, std::memory_order_relaxed);
  rerequest_radius.store(radius, std::memory_order_relaxed);
  // The release store publishes the centre and radius written above it to the acquiring exchange
  // in take_own_rerequest.
  rerequest_flag.store(1, std::memory_order_release);
}

void refresh_area_texture_levels(int32_t frame_counter) {
  if (!hooks.area_count || !hooks.refresh_area) return;
  const int32_t count = hooks.area_count();
  // With 200 areas and a counter of 5 this visits 5, 69, 133 and 197; a counter at or past the
  // count visits none.
  for (int32_t i = frame_counter; i < count; i += refresh_stride) hooks.refresh_area(i);
}

void refresh_area_texture_levels() { refresh_area_texture_levels(area_objects().frame_counter); }

namespace {

bool take_own_rerequest(uint16_t& centre, int32_t& radius) {
  if (rerequest_flag.exchange(0, std::memory_order_acquire) == 0) return false;
  centre = rerequest_centre.load(std::memory_order_relaxed);
  radius = rerequest_radius.load(std::memory_order_relaxed);
  return true;
}

}  // namespace

void rerequest_area_textures() {
  uint16_t centre = 0;
  int32_t radius = 0;
  // Taking the request clears it even if the walk below cannot run.
  const bool taken = hooks.take_rerequest ? hooks.take_rerequest(centre, radius) : take_own_rerequest(centre, radius);
  if (!taken) return;
  if (!hooks.area_count || !hooks.area_key || !hooks.rerequest_area) return;
  const int32_t count = hooks.area_count();
  // Radius 0 matches the centre area alone, radius 1 its eight wrapped neighbours too.
  for (int32_t i = 0; i < count; ++i)
    if (area_distance(hooks.area_key(i), centre) <= radius) hooks.rerequest_area(i);
}

}  // namespace tavrin
