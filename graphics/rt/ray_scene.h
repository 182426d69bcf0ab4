// graphics/rt/ray_scene.h: the question the shading asks of a frame's
// scene: the nearest triangle along a ray, or any triangle at all.
//
// Instances are the frame's recorded draws: instance = the LINK index of
// the draw, primitive = the triangle's number within the draw's range
// (triangle k is made of vertices 3k, 3k + 1, 3k + 2 of the range, through
// the index buffer when the draw has one), u and v = the barycentric
// weights of the second and third vertex (the hit point is
// (1 - u - v) W0 + u W1 + v W2 in world space).
//
// Front faces: a triangle W0 W1 W2 (world space) faces the ray when
// dot(cross(W1 - W0, W2 - W0), direction) < 0 (its corners run clockwise
// as seen along the ray in this renderer's left-handed view space), the
// same front faces as the G-buffer pass rasterises.
//
// An instance takes part in a query only when (its mask AND the query's
// mask) is not 0. A triangle of zero area, or with a corner that is not a
// finite number, is never hit. Hits count only for tmin <= t <= tmax.
//
// Threads: the queries are const and are asked from every tile worker at
// once; the scene is built before the frame is shaded and not changed
// while it is.
#pragma once
#include <cstdint>

namespace tavrin {

// Ray flags, numbered as the ray-tracing flags of the GPU interfaces; only
// those the shading uses.
constexpr uint32_t ray_flag_force_opaque = 0x1;
constexpr uint32_t ray_flag_accept_first_hit_and_end_search = 0x4;
constexpr uint32_t ray_flag_skip_closest_hit_shader = 0x8;
constexpr uint32_t ray_flag_cull_back_facing_triangles = 0x10;
constexpr uint32_t ray_flag_skip_procedural_primitives = 0x200;

// The flags of traced rays and layer queries (0x211) and of shadow queries (0x21D).
constexpr uint32_t trace_ray_flags =
    ray_flag_force_opaque | ray_flag_cull_back_facing_triangles | ray_flag_skip_procedural_primitives;
constexpr uint32_t shadow_ray_flags = trace_ray_flags | ray_flag_accept_first_hit_and_end_search |
                                      ray_flag_skip_closest_hit_shader;

// Instance masks of the queries.
constexpr uint8_t trace_ray_mask = 0x71;
constexpr uint8_t layer_mask_after_hidden = 0x61;
constexpr uint8_t hidden_surface_mask = 0x60;

// Far end of every open query: 1e38 in single precision.
constexpr float ray_t_max = 1e38f;

struct ray_hit {
  float t = 0;
  uint32_t instance = 0;  // LINK index
  uint32_t primitive = 0;
  float u = 0, v = 0;
  bool front_face = false;
};

// A candidate hit offered to the caller before it counts; false rejects it
// and the search goes on. Null: every candidate counts.
struct hit_filter {
  bool (*accept)(void* context, const ray_hit& candidate) = nullptr;
  void* context = nullptr;
};

class ray_scene {
 public:
  virtual ~ray_scene() = default;

  // The nearest accepted hit with tmin <= t <= tmax; false when there is
  // none. With ray_flag_accept_first_hit_and_end_search the first accepted
  // hit found is returned instead of the nearest. direction need not be
  // unit length; t is measured in its lengths.
  virtual bool closest_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                           uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const = 0;

  // Whether any accepted hit lies in [tmin, tmax]; hit holds one of them.
  virtual bool any_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                       uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const = 0;
};

}  // namespace tavrin
