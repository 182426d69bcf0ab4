/*
 * Runs the movement code against one global world instead of a real client. The installed hooks
 * read their answers from that world and write jobs, stand-ups and teleports back into it, so a
 * test scripts a frame by setting fields and checks it by reading them. An object needs two calls
 * with the same area and number: add_object supplies the collision side and show_object the id and
 * place. clear_world empties the shared stores and removes the hooks, so install_hooks must come
 * after it.
 */
#include "tests/scene/movement/movement_fixture.h"

#include <algorithm>

namespace tavrin::movement_testing {

namespace {

// The hooks name this object directly. It is assigned over and never replaced, so references from
// current() outlive clear_world.
world the_world;

const mat34 identity_placement{{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};

// Rounds to the nearest 1/100 mm, so 900.5 becomes 90050. An int32_t holds about 21,474 m in this
// unit; larger input does not fit.
int32_t hundredths(float mm) { return int32_t(std::lround(double(mm) * 100.0)); }

// Gives a mesh that already counts as built, without going through the shared mesh store. The
// caller owns it.
std::unique_ptr<collision_mesh> mesh_of(const std::vector<mm_triangle>& triangles, bool closed) {
  std::vector<working_triangle> working;
  for (const mm_triangle& t : triangles) {
    working_triangle wt;
    // The corner order is kept, because it decides which side the triangle faces.
    const vec3 corners[3] = {t.a, t.b, t.c};
    for (int k = 0; k < 3; ++k) {
      wt.corners[k][0] = hundredths(corners[k].x);
      wt.corners[k][1] = hundredths(corners[k].y);
      wt.corners[k][2] = hundredths(corners[k].z);
    }
    wt.material = t.material;
    working.push_back(wt);
  }
  auto mesh = std::make_unique<collision_mesh>();
  mesh->built = true;
  mesh->has_geometry = 1;
  mesh->closed_volume = closed ? 1 : 0;
  mesh->mesh = std::make_unique<built_collision_mesh>();
  build_collision_tree(working, *mesh->mesh);
  return mesh;
}

}  // namespace

world& current() { return the_world; }

// The hooks look at the world when they are called, not when they are installed, so a test can
// change fields at any later point.
void install_hooks() {
  own_movement_hooks hooks;
  hooks.tick_ms = [] { return the_world.tick; };
  // Only the mouse turn is used up by reading; a forward key set once stays pressed for the
  // following frames.
  hooks.take_input = [] {
    movement_input input = the_world.input;
    the_world.input.mouse_turn = 0;
    return input;
  };
  hooks.restrictions = [] { return the_world.limits; };
  // A push is handed out once and then cleared, so it acts in a single frame.
  hooks.take_impulse = [] {
    impulse_take taken = the_world.impulse;
    the_world.impulse = {};
    return taken;
  };
  hooks.seated = [](uint32_t& object_id) {
    object_id = 0;
    return the_world.seated;
  };
  hooks.stand_up = [] { ++the_world.stand_ups; };
  hooks.teleported_to = [](uint8_t x, uint8_t y) { the_world.teleport_areas.push_back(uint16_t(x | y << 8)); };
  hooks.passive_session = [] { return the_world.passive; };
  hooks.full_client = [] { return the_world.full; };
  hooks.own_session = [] { return the_world.session; };
  // The bytes are copied, since the pointer is only lent for the call.
  hooks.put_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
    the_world.jobs.push_back({channel, std::vector<uint8_t>(job, job + size)});
  };
  hooks.check_move = [](const position_record&, const vec3&) {
    ++the_world.check_calls;
    return the_world.check_answer;
  };
  // An area is 65536 mm wide, so 32768 is its middle.
  hooks.default_place = [](position_record& out) { out = place_at(32768, 0, 32768); };
  hooks.avatar_place = [](uint16_t session, position_record& out, uint32_t& object_id) {
    object_id = 0;
    for (const world::other_avatar& other : the_world.avatars)
      if (other.session == session) {
        out = other.place;
        return true;
      }
    return false;
  };
  // Copies no more than the caller has room for and returns the number copied, not the number
  // held.
  hooks.copy_blockings = [](blocking_entry* out, uint32_t capacity) {
    const uint32_t count = std::min(uint32_t(the_world.blockings.size()), capacity);
    std::copy_n(the_world.blockings.begin(), count, out);
    return count;
  };
  // The entry stays in the list with options 0; each entry of that object is changed.
  hooks.clear_blocking_options = [](uint32_t object_id) {
    for (blocking_entry& blocking : the_world.blockings)
      if (blocking.object_id == object_id) blocking.options = 0;
  };
  set_own_movement_hooks(hooks);
}

collision_area& add_area(uint16_t area, uint8_t domain_kind) {
  collision_area& added = collision_areas().add(area);
  added.domain = {};
  added.domain[8] = domain_kind;
  added.complete = 1;
  added.ready = 1;
  return added;
}

void add_object(uint16_t area, uint16_t number, const std::vector<mm_triangle>& triangles, bool closed,
                const mat34* placement) {
  // A negative index means the area is not there yet; a second object then joins the area the
  // first one made.
  const int32_t found = find_collision_area(area);
  collision_area& entry = found >= 0 ? collision_areas().at(found) : add_area(area);
  // The list only grows, so number 4 makes five slots and slots already filled stay. The slot
  // reference is taken afterwards because growing may move them.
  if (entry.slots.size() <= number) entry.slots.resize(size_t(number) + 1);
  collision_slot& slot = entry.slots[number];
  // The world owns the mesh and the part keeps a bare pointer. The unique_ptr keeps that address
  // steady while the vector grows.
  the_world.meshes.push_back(mesh_of(triangles, closed));
  collision_part part;
  part.placement = placement ? *placement : identity_placement;
  part.enabled = 1;
  part.mesh = the_world.meshes.back().get();
  slot.parts.push_back(part);
  slot.has_parts = true;
  slot.state = slot_with_collider;
  // The key uses the session number of this moment, so a test that changes the session must do it
  // before adding objects.
  overlap_pairs().add(avatar_collider_key(the_world.session), object_collider_key(area, number));
}

void show_object(uint16_t area, uint16_t number, uint32_t object_id, const uint32_t world_position[3],
                 uint64_t rotation) {
  int32_t found = areas_in_view().find(area);
  area_in_view& entry = found >= 0 ? areas_in_view().at(found) : areas_in_view().add(area);
  if (entry.slots.size() <= number) entry.slots.resize(size_t(number) + 1);
  object_slot& slot = entry.slots[number];
  slot.object_id = object_id;
  // The cast keeps the bits: 0xFF000000 becomes -16777216.
  for (int i = 0; i < 3; ++i) slot.world_position[size_t(i)] = int32_t(world_position[i]);
  slot.rotation = rotation;
  // Makes the object findable by its id as well as by area and number.
  set_object_location(number, area, object_id);
}

void add_avatar(uint16_t session, const position_record& place) {
  the_world.avatars.push_back({session, place});
  overlap_pairs().add(avatar_collider_key(the_world.session), avatar_collider_key(session));
}

std::vector<mm_triangle> floor_square(float height, float half, uint8_t material) {
  const vec3 a{-half, height, -half}, b{half, height, -half}, c{half, height, half}, d{-half, height, half};
  // Counter-clockwise seen from above (normal +y): a, d, c and a, c, b.
  return {{a, d, c, material}, {a, c, b, material}};
}

std::vector<mm_triangle> wall_facing_west(float at, float half, uint8_t material) {
  const vec3 a{at, -half, -half}, b{at, half, -half}, c{at, half, half}, d{at, -half, half};
  return {{a, d, c, material}, {a, c, b, material}};
}

// The same corner order as the other wall, but in the plane z = at; its normal points to -z.
std::vector<mm_triangle> wall_facing_south(float at, float half, uint8_t material) {
  const vec3 a{-half, -half, at}, b{half, -half, at}, c{half, half, at}, d{-half, half, at};
  return {{a, d, c, material}, {a, c, b, material}};
}

std::vector<mm_triangle> closed_box(const vec3& l, const vec3& h, uint8_t material) {
  const vec3 p[8] = {{l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z},
                     {l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}};
  // Each face's corners counter-clockwise seen from outside.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
  std::vector<mm_triangle> out;
  // Each face of four corners is split along its diagonal into 0, 1, 2 and 0, 2, 3, which keeps
  // the direction of both halves.
  for (const auto& f : faces) {
    out.push_back({p[f[0]], p[f[1]], p[f[2]], material});
    out.push_back({p[f[0]], p[f[2]], p[f[3]], material});
  }
  return out;
}

// The rotation is left at the record's default; a test that needs a heading sets it afterwards.
position_record place_at(float x, float y, float z, uint8_t area_x, uint8_t area_y, int8_t area_z) {
  position_record place;
  place.position = {x, y, z};
  place.area_x = area_x;
  place.area_y = area_y;
  place.area_z = area_z;
  return place;
}

void clear_world() {
  while (collision_areas().used() > 0) {
    // The slots hold bare pointers to meshes the world owns, so they are emptied before the world
    // is overwritten below.
    collision_areas().at(0).slots.clear();
    collision_areas().remove(0);
  }
  while (areas_in_view().used() > 0) areas_in_view().remove(0);
  clear_object_map();
  overlap_pair_store& store = overlap_pairs();
  while (store.pair_count() > 0) store.remove(store.pairs()[0].a, store.pairs()[0].b);
  the_world = world{};
  reset_own_movement();
  set_own_movement_hooks({});
}

}  // namespace tavrin::movement_testing
