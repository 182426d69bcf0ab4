// graphics/rt/scene_bvh.h: the top-level structure of a frame: its
// instances (a mesh structure placed by a 3 x 4 transform, with a mask and
// the LINK index it reports) under one hierarchy rebuilt every frame, and
// the ray queries of ray_scene over it.
//
// A ray reaches a mesh in the mesh's own coordinates (the inverse of the
// instance transform), so hit distances stay those of the world ray. An
// instance whose transform is singular or not finite, or whose mesh has no
// triangle, is left out.
//
// Threads: built on one thread; queried from many at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/rt/bvh_build.h"
#include "graphics/rt/mesh_bvh.h"
#include "graphics/rt/ray_scene.h"

namespace tavrin {

struct scene_instance {
  float transform[12];  // three rows of (rotation-scale | translation)
  uint32_t instance_id = 0;
  uint8_t mask = 0;
  std::shared_ptr<const mesh_bvh> mesh;
};

class scene_bvh : public ray_scene {
 public:
  void build(std::vector<scene_instance> instances);
  void clear();
  size_t instance_count() const { return placed_.size(); }
  size_t bytes() const;

  bool closest_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                   uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const override;
  bool any_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
               uint32_t ray_flags, const hit_filter* filter, ray_hit& hit) const override;

 private:
  struct placed {
    float inverse[12];
    uint32_t instance_id;
    uint8_t mask;
    const mesh_bvh* mesh;
  };
  bool query(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask, uint32_t flags,
             const hit_filter* filter, ray_hit& hit) const;

  std::vector<scene_instance> instances_;  // keeps the meshes alive
  std::vector<placed> placed_;             // leaf order
  std::vector<bvh_node> nodes_;
};

// The inverse of a 3 x 4 transform; false when it is singular or not finite.
bool invert_transform(const float m[12], float out[12]);

}  // namespace tavrin
