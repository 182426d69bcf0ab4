// graphics/passes/land.h: the land under the areas in view. Two vertex
// buffers of flat quads, one per area at height 0 around a centre area:
// buffer A for areas of type 0 (one texture repeat per area), buffer B for
// areas of type 1 without a domain (64 repeats per area). They are rebuilt
// when the centre area or the sign of the camera level changes, or when the
// table of areas changed; below ground the quads face down. `draw_land`
// draws them in both passes (nothing when the camera is more than 17 levels
// from level 0) and ends with the frame's sky lighting.
//
// The land materials come from the sky's environment through a source the
// program's assembly sets; unset, the default material with the built-in
// ground texture is drawn.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/front_end.h"
#include "graphics/passes/texture_animation.h"
#include "graphics/vertex_layouts.h"

namespace tavrin {

struct area_offset {
  int8_t dx = 0, dy = 0;
};

struct land_state {
  gpu_handle buffer_a = 0, buffer_b = 0;
  int32_t vertices_a = 0, vertices_b = 0;
  uint16_t centre_area = 0;
  int8_t centre_level_sign = 0;  // 0 or -128
  std::vector<area_offset> list_a, list_b;
  uint8_t rebuild_needed = 1;
};
land_state& land();

// One land layer: its material values, textures and texture animation.
struct land_material {
  float colour[4] = {1, 1, 1, 1};
  float metallic = 0, smoothness = 0;
  float depth = 0;  // parallax factor = -0.001 x depth
  texture_set textures;
  texture_animation animation;
};
struct land_materials {
  bool layering = false;
  land_material single, first, second;
  bool no_sun = false;  // the sky's state without sun
};

using land_materials_source = land_materials (*)();
void set_land_materials_source(land_materials_source source);
// The frame's land materials (the default material while no source is set).
land_materials current_land_materials();

constexpr int32_t land_level_limit = 17;
constexpr float area_size = 65536.0f;

// The sign byte of a level: 0 at and above ground, -128 below.
int8_t level_sign(int8_t level);

// Six vertices per offset, texture coordinates running from uv_low to
// uv_high across each area; facing up above ground, down below.
std::vector<vertex_static> build_land_vertices(const std::vector<area_offset>& offsets, bool above_ground,
                                               float uv_low, float uv_high);

// The centre and both offset lists from the table of areas.
void collect_land_areas();
// Both buffers made anew from the lists.
void build_land_buffers();
// The rebuild when the table, the centre area or the level sign changed.
void refresh_land_buffers();

void draw_land();
void draw_land_textured_part(uint32_t pick_id, uint8_t domain_flag_b, int32_t vertex_count, int32_t first_vertex,
                             gpu_handle vertices);

// The buffers released and the state back to its start (engine stop, tests).
void release_land();
// The state back to its start once the engine's release has freed the
// buffers, so that a later start builds them again.
void forget_land_buffers();

}  // namespace tavrin
