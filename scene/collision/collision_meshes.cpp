/*
 * Shares one collision mesh among the parts that use it and turns placed parts into colliders.
 * acquire_collision_mesh registers a mesh and notes the waiting object; complete_collision_mesh
 * fills it in and places the waiting objects through place_area_object, which takes its box from
 * compute_footprint. find_area_object later moves, adds or removes the collider when the pose
 * changes. The registry, the slots of the collision areas and the collision world must agree, so a
 * slot's state tells whether its collider exists.
 */
#include "scene/collision/collision_meshes.h"

#include <algorithm>
#include <cmath>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Each mesh has its own allocation, so the pointers handed out stay valid until the last release
// erases the entry.
std::map<mesh_signature, std::unique_ptr<collision_mesh>> registry;
collision_request_hooks request_hooks;

bool is_zero(const mesh_signature& signature) {
  return std::all_of(signature.begin(), signature.end(), [](uint8_t b) { return b == 0; });
}

collision_slot& slot_of(uint32_t key) {
  const int32_t index = find_collision_area(key_area(key));
  if (index < 0) program_error("collision mesh: the object's area is not in view");
  collision_area& area = collision_areas().at(index);
  if (key_object(key) >= area.slots.size()) program_error("collision mesh: the object has no slot");
  return area.slots[key_object(key)];
}

// Widens the box by one part's mesh box, placed.
void widen_by_part(const collision_part& part, vec3& low, vec3& high) {
  const collision_mesh& mesh = *part.mesh;
  // A rotation can make any corner the outermost, so all 8 are placed. Bit k of corner picks the
  // maximum on axis k: corner 5 (binary 101) takes the maximum x, minimum y and maximum z. The
  // factor 0.01 turns 1/100 mm into mm.
  for (int corner = 0; corner < 8; ++corner) {
    float p[3];
    for (int k = 0; k < 3; ++k) p[k] = float((corner >> k) & 1 ? mesh.box_max[k] : mesh.box_min[k]) * 0.01f;
    const float* r = part.placement.r;
    const vec3 q{p[0] * r[0] + p[1] * r[3] + p[2] * r[6] + part.placement.t.x,
                 p[0] * r[1] + p[1] * r[4] + p[2] * r[7] + part.placement.t.y,
                 p[0] * r[2] + p[1] * r[5] + p[2] * r[8] + part.placement.t.z};
    low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
}

}  // namespace

void set_collision_request_hooks(const collision_request_hooks& hooks) { request_hooks = hooks; }

collision_mesh* acquire_collision_mesh(const mesh_signature& signature, uint32_t object_key) {
  if (is_zero(signature)) return nullptr;
  // The lookup inserts an empty pointer for a new signature, which is how the first user is
  // recognised.
  std::unique_ptr<collision_mesh>& entry = registry[signature];
  if (!entry) {
    entry = std::make_unique<collision_mesh>();
    entry->signature = signature;
    if (request_hooks.request) request_hooks.request(0, collision_mesh_mask, signature.data(), 0);
  }
  // An object with two parts of one mesh is listed twice; each release takes out one entry, so the
  // calls must balance.
  if (!entry->built) entry->waiting.push_back(object_key);
  ++entry->users;
  return entry.get();
}

void release_collision_mesh(collision_mesh*& mesh, uint32_t object_key) {
  if (!mesh) return;
  if (!mesh->built) {
    const auto found = std::find(mesh->waiting.begin(), mesh->waiting.end(), object_key);
    if (found == mesh->waiting.end()) program_error("release_collision_mesh: the object is not waiting");
    *found = mesh->waiting.back();
    mesh->waiting.pop_back();
  }
  if (--mesh->users > 0) {
    mesh = nullptr;
    return;
  }
  // A copy, because the erase below destroys the mesh that holds the signature.
  const mesh_signature signature = mesh->signature;
  if (request_hooks.withdraw) request_hooks.withdraw(0, collision_mesh_mask, signature.data());
  if (registry.erase(signature) != 1) program_error("release_collision_mesh: the mesh is not registered");
  mesh = nullptr;
}

void free_built_collision_mesh(std::unique_ptr<built_collision_mesh>& mesh) { mesh.reset(); }

