// scene/particle_emitters.cpp: registration, moves, replacement and release
// of the particle emitters in view.
#include "scene/particle_emitters.h"

#include <cstdio>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

// Placements are compared bit for bit, so 0.0 against -0.0 counts as a move. Area and level are
// compared as members, which keeps padding bytes out of the result.
bool same_emitter_placement(const emitter_placement& a, const emitter_placement& b) {
  return std::memcmp(&a.translation, &b.translation, sizeof(vec3)) == 0 &&
         std::memcmp(&a.orientation, &b.orientation, sizeof(quat)) == 0 &&
         std::memcmp(&a.rotation, &b.rotation, sizeof(mat3)) == 0 && a.area == b.area && a.level == b.level;
}

particle_emitter_table::particle_emitter_table(resource_cache& cache, particle_drawing_hooks drawing)
    : cache_(cache), drawing_(drawing) {}

// Gives back the cache references of the records in use. Free slots are not in visible_ and hold
// nothing. No drawing hook is called here, and the cache must outlive the table, which only refers
// to it.
particle_emitter_table::~particle_emitter_table() {
  for (uint32_t index : visible_) {
    object_view_record& r = records_[index];
    if (r.texture && r.texture_level >= 0) cache_.drop_texture_level_user(*r.texture, uint32_t(r.texture_level));
    cache_.release_particle_system(r.particle_system);
    cache_.release_texture(r.texture);
  }
}

// The object id fills the upper 32 bits and the part index the lower: (1, 2) gives
// 0x0000000100000002. The casts through uint32_t stop sign extension, without which a part index
// of -1 would set all the upper bits too.
uint64_t particle_emitter_table::key_of(int32_t object_id, int32_t part_index) {
  return uint64_t(uint32_t(object_id)) << 32 | uint32_t(part_index);
}

// The pointer leads into records_, so a later registration that grows the vector invalidates it.
const object_view_record* particle_emitter_table::find(int32_t object_id, int32_t part_index) const {
  const auto it = by_key_.find(key_of(object_id, part_index));
  return it == by_key_.end() ? nullptr : &records_[size_t(it->second)];
}

uint64_t particle_emitter_table::emitter_texture(int32_t object_id, int32_t part_index,
                                                 const resource_signature& signature, int32_t level) {
  const auto it = by_key_.find(key_of(object_id, part_index));
  if (it == by_key_.end() || level < 0 || level >= int32_t(texture_level_count)) return 0;
  object_view_record& r = records_[size_t(it->second)];
  // The signature matters only while the record has no texture; later calls keep the texture
  // already held, whatever signature they pass.
  if (!r.texture) r.texture = cache_.acquire_texture(signature, 0);
  if (r.texture_level != level) {
    // The new level gains its user before the old one loses its own: a change from 2 to 0 counts
    // level 0 up, then level 2 down, so the texture keeps a level user throughout.
    cache_.add_texture_level_user(*r.texture, uint32_t(level));
    if (r.texture_level >= 0) cache_.drop_texture_level_user(*r.texture, uint32_t(r.texture_level));
    r.texture_level = level;
  }
  return r.texture->texture;
}

// Gives back what initialise and emitter_texture acquired. Ids and visible_index stay as they are,
// since free_record still needs them; both callers then overwrite the record.
void particle_emitter_table::undo_content(object_view_record& r) {
  if (r.texture && r.texture_level >= 0) {
    if (r.texture->level_users[size_t(r.texture_level)] <= 0) program_error("particle texture level user below zero");
    cache_.drop_texture_level_user(*r.texture, uint32_t(r.texture_level));
  }
  cache_.release_particle_system(r.particle_system);
  cache_.release_texture(r.texture);
  // free_released_emitter clears drawn beforehand, so an emitter that the drawing side reported as
  // ended is not dropped a second time.
  if (r.drawn && drawing_.drop) drawing_.drop(r.object_id, r.part_index);
  r.drawn = false;
}

void particle_emitter_table::initialise(object_view_record& r, const emitter_registration& g, int32_t users) {
  // The wipe below would lose these two. visible_index must survive because a replaced record
  // keeps its place in visible_.
  const int32_t state = r.state, visible_index = r.visible_index;
  r = object_view_record{};
  r.object_id = g.object_id;
  r.part_index = g.part_index;
  r.object_number = g.object_number;
  r.negative_id = g.object_id < 0;
  r.users = users;
  r.particle_system = cache_.acquire_particle_system(g.particle_system);
  r.texture_level = -1;
  r.state = state;
  r.visible_index = visible_index;
  r.current = r.start = g.placement;
  r.previous = g.previous;
  r.camera_distance = 1.0e13f;
  r.drawn = true;
  if (drawing_.add) drawing_.add(r);
}

