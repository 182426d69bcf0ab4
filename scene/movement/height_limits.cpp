/*
 * Keeps a place inside the area grid and between the world's floor and ceiling. Each correction
 * moves the place and a second point by the same amount and wraps them together, so a motion under
 * way keeps its direction.
 */
#include "scene/movement/height_limits.h"

#include "foundation/bytes.h"
#include "scene/collision/collision_areas.h"

namespace tavrin {

bool wrap_place(position_record& place, vec3& companion) {
  local_position local = local_of(place);
  if (!wrap_world_position(local, companion)) return false;
  set_place(place, local);
  return true;
}

bool area_has_ground(uint16_t area) {
  const int32_t found = find_collision_area(area);
  if (found < 0) return false;
  const domain_key& domain = collision_areas().at(found).domain;
  return get_u32le(domain.data()) == 0 && domain[8] == 1;
}

static double absolute_height(const position_record& place) {
  // Layer 2 with y 100 is 131172 mm. Double matters here, because near the ceiling a float
  // resolves only half a millimetre.
  return double(place.area_z) * 65536.0 + place.position.y;
}

static void raise_by(own_movement_state& state, vec3& target, double amount) {
  state.place.position.y = float(state.place.position.y + amount);
  target.y = float(target.y + amount);
  wrap_place(state.place, target);
}

void apply_height_limits(own_movement_state& state, vec3& target) {
  if (state.place.area_z >= ceiling_layer) {
    // The amount is zero or negative here, so raise_by lowers the place.
    raise_by(state, target, world_ceiling - absolute_height(state.place));
    if (state.velocity.y > 0) state.velocity.y = 0;
  }
  const bool ground = area_has_ground(uint16_t(state.place.area_x | (state.place.area_y << 8)));
  const double floor = ground ? ground_floor : bottom_floor;
  const double height = absolute_height(state.place);
  if (!(height < floor)) return;
  raise_by(state, target, floor - height);
  state.velocity.y = 0;
  if (ground) {
    // The vertical speed is already zero, so this slows only the horizontal motion: 1000 mm/s
    // becomes 400.
    vec3_scale(state.velocity, floor_landing_keep, state.velocity);
    state.gravity = true;
    state.airborne = false;
    state.jumping = false;
  } else {
    state.airborne = true;
    state.gravity = false;
  }
}

}  // namespace tavrin
