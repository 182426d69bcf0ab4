/*
 * Brings the table of areas in view, the collision world and the domain hooks up to date from
 * queued records. Loader byte records and built meshes are taken into one waiting queue; apply
 * sends each mesh to the registry and each byte record, once its length is checked, to the handler
 * of its kind. What the budget leaves over waits for the next call. Handlers share the area table,
 * whose pending count must match the slots in state slot_pending, and the current area, which may
 * be set before or after that area enters.
 */
#include "scene/domain_queue.h"

#include <deque>
#include <variant>

#include "client/core/object_loader_queues.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "geometry/math3d.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/collision/collision_world.h"
#include "scene/frame_budget.h"

namespace tavrin {

namespace {

// Fields of the object row and of a 96-byte mesh part.
namespace object_row {
// The offsets are in bytes and the fields may be unaligned: three u16 of position at 13 end at 19,
// and the eight rotation bytes end at 27, where the level sits.
constexpr size_t area = 4, number = 6, position = 13, rotation = 19, level = 27, flags = 186, part_count = 187;
}
namespace mesh_part {
constexpr size_t size = 96, position = 0, rotation = 6, enabled = 43, signature = 64;
}

using queued_record = std::variant<std::vector<uint8_t>, collision_mesh_built>;

domain_side_hooks hooks;
std::deque<queued_record> waiting;
uint16_t current = 0;

uint16_t area_at(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }
uint32_t domain_id(const uint8_t* key) { return get_u32le(key); }

void open_domain_of(const domain_key& key) {
  if (hooks.open_domain) hooks.open_domain(domain_id(key.data()));
}
void close_domain_of(const domain_key& key) {
  if (hooks.close_domain) hooks.close_domain(domain_id(key.data()));
}
void set_current_domain_to(const domain_key& key) {
  if (hooks.set_current_domain) hooks.set_current_domain(key.data());
}

// The placement that (rotation, then position) gives.
mat34 placement_of(uint64_t packed_rotation, vec3 position) {
  // The rotation is unpacked to a quaternion and then to nine matrix elements; the position is
  // copied unchanged into the translation.
  quat q;
  unpack_rotation(packed_rotation, q);
  mat3 rotation;
  quat_to_mat3(q, rotation);
  mat34 out;
  out.t = position;
  std::copy(rotation.m, rotation.m + 9, out.r);
  return out;
}

collision_area* area_in_view(uint16_t area) {
  const int32_t index = find_collision_area(area);
  return index < 0 ? nullptr : &collision_areas().at(index);
}

void area_entered(const std::vector<uint8_t>& r) {
  const uint16_t area = area_at(&r[loader_record_at::area]);
  const uint32_t count = get_u32le(&r[loader_record_at::entered_count]);
  // Object numbers are 16 bits wide, so 65536 slots already cover every number from 0 to 65535.
  if (count > max_area_objects) {
    write_trace("warning: area %u entered with %u objects : dropped\n", uint32_t(area), count);
    return;
  }
  if (find_collision_area(area) >= 0) {
    write_trace("warning: area %u entered twice : dropped\n", uint32_t(area));
    return;
  }
  collision_area& element = collision_areas().add(area);
  std::copy(&r[loader_record_at::entered_key], &r[loader_record_at::entered_key] + 9, element.domain.begin());
  element.slots.resize(count);
  // The area record made here is given back in area_left; the test above for an area already in
  // view keeps it to one per area.
  scene_collision_world().alloc_collision_area_record(area);
  open_domain_of(element.domain);
  // set_current_area may have named this area before it entered, in which case its domain could
  // not be set until now.
  if (area == current) set_current_domain_to(element.domain);
}

void area_objects_complete(const std::vector<uint8_t>& r) {
  collision_area* element = area_in_view(area_at(&r[loader_record_at::area]));
  if (!element) return;
  element->complete = 1;
  check_area_ready(*element);
}

void area_domain_changed(const std::vector<uint8_t>& r) {
  collision_area* element = area_in_view(area_at(&r[loader_record_at::area]));
  if (!element) return;
  domain_key key;
  std::copy(&r[loader_record_at::changed_key], &r[loader_record_at::changed_key] + 9, key.begin());
  // Only the first four of the key's nine bytes are the domain id. A change in the other five
  // keeps the domain open but still reaches the current domain and the table.
  if (domain_id(key.data()) != domain_id(element->domain.data())) {
    close_domain_of(element->domain);
    open_domain_of(key);
  }
  if (element->area == current) set_current_domain_to(key);
  element->domain = key;
}

// Takes a slot out of the world and the pending count, releasing its parts.
void empty_slot(collision_area& element, uint16_t number) {
  // The state decides what has to be undone, so both tests come before it is overwritten. A slot
  // holding a collider leaves the world, a pending one leaves the count, and the parts are
  // released in either case.
  collision_slot& slot = element.slots[number];
  if (slot.state == slot_with_collider) scene_collision_world().remove_object_collider(number, element.area);
  if (slot.state == slot_pending) --element.pending;
  slot.state = slot_not_placed;
  release_slot_parts(element.area, number, slot);
}

void objects_removed(const std::vector<uint8_t>& r) {
  collision_area* element = area_in_view(area_at(&r[loader_record_at::area]));
  if (!element) return;
  const size_t first = get_u16le(&r[loader_record_at::removed_first]);
  // The range is cut at the slot count: with 300 slots, first 290 and count 20, numbers 290 to 299
  // are visited. A first beyond the end visits none.
  const size_t end = std::min(element->slots.size(), first + get_u16le(&r[loader_record_at::removed_count]));
  for (size_t number = first; number < end; ++number)
    if (element->slots[number].has_parts) empty_slot(*element, uint16_t(number));
  // One check after the loop is enough, even when several pending slots were emptied.
  check_area_ready(*element);
}

void object_shape_loaded(const std::vector<uint8_t>& r) {
  const uint8_t* row = &r[loader_record_at::object_row];
  const uint8_t* parts = &r[loader_record_at::object_parts];
  const uint16_t area = area_at(row + object_row::area);
  collision_area* element = area_in_view(area);
  if (!element) return;
  const uint8_t part_count = row[object_row::part_count];
  if (part_count > max_object_parts) {
    write_trace("warning: object of area %u with %u parts : dropped\n", uint32_t(area), uint32_t(part_count));
    return;
  }
  const uint16_t number = get_u16le(row + object_row::number);
  // A number beyond the announced count grows the list with room to spare: number 300 gives 556
  // slots. This comes before the slot reference is taken below, as a resize may move the slots.
  if (number >= element->slots.size()) element->slots.resize(size_t(number) + 256);
  const uint32_t key = collision_object_key(area, number);
  // Object positions are read as unsigned and part positions as signed, so the bytes ff ff mean
  // 65535 here but -1 in a part, which may lie on either side of its object's origin.
  const vec3 object_position{float(get_u16le(row + object_row::position)),
                             float(get_u16le(row + object_row::position + 2)),
                             float(get_u16le(row + object_row::position + 4))};
  const mat34 object = placement_of(get_u64le(row + object_row::rotation), object_position);
  std::vector<collision_part> fresh(part_count);
  for (uint32_t i = 0; i < part_count; ++i) {
    const uint8_t* part = parts + i * mesh_part::size;
    const vec3 position{float(int16_t(get_u16le(part + mesh_part::position))),
                        float(int16_t(get_u16le(part + mesh_part::position + 2))),
                        float(int16_t(get_u16le(part + mesh_part::position + 4)))};
    mat34_mul(placement_of(get_u64le(part + mesh_part::rotation), position), object, fresh[i].placement);
    fresh[i].enabled = part[mesh_part::enabled];
    mesh_signature signature;
    std::copy(part + mesh_part::signature, part + mesh_part::signature + 16, signature.begin());
    // New meshes are acquired before empty_slot releases the old parts, so a signature present in
    // both versions is acquired again ahead of its release.
    fresh[i].mesh = acquire_collision_mesh(signature, key);
  }
  collision_slot& slot = element->slots[number];
  slot.footprint_switch = row[object_row::flags];
  bool recount = false;
  if (slot.has_parts) {
    // Must be read before empty_slot resets the state. If the old shape was pending, dropping it
    // may have been the last thing the area waited for.
    recount = slot.state == slot_pending;
    empty_slot(*element, number);
  }
  slot.parts = std::move(fresh);
  slot.has_parts = true;
  slot.level = int8_t(row[object_row::level]);
  // Until the object list is complete, a new shape counts as pending. If placing succeeds at once
  // the count drops again, say from 2 to 3 and back to 2; otherwise the slot stays pending.
  if (!element->complete) {
    slot.state = slot_pending;
    ++element->pending;
  }
  // The call gets only the key and the switch, so parts, level and state are stored in the slot
  // beforehand.
  const uint8_t s = place_area_object(key, slot.footprint_switch);
  if (slot.state == slot_pending) {
    if (s != slot_not_placed) {
      slot.state = s;
      --element->pending;
      check_area_ready(*element);
    }
    return;
  }
  // With the list complete the result is taken as it is, so an object that could not be placed
  // does not hold the area back.
  slot.state = s;
  if (recount) check_area_ready(*element);
}

void area_left(const std::vector<uint8_t>& r) {
  const uint16_t area = area_at(&r[loader_record_at::area]);
  const int32_t index = find_collision_area(area);
  if (index < 0) return;
  collision_area& element = collision_areas().at(index);
  // element refers into the table, so the table entry is removed last, after its domain and slots
  // have been dealt with.
  close_domain_of(element.domain);
  release_area_slots(element);
  scene_collision_world().free_collision_area_record(area);
  collision_areas().remove(index);
}

// The least length of each kind's record; a shorter one is a program error.
size_t record_size(uint32_t kind) {
  switch (kind) {
    case domain_area_enters: return loader_record_at::entered_size;
    case domain_area_objects_put: return loader_record_at::area_size;
    case domain_area_info_changed: return loader_record_at::changed_size;
    case domain_objects_deleted: return loader_record_at::removed_size;
    case domain_one_object: return loader_record_at::shape_size;
    case domain_area_leaves: return loader_record_at::area_size;
    // Four bytes cover just the kind, so a record of an unknown kind passes the length test and is
    // then ignored.
    default: return 4;
  }
}

void apply_bytes(const std::vector<uint8_t>& r) {
  if (r.size() < 4) program_error("domain record without a kind");
  const uint32_t kind = get_u32le(r.data());
  // The handlers index their fields without checking the length, so this test has to come first.
  if (r.size() < record_size(kind)) program_error("domain record shorter than its kind");
  switch (kind) {
    case domain_area_enters: return area_entered(r);
    case domain_area_objects_put: return area_objects_complete(r);
    case domain_area_info_changed: return area_domain_changed(r);
    case domain_objects_deleted: return objects_removed(r);
    case domain_one_object: return object_shape_loaded(r);
    case domain_area_leaves: return area_left(r);
    default: return;  // no effect
  }
}

void apply(queued_record& record) {
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&record)) return apply_bytes(*bytes);
  complete_collision_mesh(std::move(std::get<collision_mesh_built>(record)));
}

