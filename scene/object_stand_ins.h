// scene/object_stand_ins.h: what the objects in view need of code that
// comes later, each a named stand-in that does the least:
//
//   pose_record, init_pose_record, pose_stop, release_pose_animations
//                            the animation pose of an object: the playing
//                            animations are only counted, nothing is posed
//   register_part_emitter / release_part_emitter
//                            a part's particle emitter: counted users,
//                            handed to the scene's emitter table when set
//
// Render thread only.
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

constexpr uint32_t pose_animation_limit = 30;

// The animations an object's pose plays.
struct pose_record {
  int32_t count = 0;
  std::array<resource_entry*, pose_animation_limit> playing{};
};

void init_pose_record(pose_record& pose);
// Stops the animation of that signature in the pose.
void pose_stop(pose_record& pose, const resource_signature& animation, int32_t mode, int32_t flag);
// Releases the animations the pose references and resets it.
void release_pose_animations(pose_record& pose);

struct part_emitter_place {
  uint32_t object_id = 0;
  uint32_t part_index = 0;
  uint16_t area = 0;
  uint16_t object_number = 0;
  int8_t level = 0;
  mat4 placement;
  quat orientation;
};
void register_part_emitter(const resource_signature& particle_system, const part_emitter_place& place);
void release_part_emitter(uint32_t object_id, uint32_t part_index, uint16_t area, uint16_t object_number);
// Emitters registered and not released yet (tests).
int32_t part_emitters_registered();

}  // namespace tavrin
