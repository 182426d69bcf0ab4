/*
 * Runs the object step of a pass in a fixed order: deferred parts, the walk over the areas, then
 * the land buffers and one sort step.
 */
#include "graphics/passes/area_objects.h"

#include <cmath>

#include "graphics/passes/area_table_view.h"
#include "graphics/passes/area_walk.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/land.h"
#include "graphics/passes/object_parts.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

area_objects_state state;

bool objects_hidden() { return area_table().objects_hidden && area_table().objects_hidden(); }

int32_t pixel_size_exponent() {
  // A factor of 1000 gives 9, since 512 <= 1000 < 1024; zero, negative or non-finite factors give
  // the sentinel.
  const float factor = gpu().pixel_factor();
  return factor > 0 && std::isfinite(factor) ? std::ilogb(factor) : no_pixel_size_exponent;
}

}  // namespace

area_objects_state& area_objects() { return state; }

void draw_area_objects() {
  state.pixel_size_exponent = pixel_size_exponent();
  state.frame_counter = (state.frame_counter + 1) % 64;
  if (main_pass_flag) forget_translucent_animations();
  if (!objects_hidden()) {
    // Must come before empty_deferred_lists, which would otherwise discard the entries undrawn.
    if (!gpu().uses_ray_tracing()) draw_deferred_part_lists();
    if (main_pass_flag) {
      camera_zone().bits = 0;
      empty_deferred_lists();
    }
    draw_all_areas();
    if (main_pass_flag) settle_zone_lighting();
  }
  // These two steps run even while the objects are hidden.
  refresh_land_buffers();
  sort_areas_step();
}

}  // namespace tavrin
