// scene/collision/collision_meshes.h: the collision meshes of the objects
// in view, one per mesh signature however many parts use it, and the
// footprints that place objects in the collision world.
//
// A mesh is requested (kind 0, level-of-detail mask 2, priority 0) when its
// first user comes and withdrawn when its last user goes. Until it is
// built, each acquisition leaves its object key waiting; when the built
// record arrives (complete_collision_mesh) the waiting objects whose slot is
// not placed are placed. The all-zero signature means "no mesh".
//
// A footprint is the box, in the area's space, around the 8 corners of the
// mesh box of every enabled part with geometry, widened by 1 mm below and
// 2 mm above (east from x, north from z, up from y plus 65536 x level).
//
// Registry faults (a key released that is not waiting, a waiting key whose
// area or slot is gone, a registry left non-empty at a reset) are program
// errors. Render thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_mesh_builder.h"
#include "scene/collision/collision_world.h"

namespace tavrin {

struct collision_mesh {
  mesh_signature signature{};
  int32_t users = 0;
  bool built = false;
  std::vector<uint32_t> waiting;  // object keys; emptied once built
  std::unique_ptr<built_collision_mesh> mesh;
  int32_t box_min[3] = {}, box_max[3] = {};  // 1/100 mm
  uint8_t has_geometry = 0;
  uint8_t closed_volume = 0;
};

// How the registry asks the download side for containers (set by the
// program's assembly; unset hooks ask nothing).
struct collision_request_hooks {
  void (*request)(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority) = nullptr;
  void (*withdraw)(uint8_t kind, uint8_t level, const uint8_t signature[16]) = nullptr;
};
void set_collision_request_hooks(const collision_request_hooks& hooks);

constexpr uint8_t collision_mesh_mask = 2;

collision_mesh* acquire_collision_mesh(const mesh_signature& signature, uint32_t object_key);
// Clears mesh; nothing for a part without a mesh.
void release_collision_mesh(collision_mesh*& mesh, uint32_t object_key);
void complete_collision_mesh(collision_mesh_built record);
void free_built_collision_mesh(std::unique_ptr<built_collision_mesh>& mesh);

const collision_mesh* find_collision_mesh(const mesh_signature& signature);
size_t collision_mesh_count();
// The module reset: the registry must be empty.
void clear_collision_meshes();

struct footprint {
  uint16_t object_number = 0;
  uint8_t flagged = 0;
  collision_box box{};
};

// 0 (a mesh is not built), 2 (no box) or 3 (a box in out).
uint8_t compute_footprint(uint32_t object_key, uint8_t footprint_switch, footprint& out);
// compute_footprint, adding the collider when it gives 3.
uint8_t place_area_object(uint32_t object_key, uint8_t footprint_switch);

// A new pose of an animated area object: per part its enabled byte and
// placement.
struct part_pose {
  uint8_t enabled = 0;
  mat34 placement;
};
void find_area_object(uint16_t area, uint16_t object_number, int8_t level, const std::vector<part_pose>& poses,
                      bool honour_switch);

}  // namespace tavrin
