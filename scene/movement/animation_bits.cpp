/*
 * Turns the own avatar's input and this frame's carrier contact into one animation word kept in
 * the state. The contact kind is cleared at the end, so it has to be recorded before this call in
 * each frame.
 */
#include "scene/movement/animation_bits.h"

#include "scene/movement/steering.h"

namespace tavrin {

void update_animation_bits(own_movement_state& state, const movement_input& input,
                           const movement_restrictions& limits, uint32_t now) {
  uint16_t bits = input.direction_code;
  if (state.carried && state.contact_kind != no_contact) {
    if (!state.not_moved) {
      // These ticks let the carried animation outlast the movement by up to 250 ms; unsigned
      // subtraction keeps the ages right when the tick counter wraps.
      state.carried_moving_tick = now;
      if (vec3_length(state.velocity) > walk_speed_cap) state.carried_fast_tick = now;
    }
    if (state.contact_kind == 3) {
      state.airborne = true;
      state.gravity = false;
    } else if ((input.direction_code & 0x0F) == 0) {
      const bool can_run = !(limits.worn_options & option_walking_speed) || limits.walking_speed > 3.2f;
      if (can_run && (state.contact_kind == 2 || now - state.carried_fast_tick < carried_animation_ms))
        bits = uint16_t(bits + 24);
      else if (now - state.carried_moving_tick < carried_animation_ms)
        bits = uint16_t(bits + 8);
      state.airborne = false;
      state.gravity = true;
    }
  }
  if (state.airborne) bits = uint16_t(bits + 32);
  if (state.jumping) bits = uint16_t(bits + 64);
  state.animation_bits = bits;
  state.contact_kind = no_contact;
  state.carrier_push = {};
}

}  // namespace tavrin
