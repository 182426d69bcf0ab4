// graphics/passes/draw_statistics.h: which pass the world's draw steps run
// in, and what the main pass drew this frame. `main_pass_flag` is 1 while
// the draw callback runs the world steps and 0 while the shadow-draw
// callback runs them; the counters are zeroed at the start of every draw
// callback and count main-pass draws only.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

namespace tavrin {

extern uint8_t main_pass_flag;

struct draw_statistics {
  uint32_t draw_calls = 0;
  uint32_t translucent_draws = 0;
  uint32_t vertices = 0;
};

const draw_statistics& frame_draw_statistics();
void reset_draw_statistics();
// One draw of `vertex_count` vertices: counted in the main pass only.
void count_draw(uint32_t vertex_count);
// One translucent draw of `vertex_count` vertices: counted in the main pass only.
void count_translucent_draw(uint32_t vertex_count);

}  // namespace tavrin
