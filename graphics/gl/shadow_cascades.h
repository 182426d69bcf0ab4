// graphics/gl/shadow_cascades.h: the sun's shadow cascades: one array of
// 1024 x 1024 depth layers, one per cascade (up to five), made when a frame
// with a shadow-draw callback first needs it, in GL_DEPTH32F_STENCIL8 or,
// when that is refused, GL_DEPTH24_STENCIL8. When both are refused shadows
// stay off for the rest of the run. While the array exists it is the
// texture of default slot 3.
//
// The count asked for is adopted at the next frame: the array is released
// then and made again at that frame's shadow pass.
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr int32_t max_shadow_cascades = 5;
constexpr int32_t shadow_map_size = 1024;

void reset_shadow_cascades();
void release_shadow_cascades();

void request_shadow_cascades(int32_t count);  // clamped to 0..5
int32_t requested_shadow_cascades();
int32_t active_shadow_cascades();
bool shadows_disabled();
// Kept for the frame record; with active cascades written into it at once.
void keep_shadow_matrix(const float matrix[16]);
const float* kept_shadow_matrix();

// The frame's step after update: adopts the requested count.
void adopt_shadow_cascade_count();
// Makes the array when needed; the framebuffer to draw the cascades into,
// or 0 when there are no shadows this frame.
uint32_t prepare_shadow_cascades();

#ifdef TAVRIN_TEST_HOOKS
// Test builds: refuse the first format, to exercise the fallback.
void refuse_first_shadow_format(bool refuse);
#endif
// Made arrays and the format of the current one (GL enum, 0 none).
struct shadow_cascade_counters {
  int32_t arrays_made = 0;
  uint32_t format = 0;
  int32_t layers = 0;
};
shadow_cascade_counters shadow_cascade_counts();

}  // namespace tavrin