void particle_emitter_table::register_particle_emitter(const emitter_registration& g) {
  const uint64_t key = key_of(g.object_id, g.part_index);
  const auto it = by_key_.find(key);
  if (it != by_key_.end()) {
    object_view_record& r = records_[size_t(it->second)];
    // A record with no users left is only waiting for its last particles, so even the same
    // particle system is started anew below.
    if (r.users > 0 && r.particle_system && r.particle_system->signature == g.particle_system) {
      // Each matching call adds a user, a move included, and needs its own keep_object_in_view
      // before the count can reach zero.
      ++r.users;
      if (!same_emitter_placement(r.current, g.placement) || !same_emitter_placement(r.previous, g.previous)) {
        r.current = r.start = g.placement;
        r.previous = g.previous;
        r.object_number = g.object_number;
        if (drawing_.place) drawing_.place(r);
      }
      return;
    }
    // Released and revived, or another particle system: the content anew.
    // The new system is acquired before the old one goes.
    const int32_t users = r.users + 1;
    // This extra reference bridges the gap between undo_content and initialise, which acquires the
    // system once more for the record; it is therefore released afterwards.
    particle_resource* kept = cache_.acquire_particle_system(g.particle_system);
    undo_content(r);
    initialise(r, g, users);
    cache_.release_particle_system(kept);
    return;
  }
  int32_t index;
  // Free slots form a chain through next_free, the latest freed first, ended by -1.
  if (free_head_ >= 0) {
    index = free_head_;
    free_head_ = records_[size_t(index)].next_free;
  } else {
    index = int32_t(records_.size());
    records_.emplace_back();
  }
  by_key_.emplace(key, index);
  // The reference is taken only after emplace_back, which may move all the records.
  object_view_record& r = records_[size_t(index)];
  // The size before the push is the position the new entry gets. It must be set before initialise,
  // which carries it over.
  r.visible_index = int32_t(visible_.size());
  visible_.push_back(uint32_t(index));
  r.state = -1;
  initialise(r, g, 1);
}

// Takes one user from the key. The part index comes first here, the reverse of the other methods.
void particle_emitter_table::keep_object_in_view(int32_t part_index, int32_t object_id) {
  const auto it = by_key_.find(key_of(object_id, part_index));
  if (it == by_key_.end()) return;
  object_view_record& r = records_[size_t(it->second)];
  // A record already at zero is waiting for the drawing side; a further call must not take the
  // count below zero.
  if (r.users <= 0) return;
  if (--r.users > 0) return;
  // With a release hook the record stays findable and counted as active until
  // free_released_emitter; without one it is freed at once.
  if (r.drawn && drawing_.release) {
    drawing_.release(r.object_id, r.part_index);
    return;
  }
  free_record(it->second);
}

void particle_emitter_table::free_released_emitter(int32_t object_id, int32_t part_index) {
  const auto it = by_key_.find(key_of(object_id, part_index));
  // A report that arrives after the key was registered again finds users and leaves the revived
  // record alone.
  if (it == by_key_.end() || records_[size_t(it->second)].users > 0) return;
  records_[size_t(it->second)].drawn = false;
  free_record(it->second);
}

// Removes the record from visible_ in constant time by moving the last entry into its place. With
// visible_ {4, 7, 9}, freeing record 7 at position 1 puts 9 there, sets that record's
// visible_index to 1 and leaves {4, 9}.
void particle_emitter_table::free_record(int32_t index) {
  object_view_record& r = records_[size_t(index)];
  undo_content(r);
  by_key_.erase(key_of(r.object_id, r.part_index));
  const int32_t at = r.visible_index;
  const uint32_t moved = visible_.back();
  visible_[size_t(at)] = moved;
  records_[moved].visible_index = at;
  visible_.pop_back();
  // The wipe comes after the key and position were read from the record, and before next_free is
  // set, which it would clear.
  r = object_view_record{};
  r.next_free = free_head_;
  free_head_ = index;
}

namespace {
particle_emitter_table* scene_table = nullptr;
}  // namespace

void set_scene_particle_emitters(particle_emitter_table* table) { scene_table = table; }
particle_emitter_table* scene_particle_emitters() { return scene_table; }

std::string particle_emitter_table::particles_active_line() const {
  char line[48];
  std::snprintf(line, sizeof line, "particles active : %d", active_count());
  return line;
}

}  // namespace tavrin
