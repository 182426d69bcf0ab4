// scene/particle_emitters.h: the particle emitters of the parts in view.
// One record per (object id, part index) whose part carries a particle
// system, shared by every user of that key: registration when an object or
// a worn part is loaded, in-place re-registration on a move (the particles
// live on), replacement when the part's particle signature changes, and
// release with the last user. The drawing side (the particle pass, reached
// through `particle_drawing_hooks`) runs the emitter and reports when a
// released emitter's last particle died; the record is freed then.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/math3d.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

// Translation (mm in the area), orientation, rotation rows, area key, level.
struct emitter_placement {
  vec3 translation;
  quat orientation{0, 0, 0, 1};
  mat3 rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  uint16_t area = 0;  // x + 256 y
  int8_t level = 0;
};
bool same_emitter_placement(const emitter_placement& a, const emitter_placement& b);

// What an object part (or a worn part) registers.
struct emitter_registration {
  int32_t object_id = 0;
  int32_t part_index = 0;
  resource_signature particle_system{};
  emitter_placement placement;
  emitter_placement previous;  // zero at registration
  uint16_t object_number = 0;
};

struct object_view_record {
  int32_t object_id = 0;
  int32_t part_index = 0;
  uint8_t negative_id = 0;
  int32_t users = 0;
  uint16_t object_number = 0;
  particle_resource* particle_system = nullptr;
  texture_resource* texture = nullptr;
  int32_t texture_level = -1;
  uint8_t flag = 0;
  int32_t state = -1;
  int32_t visible_index = -1;
  emitter_placement current, start, previous;
  float camera_distance = 1.0e13f;
  bool drawn = false;  // the drawing side holds an emitter for it
  int32_t next_free = -1;
};

// The drawing side; each unset hook does nothing.
struct particle_drawing_hooks {
  // A new emitter for the key, its definition in `record.particle_system`.
  void (*add)(const object_view_record& record) = nullptr;
  // The owner moved: the emitter takes the new placement, keeping its particles.
  void (*place)(const object_view_record& record) = nullptr;
  // The last user went: the emitter ends once its particles died.
  void (*release)(int32_t object_id, int32_t part_index) = nullptr;
  // The emitter is dropped at once with its particles.
  void (*drop)(int32_t object_id, int32_t part_index) = nullptr;
};

class particle_emitter_table {
 public:
  particle_emitter_table(resource_cache& cache, particle_drawing_hooks drawing);
  ~particle_emitter_table();
  particle_emitter_table(const particle_emitter_table&) = delete;
  particle_emitter_table& operator=(const particle_emitter_table&) = delete;

  void register_particle_emitter(const emitter_registration& registration);
  // A user of the key went (a key without a record is ignored).
  void keep_object_in_view(int32_t part_index, int32_t object_id);
  // The drawing side's report: the released emitter's last particle died.
  void free_released_emitter(int32_t object_id, int32_t part_index);

  // The emitter's texture (`signature`, taken at the first call) held at
  // `level`; its GPU texture, 0 while it has none.
  uint64_t emitter_texture(int32_t object_id, int32_t part_index, const resource_signature& signature, int32_t level);

  const object_view_record* find(int32_t object_id, int32_t part_index) const;
  // Records in use (registered or released and still drawn).
  int32_t active_count() const { return int32_t(visible_.size()); }
  // The statistics line: "particles active : %d".
  std::string particles_active_line() const;

 private:
  static uint64_t key_of(int32_t object_id, int32_t part_index);
  void undo_content(object_view_record& r);
  void initialise(object_view_record& r, const emitter_registration& registration, int32_t users);
  void free_record(int32_t index);

  resource_cache& cache_;
  particle_drawing_hooks drawing_;
  std::vector<object_view_record> records_;
  int32_t free_head_ = -1;
  std::unordered_map<uint64_t, int32_t> by_key_;
  std::vector<uint32_t> visible_;
};

// The table the objects in view register their parts with (none: only
// counted), set by the program's assembly.
void set_scene_particle_emitters(particle_emitter_table* table);
particle_emitter_table* scene_particle_emitters();

}  // namespace tavrin
