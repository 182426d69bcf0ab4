// One step of the own avatar's movement (move_own_avatar) in a crowd: 50
// other avatars standing within 6 m and one object of 2,000 triangles (a
// floor of 40 x 25 squares of 400 mm under them), all paired with the
// avatar, beside Bullet's convexSweepTest making the same sweeps (a unit
// sphere in the avatar's unit space, where the triangles and the other
// avatars are scaled by 1/300, 1/900, 1/300, through a collision world
// holding the same triangles and spheres, sliding along what it hits up to
// five times as the step does).
//
// Every step starts from the same place and velocity (walking on the floor
// at 3000 mm/s east and 1000 mm/s north, gravity on, no key), 16 ms after
// the previous one.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "geometry/collision_tree.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/move_own_avatar.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"

namespace tavrin {
namespace {

constexpr int floor_rows = 25, floor_columns = 40;  // 2,000 triangles
constexpr float square = 400;
constexpr int avatar_count = 50;
constexpr uint16_t own_session = 1;
constexpr float radii[3] = {300, 900, 300};
const vec3 start_position{32768, 901, 32768};
const vec3 start_velocity{3000, 0, 1000};

struct crowd_scene {
  std::vector<working_triangle> triangles;  // 1/100 mm, area frame
  std::vector<position_record> avatars;
  std::unique_ptr<collision_mesh> mesh;
};

float uniform(std::mt19937& rng, float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); }

crowd_scene& scene() {
  static crowd_scene s = [] {
    crowd_scene made;
    std::mt19937 rng(93);
    for (int row = 0; row < floor_rows; ++row)
      for (int column = 0; column < floor_columns; ++column) {
        const float x0 = start_position.x - floor_columns * square / 2 + column * square;
        const float z0 = start_position.z - floor_rows * square / 2 + row * square;
        const int32_t a[3] = {int32_t(x0 * 100), 0, int32_t(z0 * 100)};
        const int32_t b[3] = {int32_t((x0 + square) * 100), 0, int32_t(z0 * 100)};
        const int32_t c[3] = {int32_t((x0 + square) * 100), 0, int32_t((z0 + square) * 100)};
        const int32_t d[3] = {int32_t(x0 * 100), 0, int32_t((z0 + square) * 100)};
        // Counter-clockwise seen from above: a, d, c and a, c, b.
        const std::array<std::array<const int32_t*, 3>, 2> halves{{{a, d, c}, {a, c, b}}};
        for (const std::array<const int32_t*, 3>& corners : halves) {
          working_triangle t;
          for (int k = 0; k < 3; ++k)
            for (int axis = 0; axis < 3; ++axis) t.corners[k][axis] = corners[size_t(k)][axis];
          t.material = 13;
          made.triangles.push_back(t);
        }
      }
    for (int a = 0; a < avatar_count; ++a) {
      position_record place;
      // Around the avatar, never within 1 m of its start.
      float dx = 0, dz = 0;
      while (dx * dx + dz * dz < 1000.0f * 1000.0f) {
        dx = uniform(rng, -6000, 6000);
        dz = uniform(rng, -6000, 6000);
      }
      place.position = {start_position.x + dx, 900, start_position.z + dz};
      made.avatars.push_back(place);
    }
    made.mesh = std::make_unique<collision_mesh>();
    made.mesh->built = true;
    made.mesh->has_geometry = 1;
    made.mesh->mesh = std::make_unique<built_collision_mesh>();
    std::vector<working_triangle> copy = made.triangles;
    build_collision_tree(copy, *made.mesh->mesh);
    return made;
  }();
  return s;
}

uint32_t bench_tick = 0;

void install_world() {
  crowd_scene& s = scene();
  collision_area& area = collision_areas().add(0);
  area.complete = 1;
  area.ready = 1;
  area.slots.resize(1);
  collision_part part;
  part.placement = {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  part.enabled = 1;
  part.mesh = s.mesh.get();
  area.slots[0].parts.push_back(part);
  area.slots[0].has_parts = true;
  area.slots[0].state = slot_with_collider;
  overlap_pairs().add(avatar_collider_key(own_session), object_collider_key(0, 0));
  for (int a = 0; a < avatar_count; ++a)
    overlap_pairs().add(avatar_collider_key(own_session), avatar_collider_key(uint16_t(100 + a)));

  own_movement_hooks hooks;
  hooks.tick_ms = [] { return bench_tick += 16; };
  hooks.own_session = [] { return own_session; };
  hooks.full_client = [] { return true; };
  hooks.avatar_place = [](uint16_t session, position_record& out, uint32_t& object_id) {
    object_id = 0;
    if (session < 100 || session >= 100 + avatar_count) return false;
    out = scene().avatars[size_t(session - 100)];
    return true;
  };
  set_own_movement_hooks(hooks);
}

void reset_avatar() {
  own_movement_state& state = own_movement();
  state.place.position = start_position;
  state.place.area_x = state.place.area_y = 0;
  state.place.area_z = 0;
  state.velocity = start_velocity;
  state.gravity = true;
  state.airborne = false;
  state.jumping = false;
  state.anchor.anchored = false;
}

void own_move_ours(benchmark::State& state) {
  install_world();
  own_movement().last_physics_tick = bench_tick;
  for (auto _ : state) {
    reset_avatar();
    move_own_avatar();
    benchmark::DoNotOptimize(own_movement().place.position.x);
  }
}

btVector3 unit_space(float x, float y, float z) { return btVector3(x / radii[0], y / radii[1], z / radii[2]); }

void own_move_bullet(benchmark::State& state) {
  crowd_scene& s = scene();
  btTriangleMesh triangles;
  for (const working_triangle& t : s.triangles) {
    btVector3 c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = unit_space(float(t.corners[k][0]) / 100, float(t.corners[k][1]) / 100, float(t.corners[k][2]) / 100);
    triangles.addTriangle(c[0], c[1], c[2]);
  }
  btBvhTriangleMeshShape mesh_shape(&triangles, true);
  btSphereShape unit_sphere(1.0f);
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btCollisionObject object;
  object.setCollisionShape(&mesh_shape);
  world.addCollisionObject(&object);
  std::vector<std::unique_ptr<btCollisionObject>> others;
  for (const position_record& other : s.avatars) {
    others.push_back(std::make_unique<btCollisionObject>());
    btTransform at;
    at.setIdentity();
    at.setOrigin(unit_space(other.position.x, other.position.y, other.position.z));
    others.back()->setWorldTransform(at);
    others.back()->setCollisionShape(&unit_sphere);
    world.addCollisionObject(others.back().get());
  }
  world.updateAabbs();
  // The sweeps of the step: the velocity after 16 ms of gravity, swept and
  // slid along each hit's plane, at most five times.
  const float dt = 0.016f;
  const btVector3 velocity = unit_space(start_velocity.x, start_velocity.y - 9810.0f * dt, start_velocity.z);
  const btVector3 origin = unit_space(start_position.x, start_position.y, start_position.z);
  int hits = 0;
  for (auto _ : state) {
    btVector3 at = origin, motion = velocity * dt;
    for (int iteration = 0; iteration < 5 && motion.length2() > 1e-12f; ++iteration) {
      btTransform from, to;
      from.setIdentity();
      to.setIdentity();
      from.setOrigin(at);
      to.setOrigin(at + motion);
      btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
      world.convexSweepTest(&unit_sphere, from, to, result);
      if (!result.hasHit()) {
        at += motion;
        break;
      }
      ++hits;
      const btScalar fraction = result.m_closestHitFraction;
      at += motion * fraction;
      motion *= (1 - fraction);
      const btVector3 n = result.m_hitNormalWorld.normalized();
      motion -= n * motion.dot(n);
    }
    benchmark::DoNotOptimize(at);
  }
  state.counters["hits"] = double(hits) / double(state.iterations());
  for (auto& other : others) world.removeCollisionObject(other.get());
  world.removeCollisionObject(&object);
}

BENCHMARK(own_move_ours)->Name("own_move/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(own_move_bullet)->Name("own_move/bullet")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavrin::scene();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("own_move/ours"), bullet = reporter.seconds("own_move/bullet");
  if (ours > 0) std::printf("\none move_own_avatar step: %.2f us\n", ours * 1e6);
  if (ours > 0 && bullet > 0) std::printf("own_move ours/bullet: %.2f (target at most 1.5)\n", ours / bullet);
  benchmark::Shutdown();
  return 0;
}
