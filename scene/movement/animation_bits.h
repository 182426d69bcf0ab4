// scene/movement/animation_bits.h: the animation word of the own move (the
// u16 that the move record carries): the direction code, 24 (run) or 8
// (walk) while a carrier moves the avatar without keys, 32 while airborne,
// 64 while jumping. The carrier's contact kind and push are reset for the
// next frame.
//
// Render thread only.
#pragma once
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr uint32_t carried_animation_ms = 250;

void update_animation_bits(own_movement_state& state, const movement_input& input,
                           const movement_restrictions& limits, uint32_t now);

}  // namespace tavrin
