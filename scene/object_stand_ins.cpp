#include "scene/object_stand_ins.h"

#include "scene/resources/resource_cache.h"

namespace tavrin {

namespace {
int32_t emitters = 0;
}  // namespace

void init_pose_record(pose_record& pose) { pose = pose_record{}; }

void pose_stop(pose_record&, const resource_signature&, int32_t, int32_t) {}

void release_pose_animations(pose_record& pose) {
  for (int32_t i = 0; i < pose.count; ++i) scene_resources().release_resource(pose.playing[size_t(i)]);
  init_pose_record(pose);
}

void start_object_sound(uint32_t, const int32_t[3], uint16_t, uint16_t) {}

void register_part_emitter(const resource_signature&, const part_emitter_place&) { ++emitters; }
void release_part_emitter(uint32_t, uint32_t, uint16_t, uint16_t) { --emitters; }
int32_t part_emitters_registered() { return emitters; }

}  // namespace tavrin
