// graphics/passes/particle_quads.h: the camera-facing quads of an emitter's
// particles: sizes and colours from each particle's age, the four quad
// orientations, the farthest-first order when the definition sorts, the
// material of the batch and its bounding box.
//
// Threads: the render thread only (the visible list and the vertex scratch
// are shared by all emitters).
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "geometry/world_position.h"
#include "graphics/front_end.h"
#include "graphics/passes/particle_emitter.h"
#include "graphics/vertex_layouts.h"

namespace tavrin {

constexpr int32_t particle_vertex_limit = 16384;
constexpr int32_t particle_visible_limit = 4096;

// The camera the quads face: its place, orientation and rotation rows, and
// the lighting bytes of the zone it is in.
struct particle_camera {
  local_position position;
  quat orientation{0, 0, 0, 1};
  mat3 rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  bool lighting_on = true;
  bool underground = false;  // the environment's underground byte and the switch allowed
};

struct visible_particle_entry {
  int32_t index = 0;
  vec3 position;  // relative to the camera's area
  vec3 motion;
};

struct particle_quads {
  int32_t vertex_count = 0;  // 4 per particle
  material_record material{};
  float box_min[3]{}, box_max[3]{};
};

// The quads of at most `n` particles of the emitter into `scratch`
// (resized to hold them); the material is set when there is a particle.
particle_quads build_particle_quads(const particle_emitter& e, const particle_camera& camera,
                                    std::vector<vertex_static>& scratch, int32_t n);

// The size and colour of a particle at normalised age u.
vec2 particle_size_at(const particle_record& p, float u);
uint32_t particle_colour_at(const particle_record& p, float u);

}  // namespace tavrin
