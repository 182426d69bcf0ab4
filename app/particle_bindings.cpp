#include "app/particle_bindings.h"

#include <memory>

#include "client/core/client_login.h"
#include "client/core/frame_driver.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "graphics/passes/particle_pass.h"
#include "scene/movement/position_record.h"
#include "scene/particle_emitters.h"
#include "scene/view/camera.h"

namespace tavrin {
namespace {

std::unique_ptr<particle_emitter_table> emitter_table;

particle_placement drawing_placement(const emitter_placement& p) {
  particle_placement out;
  out.translation = p.translation;
  out.orientation = p.orientation;
  out.rotation = p.rotation;
  out.area[0] = uint8_t(p.area & 0xFF);
  out.area[1] = uint8_t(p.area >> 8);
  out.level = p.level;
  return out;
}

void add_emitter(const object_view_record& r) {
  add_drawn_emitter(r.object_id, r.part_index, drawing_placement(r.current),
                    r.particle_system ? r.particle_system->payload.data() : nullptr);
}
void place_emitter(const object_view_record& r) {
  prepare_object_batch(r.object_id, r.part_index, drawing_placement(r.current));
}

bool frame_camera(particle_camera& out) {
  position_record record;
  if (!copy_camera_record(record)) return false;
  out.position = local_of(record);
  out.orientation = record.rotation;
  out.rotation = record.matrix;
  return true;
}

void frame_clock(particle_clock& out) {
  out.now = frame_tick();
  out.server_time = new_time_stamp() + clock_delta.load();
}

float distance_preference() { return float(get_u32le(&preferences[preference::particle_distance])); }
int32_t budget_preference() {
  const uint32_t count = get_u32le(&preferences[preference::particle_count]);
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(count);
}

gpu_handle emitter_texture(int32_t object_id, int32_t part_index, const uint8_t signature[16], int32_t level) {
  if (!emitter_table) return 0;
  resource_signature s;
  for (size_t k = 0; k < s.size(); ++k) s[k] = signature[k];
  return emitter_table->emitter_texture(object_id, part_index, s, level);
}

void emitter_removed(int32_t object_id, int32_t part_index) {
  if (emitter_table) emitter_table->free_released_emitter(object_id, part_index);
}

}  // namespace

void make_particle_emitter_table() {
  particle_drawing_hooks drawing;
  drawing.add = add_emitter;
  drawing.place = place_emitter;
  drawing.release = release_drawn_emitter;
  drawing.drop = drop_drawn_emitter;
  emitter_table = std::make_unique<particle_emitter_table>(scene_resources(), drawing);
  set_scene_particle_emitters(emitter_table.get());
}

void free_particle_emitter_table() {
  set_scene_particle_emitters(nullptr);
  particle_emitters() = particle_emitter_list{};
  emitter_table.reset();
}

void bind_particle_pass() {
  particle_pass_source source;
  source.camera = frame_camera;
  source.clock = frame_clock;
  source.distance_preference = distance_preference;
  source.budget = budget_preference;
  source.texture = emitter_texture;
  source.removed = emitter_removed;
  set_particle_pass_source(source);
}

}  // namespace tavrin
