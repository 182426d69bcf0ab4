// One frame step of a driven four-wheeled vehicle (move_vehicles: forces,
// four wheel sweeps, the body's sweep and slide, the avatars tested against
// its own mesh) over a terrain of 2,048 triangles with 20 avatars around
// it, beside Bullet's convexSweepTest doing the body's box sweep and the
// four wheel sphere sweeps of the same step against the same triangles in a
// collision world that also holds the 20 avatars as capsules. Each
// iteration starts again from the same state, so every step does the same
// work: the car rolls forward at 5 m/s with its wheels on the ground.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/run_time_reporter.h"
#include "client/core/area_info_table.h"
#include "foundation/bytes.h"
#include "geometry/collision_tree.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_physics.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {
namespace {

// main builds one scene in process-wide state (collision areas, objects in view, overlap pairs and
// hooks), and both benchmarks then start from the same settled car. The hooks feed move_vehicles
// from the globals here, with tick as its clock, so a step of simulated time happens only when the
// code advances tick. Our side restores the saved car before each step, while the Bullet side
// reads only its position and constants and sweeps shapes through a world of its own. The scene
// has to exist before the car is first asked for, because settling it already runs move_vehicles.
constexpr int grid = 32;           // cells per side, two triangles each
constexpr float cell = 1000.0f;    // mm
constexpr float origin = 16000.0f;  // the terrain's corner in the area
constexpr int avatar_count = 20;
constexpr uint16_t own_session = 7;
constexpr uint32_t vehicle_id = 500;
constexpr uint16_t terrain_slot = 1, vehicle_slot_number = 2;

// Heights depend only on the corner's indices, so neighbouring cells share their corners exactly
// and the surface has no cracks. They stay within 200 mm of zero.
float terrain_height(int i, int j) { return 200.0f * std::sin(float(i) * 0.7f) * std::cos(float(j) * 0.5f); }

struct mm_triangle {
  vec3 a, b, c;
};

std::vector<mm_triangle> terrain_triangles() {
  std::vector<mm_triangle> out;
  for (int j = 0; j < grid; ++j)
    for (int i = 0; i < grid; ++i) {
      // The terrain runs from 16000 to 48000 mm on x and z, which puts the car's start at 32768
      // near its middle, in cell 16 of 32.
      const vec3 p00{origin + i * cell, terrain_height(i, j), origin + j * cell};
      const vec3 p10{origin + (i + 1) * cell, terrain_height(i + 1, j), origin + j * cell};
      const vec3 p01{origin + i * cell, terrain_height(i, j + 1), origin + (j + 1) * cell};
      const vec3 p11{origin + (i + 1) * cell, terrain_height(i + 1, j + 1), origin + (j + 1) * cell};
      // Both triangles are wound so that (b - a) x (c - a) points up, towards +y. Keep this order
      // when changing the split of the cell.
      out.push_back({p00, p01, p11});
      out.push_back({p00, p11, p10});
    }
  return out;
}

std::vector<mm_triangle> box_triangles(const vec3& l, const vec3& h) {
  const vec3 p[8] = {{l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z},
                     {l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}};
  // Each face lists its corners so that the normal points out of the box: 0, 3, 2 on the low z
  // side gives -z. The two triangles of a face fan out from its first corner.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
  std::vector<mm_triangle> out;
  for (const auto& f : faces) {
    out.push_back({p[f[0]], p[f[1]], p[f[2]]});
    out.push_back({p[f[0]], p[f[2]], p[f[3]]});
  }
  return out;
}

// Owns the meshes for the whole run, since the collision parts hold only raw pointers to them.
std::vector<std::unique_ptr<collision_mesh>> meshes;

// Builds a collision tree from the triangles and hangs it as one enabled part in the given slot of
// area 0, which must have been added before. The corners are relative to the placement: the
// terrain is given in area coordinates and placed at zero, the car's box is centred on its own
// origin and placed at the start.
void add_slot(uint16_t number, const std::vector<mm_triangle>& triangles, const vec3& at) {
  std::vector<working_triangle> working;
  for (const mm_triangle& t : triangles) {
    working_triangle w;
    const vec3 corners[3] = {t.a, t.b, t.c};
    for (int k = 0; k < 3; ++k) {
      // The tree is built from whole hundredths of a millimetre. The farthest terrain corner,
      // 48000 mm, becomes 4,800,000, well inside int32_t.
      w.corners[k][0] = int32_t(std::lround(corners[k].x * 100));
      w.corners[k][1] = int32_t(std::lround(corners[k].y * 100));
      w.corners[k][2] = int32_t(std::lround(corners[k].z * 100));
    }
    working.push_back(w);
  }
  auto mesh = std::make_unique<collision_mesh>();
  mesh->built = true;
  mesh->has_geometry = 1;
  mesh->mesh = std::make_unique<built_collision_mesh>();
  build_collision_tree(working, *mesh->mesh);
  collision_area& area = collision_areas().at(find_collision_area(0));
  if (area.slots.size() <= number) area.slots.resize(size_t(number) + 1);
  collision_part part;
  part.placement = {at, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  part.enabled = 1;
  // Moving the unique_ptr into meshes below leaves the mesh itself where it is, so this pointer
  // stays good.
  part.mesh = mesh.get();
  area.slots[number].parts.push_back(part);
  area.slots[number].has_parts = true;
  meshes.push_back(std::move(mesh));
}

// The car: 1000 kg, 2 x 4 x 1.5 m, four tyres of 0.4 m on springs.
std::array<uint8_t, vehicle_parameters_size> car_parameters() {
  std::array<uint8_t, vehicle_parameters_size> p{};
  uint8_t* b = p.data();
  b[vehicle_field::active] = 1;
  put_f32le(b + vehicle_field::mass, 1000);
  put_f32le(b + vehicle_field::max_speed, 100);
  // Sizes here are in metres, in the order width, length, height. The box mesh in build_scene has
  // the same size in mm with the height on y: 2000 x 1500 x 4000.
  put_f32le(b + vehicle_field::dimensions, 2);
  put_f32le(b + vehicle_field::dimensions + 4, 4);
  put_f32le(b + vehicle_field::dimensions + 8, 1.5f);
  put_u32le(b + vehicle_field::nb_wheels, 4);
  put_f32le(b + vehicle_field::tyre_radius, 0.4f);
  // The Bullet wheel sweeps repeat this distance and the next one as half values in mm, 800 and
  // 1250, so change them together.
  put_f32le(b + vehicle_field::left_to_right_wheel_distance, 1.6f);
  put_f32le(b + vehicle_field::axis_to_axis_distance, 2.5f);
  put_f32le(b + vehicle_field::spring_force, 4);
  put_f32le(b + vehicle_field::spring_damping, 0.2f);
  put_u32le(b + vehicle_field::key_direction + 20, 2);
  put_f32le(b + vehicle_field::engine_force_on_road, 0.2f);
  put_f32le(b + vehicle_field::forward_slowdown, -1);
  put_f32le(b + vehicle_field::turning_slowdown, -1);
  return p;
}

uint32_t tick = 1000;
position_record avatar_places[avatar_count];
const vec3 start_place{32768, 1100, 32768};

void build_scene() {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // The key holds dx in the low byte and dy in the high byte, each as a signed byte: (0, 0)
      // gives 0, (-1, 0) gives 0x00FF and (-1, -1) gives 0xFFFF. The area with key 0 holds
      // everything, and its eight neighbours are added empty but ready.
      const uint16_t key = uint16_t(uint8_t(dx) | (uint8_t(dy) << 8));
      collision_area& area = collision_areas().add(key);
      area.complete = area.ready = 1;
      const uint8_t info[9] = {};
      add_area_short_info(key, info);
    }
  add_slot(terrain_slot, terrain_triangles(), {});
  add_slot(vehicle_slot_number, box_triangles({-1000, -750, -2000}, {1000, 750, 2000}), start_place);
  // World positions are in 1/256 mm and ordered x, z, y, unlike vec3: 32768 mm becomes 8388608,
  // and the height of 1100 mm comes last as 281600.
  const uint32_t world[3] = {uint32_t(start_place.x * 256), uint32_t(start_place.z * 256),
                             uint32_t(start_place.y * 256)};
  area_in_view& view = areas_in_view().add(0);
  view.slots.resize(vehicle_slot_number + 1);
  view.slots[vehicle_slot_number].object_id = vehicle_id;
  for (int i = 0; i < 3; ++i) view.slots[vehicle_slot_number].world_position[size_t(i)] = int32_t(world[i]);
  set_object_location(vehicle_slot_number, 0, vehicle_id);

  // The pairs are entered by hand for our own avatar: the terrain, the vehicle and each of the 20
  // avatars.
  overlap_pairs().add(avatar_collider_key(own_session), object_collider_key(0, terrain_slot));
  overlap_pairs().add(avatar_collider_key(own_session), object_collider_key(0, vehicle_slot_number));
  for (int a = 0; a < avatar_count; ++a) {
    // 0.314159 is a twentieth of a full turn, so the avatars stand evenly on a circle of 4 m
    // around the start, clear of the car's 2 m half length.
    const float angle = float(a) * 0.314159f;
    position_record& place = avatar_places[a];
    place.position = {start_place.x + 4000 * std::cos(angle), 1200, start_place.z + 4000 * std::sin(angle)};
    overlap_pairs().add(avatar_collider_key(own_session), avatar_collider_key(uint16_t(100 + a)));
  }

  own_movement_hooks movement;
  movement.tick_ms = [] { return tick; };
  movement.own_session = [] { return own_session; };
  movement.put_job = [](uint8_t, const uint8_t*, uint32_t) {};
  movement.avatar_place = [](uint16_t session, position_record& out, uint32_t& object_id) {
    object_id = 0;
    // Sessions 100 to 119 map to avatar_places 0 to 19, matching the keys paired above. Any other
    // session has no place.
    if (session < 100 || session >= 100 + avatar_count) return false;
    out = avatar_places[session - 100];
    return true;
  };
  set_own_movement_hooks(movement);
  vehicle_hooks vehicle;
  // Gives the same answer on every call: we control the vehicle with these parameters.
  vehicle.seat_state = [](vehicle_seat_state& out) {
    out.change = 1;
    out.control = true;
    out.object_id = vehicle_id;
    out.parameters = car_parameters();
    return true;
  };
  set_vehicle_hooks(vehicle);
}

// The car settled on its springs and rolling at 5 m/s.
driven_vehicle rolling_car() {
  move_vehicles();
  // 200 steps of 20 ms give the springs 4 simulated seconds to come to rest before the speed is
  // set.
  for (int i = 0; i < 200; ++i) {
    tick += 20;
    move_vehicles();
  }
  driven_vehicle car = current_vehicle();
  // Momentum is mass times speed in mm/s, so 5 m/s along +z is 5000 times the mass. The forward
  // target gets the same value to match the speed.
  car.body.momentum = {0, 0, 5000.0f * car.constants.mass};
  car.body.target_forward = 5000.0f * car.constants.mass;
  return car;
}

// Settled once, on the first call, and shared by both benchmarks. Each calls it before its timed
// loop, so the settling is not measured, even when the library runs a benchmark function several
// times.
const driven_vehicle& the_car() {
  static const driven_vehicle car = rolling_car();
  return car;
}

void vehicle_step_ours(benchmark::State& state) {
  const driven_vehicle& car = the_car();
  int32_t touching = 0;
  for (auto _ : state) {
    current_vehicle() = car;
    // tick keeps growing over the iterations while the saved car holds an old physics_tick.
    // Setting it to the present before adding 20 makes each step cover exactly 20 ms.
    current_vehicle().physics_tick = tick;
    tick += 20;
    move_vehicles();
    touching = current_vehicle().body.wheels_touching;
  }
  state.counters["wheels_touching"] = touching;
}

btVector3 scene(const vec3& v) { return btVector3(v.x, v.y, v.z); }

void vehicle_step_bullet(benchmark::State& state) {
  const driven_vehicle& car = the_car();
  const std::vector<mm_triangle> triangles = terrain_triangles();
  btTriangleMesh mesh;
  for (const mm_triangle& t : triangles) mesh.addTriangle(scene(t.a), scene(t.b), scene(t.c));
  btBvhTriangleMeshShape terrain(&mesh, true);
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btCollisionObject ground;
  ground.setCollisionShape(&terrain);
  world.addCollisionObject(&ground);
  // Bullet's capsule height runs between the centres of the two end spheres, so these stand 1200 +
  // 2 * 300 = 1800 mm tall.
  btCapsuleShape capsule(300, 1200);
  std::vector<std::unique_ptr<btCollisionObject>> avatars;
  for (const position_record& place : avatar_places) {
    avatars.push_back(std::make_unique<btCollisionObject>());
    avatars.back()->setCollisionShape(&capsule);
    avatars.back()->getWorldTransform().setOrigin(scene(place.position));
    world.addCollisionObject(avatars.back().get());
  }
  world.updateAabbs();
  const vec3 d = car.constants.dimensions;
  // Bullet takes half extents for a box, hence the division by 2.
  btBoxShape body(btVector3(d.x / 2, d.y / 2, d.z / 2));
  btSphereShape wheel(car.constants.tyre_radius);
  const btVector3 centre = scene(car.place.position);
  // The way covered in one 20 ms step at 5 m/s: 100 mm, the same step as on our side.
  const btVector3 velocity(0, 0, 5000.0f * 0.02f);
  float hits = 0;
  for (auto _ : state) {
    // A callback keeps the closest hit it has seen, so each sweep gets a fresh one.
    btCollisionWorld::ClosestConvexResultCallback swept(centre, centre + velocity);
    world.convexSweepTest(&body, btTransform(btQuaternion::getIdentity(), centre),
                          btTransform(btQuaternion::getIdentity(), centre + velocity), swept);
    hits = swept.hasHit() ? 1.0f : 0.0f;
    for (int side = -1; side <= 1; side += 2)
      for (int fore = -1; fore <= 1; fore += 2) {
        const btVector3 top = centre + btVector3(side * 800.0f, d.y / 2, fore * 1250.0f);
        // The sweep runs from the top of the body to one tyre radius below its underside. With a
        // height of 1500 and a tyre of 400 that is from 750 above the centre to 1150 below it.
        const btVector3 bottom = top - btVector3(0, d.y + car.constants.tyre_radius, 0);
        btCollisionWorld::ClosestConvexResultCallback down(top, bottom);
        world.convexSweepTest(&wheel, btTransform(btQuaternion::getIdentity(), top),
                              btTransform(btQuaternion::getIdentity(), bottom), down);
        if (down.hasHit()) hits += 1;
      }
  }
  // Hits of the last iteration only, from 0 to 5: one for the body and one for each wheel. The
  // value shows whether the sweeps met anything.
  state.counters["hits"] = hits;
}

BENCHMARK(vehicle_step_ours)->Name("vehicle_step/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(vehicle_step_bullet)->Name("vehicle_step/bullet")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavrin::build_scene();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match those given at registration. A filter on the command line can leave one
  // benchmark out, so the ratio is printed only when both times are above zero.
  const double ours = reporter.seconds("vehicle_step/ours"), bullet = reporter.seconds("vehicle_step/bullet");
  if (ours > 0 && bullet > 0)
    std::printf("\nvehicle step ours/bullet: %.2f (target at most 1.5)\n", ours / bullet);
  benchmark::Shutdown();
  return 0;
}