// Loader records taken in one call go ahead of the meshes taken with them, and both go behind
// whatever still waits.
void take_new_records() {
  if (hooks.take_records)
    for (std::vector<uint8_t>& r : hooks.take_records()) waiting.emplace_back(std::move(r));
  for (collision_mesh_built& built : take_collision_mesh_records()) waiting.emplace_back(std::move(built));
}

// With a frame start of 1000 and a budget of 8, a clock of 1008 goes on and 1009 stops. If one of
// the three hooks is missing, the queue drains completely.
bool budget_spent() { return frame_budget_spent(hooks.now, hooks.frame_start, hooks.budget); }

}  // namespace

void set_domain_side_hooks(const domain_side_hooks& given) { hooks = given; }

void update_domains_in_view() { apply_domain_queue(); }

void apply_domain_queue() {
  take_new_records();
  drain_within_budget(waiting, apply, budget_spent);
}

size_t domain_records_waiting() { return waiting.size(); }

uint16_t current_area() { return current; }

void set_current_area(uint16_t area) {
  // Stored even when the area is not in view, so that area_entered can set the domain later.
  current = area;
  if (collision_area* element = area_in_view(area)) set_current_domain_to(element->domain);
}

void reset_areas_in_view() {
  // Fetching first means records already queued are thrown away too, instead of being applied to
  // the emptied table on the next frame.
  take_new_records();
  waiting.clear();  // built meshes are freed with their records
  collision_area_table& table = collision_areas();
  for (int32_t i = 0; i < table.used(); ++i) release_area_slots(table.at(i));
  table.clear();
  clear_collision_meshes();
  current = hooks.own_area ? hooks.own_area() : 0;
  scene_collision_world().reset();
}

}  // namespace tavrin
