// graphics/gl/draw_state.h: everything a draw of the raster renderer binds,
// and the draws themselves.
//
// Constants reach the programs through per-frame storage arrays: each draw
// appends its object record (and, when the frame record was marked
// changed, a new version of the frame record's used bytes) and is found by
// its base instance, which an instanced attribute (the draw number) hands
// to the programs. No draw re-binds a buffer range and nothing a queued
// draw reads is written again: each frame appends, through a persistent
// mapping, to its own part of the arrays (one of three), bound once per
// pass and written again only after that part's last frame was drawn.
//
// Fixed states: 16 depth-stencil selectors (bit 0 depth test, bit 1 depth
// write, bit 2 stencil must equal 0, bit 3 stencil incremented where
// drawn), back faces culled with clockwise front faces, five blend modes
// (0 alpha over, 1 source alpha plus destination alpha, 2 its minimum,
// 3 its maximum, 4 off), two samplers (trilinear wrapping; filtered LESS
// comparison with a border of 0). Programs, blend mode and the shadow
// pass's instance divisor are rebound only when they change.
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

#include "graphics/gl/render_camera.h"
#include "graphics/gl/shader_constants.h"

namespace tavrin {

// Base colour, normal map, metallic-roughness-occlusion; 0 the default texture.
struct texture_set {
  uint64_t base = 0, bump = 0, mro = 0;
};

enum class render_pass : int32_t { main = 0, shadow = 1 };

bool create_draw_state(int32_t samples);
void release_draw_state();

// The CPU copy of the constants (the setters of shader_constants.h work on it).
shader_constants& draw_constants();

// Moves the records to the next part of the per-frame arrays (waiting for
// the frame that used it last).
void begin_frame_records();

// The record rebuilt for a pass: view, projection (both transposed), eye,
// offset, the cascade count, the self-test result; marked changed; object
// record back to its template; the pass's program set, instance count and
// target framebuffer.
void begin_world_pass(render_pass pass, const render_camera& camera, int32_t cascades, int32_t instances,
                      uint32_t framebuffer);
// The overlay: identity view, projection diag(2, 2, 0, 1), every other field 0.
void begin_overlay_pass(uint32_t framebuffer);
// The self-test's frame record: view identity, the overlay projection,
// test_indexing 1, indexes_supported 1.
void begin_self_test_pass(uint32_t framebuffer);
render_pass current_pass();
void set_indexes_supported(bool supported);
bool indexes_supported();

void set_depth_selector_low(bool test, bool write);
void set_depth_selector_high(bool equal, bool increment);
int32_t depth_selector();
void set_blend_mode(int32_t mode);
void clear_pass_stencil();
void clear_pass_depth();

// Draws of the two vertex layouts; `indices` keeps the caller's 16-bit mark in bit 0.
void draw_static(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
                 uint32_t object_id);
void draw_static_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                         int32_t index_count, const texture_set& textures, uint32_t object_id);
void draw_skinned(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, uint64_t bones,
                  const texture_set& textures, uint32_t object_id);
void draw_skinned_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                          int32_t index_count, uint64_t bones, const texture_set& textures, uint32_t object_id);

// Counters for tests: program binds, frame-record uploads, blend binds, draws.
struct draw_counters {
  uint64_t program_binds = 0, frame_uploads = 0, blend_binds = 0, draws = 0;
};
draw_counters draw_counts();

#ifdef TAVRIN_TEST_HOOKS
// Main-pass draws take the whole main program instead of their variant
// (tests compare the two).
void shade_with_whole_main_program(bool whole);
#endif

}  // namespace tavrin