void complete_collision_mesh(collision_mesh_built record) {
  const auto found = registry.find(record.signature);
  // A record nobody uses any more, or a second one for a built mesh, is dropped.
  if (found == registry.end() || found->second->built) {
    free_built_collision_mesh(record.mesh);
    return;
  }
  collision_mesh& mesh = *found->second;
  // The fields are set before the loop, since compute_footprint reads built, has_geometry and the
  // box.
  mesh.built = true;
  mesh.mesh = std::move(record.mesh);
  std::copy(record.box_min, record.box_min + 3, mesh.box_min);
  std::copy(record.box_max, record.box_max + 3, mesh.box_max);
  mesh.has_geometry = record.has_geometry;
  mesh.closed_volume = record.closed_volume;
  const std::vector<uint32_t> waiting = std::move(mesh.waiting);
  mesh.waiting.clear();
  for (const uint32_t key : waiting) {
    collision_slot& slot = slot_of(key);
    // A key listed twice is placed the first time and skipped here the second time; adding its
    // collider again would be a program error.
    if (slot.state >= slot_placed) continue;
    const uint8_t s = place_area_object(key, slot.footprint_switch);
    // Another enabled part still lacks its mesh; the object's key waits there too and is tried
    // again when that one arrives.
    if (s < slot_placed) continue;
    collision_slot& placed = slot_of(key);
    if (placed.state == slot_pending) {
      collision_area& area = collision_areas().at(find_collision_area(key_area(key)));
      --area.pending;
      check_area_ready(area);
    }
    placed.state = s;
  }
}

const collision_mesh* find_collision_mesh(const mesh_signature& signature) {
  const auto found = registry.find(signature);
  return found == registry.end() ? nullptr : found->second.get();
}

size_t collision_mesh_count() { return registry.size(); }

void clear_collision_meshes() {
  if (!registry.empty()) program_error("collision meshes left at the module reset");
  registry.clear();
}

uint8_t compute_footprint(uint32_t object_key, uint8_t footprint_switch, footprint& out) {
  const collision_slot& slot = slot_of(object_key);
  // The box starts inside out, so high.x < low.x below means that no part widened it.
  vec3 low{1024000.0f, 1024000.0f, 1024000.0f}, high{-1024000.0f, -1024000.0f, -1024000.0f};
  out = footprint{};
  if (footprint_switch == 0)
    for (const collision_part& part : slot.parts) {
      // Tested before built, so a disabled part does not hold back the placement.
      if (!part.enabled || !part.mesh) continue;
      if (!part.mesh->built) return slot_not_placed;
      if (!part.mesh->has_geometry) continue;
      widen_by_part(part, low, high);
    }
  out.object_number = key_object(object_key);
  if (high.x < low.x) return slot_placed;
  const int32_t up = 65536 * int32_t(slot.level);
  // trunc rounds towards zero, so the margins keep the box outside the mesh for both signs: a low
  // of 12.7 gives 11 and -3.5 gives -4, a high of 12.7 gives 14 and -3.5 gives -1. The order is x,
  // z, y.
  out.box = {int32_t(std::trunc(low.x)) - 1, int32_t(std::trunc(high.x)) + 2,
             int32_t(std::trunc(low.z)) - 1, int32_t(std::trunc(high.z)) + 2,
             int32_t(std::trunc(low.y)) - 1 + up, int32_t(std::trunc(high.y)) + 2 + up};
  return slot_with_collider;
}

// Does not store the result in the slot; the caller must set the state, or a later call would add
// the collider twice.
uint8_t place_area_object(uint32_t object_key, uint8_t footprint_switch) {
  footprint print;
  const uint8_t s = compute_footprint(object_key, footprint_switch, print);
  if (s == slot_with_collider)
    scene_collision_world().add_object_collider(key_area(object_key), key_object(object_key), print.box, print.flagged);
  return s;
}

void find_area_object(uint16_t area, uint16_t object_number, int8_t level, const std::vector<part_pose>& poses,
                      bool honour_switch) {
  const int32_t index = find_collision_area(area);
  if (index < 0) return;
  collision_area& element = collision_areas().at(index);
  if (object_number >= element.slots.size()) return;
  collision_slot& slot = element.slots[object_number];
  slot.level = level;
  if (slot.has_parts)
    for (size_t i = 0; i < slot.parts.size() && i < poses.size(); ++i) {
      if (i >= 32) program_error("find_area_object: part index of 32 or more");
      slot.parts[i].enabled = poses[i].enabled;
      slot.parts[i].placement = poses[i].placement;
    }
  // The stored level and pose are enough here: the placement that follows a mesh's arrival reads
  // them.
  if (slot.state < slot_placed) return;
  footprint print;
  const uint32_t key = collision_object_key(area, object_number);
  const uint8_t s = compute_footprint(key, honour_switch ? slot.footprint_switch : 0, print);
  // An enabled part without a built mesh leaves the old collider and state as they were.
  if (s < slot_placed) return;
  collision_world& world = scene_collision_world();
  // States 3 to 3 move the collider, 2 to 3 add it, 3 to 2 remove it, and 2 to 2 needs nothing.
  // remove_object_collider takes the object number before the area, unlike the other two.
  if (slot.state == slot_with_collider && s == slot_with_collider) world.update_object_collider(area, object_number, print.box);
  else if (slot.state == slot_placed && s == slot_with_collider) world.add_object_collider(area, object_number, print.box);
  else if (slot.state == slot_with_collider && s == slot_placed) world.remove_object_collider(object_number, area);
  slot.state = s;
}

}  // namespace tavrin
