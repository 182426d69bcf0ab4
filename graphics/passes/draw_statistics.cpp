/*
 * Keeps one running set of draw counters. Both counting functions return early while
 * `main_pass_flag` is 0, and they add to one shared vertex total covering plain and translucent
 * draws.
 */
#include "graphics/passes/draw_statistics.h"

namespace tavrin {

uint8_t main_pass_flag = 0;

namespace {

draw_statistics statistics;

}  // namespace

const draw_statistics& frame_draw_statistics() { return statistics; }

void reset_draw_statistics() { statistics = draw_statistics{}; }

void count_draw(uint32_t vertex_count) {
  if (!main_pass_flag) return;
  ++statistics.draw_calls;
  statistics.vertices += vertex_count;
}

void count_translucent_draw(uint32_t vertex_count) {
  if (!main_pass_flag) return;
  ++statistics.translucent_draws;
  statistics.vertices += vertex_count;
}

}  // namespace tavrin
