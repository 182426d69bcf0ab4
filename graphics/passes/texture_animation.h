// graphics/passes/texture_animation.h: the texture animation a part's
// material block (or a particle batch, or a land layer) carries, and the
// two steps around each draw that carries one. `apply_texture_animation`
// turns the record and the frame clock into the uv transform of the next
// draw (and turns the texture clock on when asked); `reset_texture_animation`
// puts both back afterwards.
//
// Mode byte: bits 0-2 the kind (1 fixed offset, 2 scrolling, 3 frames of a
// vertical strip, 4 rotation, 5 pulsing scale), bit 3 the texture clock,
// bit 4 and 5 the play-once progress of kind 3, bit 6 ping-pong, bit 7 play
// once. Play once ends by clearing the mode byte and p1 in the record itself.
// p0 and p1 come from content: values that are not finite count as 0.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

namespace tavrin {

struct texture_animation {
  float p0 = 0, p1 = 0;
  uint8_t mode = 0;
};

enum texture_animation_bits : uint8_t {
  animation_kind_bits = 0x07,
  animation_clock = 0x08,
  animation_left_frame_0 = 0x10,
  animation_passed_frame_0 = 0x20,
  animation_ping_pong = 0x40,
  animation_play_once = 0x80,
};

// The six uv values in the order of the object constants: fact_u_min_1,
// fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v.
struct uv_transform {
  float values[6]{};
};

// The phase of `p` at clock `t` (ms): (integer(p x 1048) x t) mod 2^27,
// folded at 2^27 when ping-pong.
uint32_t animation_phase(float p, uint32_t t, bool ping_pong);

// The uv values of `animation` at clock `t`; may end a play-once strip (the
// record is changed then).
uv_transform texture_animation_values(texture_animation& animation, uint32_t t);

// Before a draw: the uv transform (and texture clock) of `animation` at the frame's clock.
void apply_texture_animation(texture_animation& animation);
// After it: zero uv transform when the kind is not 0; texture clock off when bit 3.
void reset_texture_animation(const texture_animation& animation);

}  // namespace tavrin
