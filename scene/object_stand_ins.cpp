/*
 * Gives back the resource references held in a pose record and relays part emitters to the scene's
 * emitter table while counting them. Register and release both adjust the count before looking for
 * the table, so the two stay paired when no table is set.
 */
#include "scene/object_stand_ins.h"

#include "scene/particle_emitters.h"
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

void register_part_emitter(const resource_signature& particle_system, const part_emitter_place& place) {
  ++emitters;
  particle_emitter_table* table = scene_particle_emitters();
  if (!table) return;
  emitter_registration g;
  g.object_id = int32_t(place.object_id);
  g.part_index = int32_t(place.part_index);
  g.particle_system = particle_system;
  const float* m = place.placement.m;
  // The placement matrix keeps its translation in elements 12 to 14. The rotation therefore takes
  // the first three elements of each row of four and skips 3, 7 and 11.
  g.placement.translation = {m[12], m[13], m[14]};
  g.placement.orientation = place.orientation;
  g.placement.rotation = mat3{{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}};
  g.placement.area = place.area;
  g.placement.level = place.level;
  g.object_number = place.object_number;
  table->register_particle_emitter(g);
}
void release_part_emitter(uint32_t object_id, uint32_t part_index, uint16_t, uint16_t) {
  --emitters;
  if (particle_emitter_table* table = scene_particle_emitters())
    table->keep_object_in_view(int32_t(part_index), int32_t(object_id));
}
int32_t part_emitters_registered() { return emitters; }

}  // namespace tavrin
