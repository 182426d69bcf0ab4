#include "graphics/passes/area_objects.h"

#include "graphics/passes/area_table_view.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/schedule_stand_ins.h"
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

area_objects_state state;

bool objects_hidden() { return area_table().objects_hidden && area_table().objects_hidden(); }

}  // namespace

area_objects_state& area_objects() { return state; }

void draw_area_objects() {
  state.frame_counter = (state.frame_counter + 1) % 64;
  if (!objects_hidden()) {
    if (!gpu().uses_ray_tracing()) draw_deferred_part_lists();
    if (main_pass_flag) camera_zone().bits = 0;
    draw_all_areas();
    if (main_pass_flag) settle_zone_lighting();
  }
  refresh_land_buffers();
  sort_areas_step();
}

}  // namespace tavrin
