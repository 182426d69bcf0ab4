// The collision world's sweep and prune beside Bullet's btAxisSweep3 with
// its hashed pair cache, fed the same boxes: 10,000 static object boxes over
// 3 x 3 areas and 50 avatar boxes moving for 1,000 steps. Ours tracks the
// pairs of the flagged avatar; Bullet tracks every moving box's pairs with
// the static ones (static boxes never pair with each other in either).
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "scene/collision/collision_world.h"

namespace tavrin {
namespace {

// Generates one repeatable scene and plays the same avatar movement through two collision
// structures. Each iteration builds its structure and inserts the boxes with the timer paused, so
// only the avatar updates and the pair count after each step are measured. Our world takes an
// object as an area number and a box relative to that area, while Bullet gets the same box in
// absolute coordinates. The pair counters show that work was done but are not comparable, since
// the two sides track different sets of pairs.
constexpr int object_count = 10000, avatar_count = 50, step_count = 1000;
constexpr int32_t area_size = 65536;

struct scene_boxes {
  // Objects: own area (x, y in 0..2) and a box relative to it.
  std::vector<uint16_t> object_areas;
  // Each box is stored as low and high east, low and high north, then low and high up.
  std::vector<collision_box> objects;
  // Avatars: absolute boxes per step.
  std::vector<std::vector<collision_box>> avatar_steps;
};

const scene_boxes& boxes() {
  static const scene_boxes made = [] {
    scene_boxes s;
    std::mt19937 random(102);
    for (int i = 0; i < object_count; ++i) {
      const uint8_t x = uint8_t(random() % 3), y = uint8_t(random() % 3);
      const int32_t e = int32_t(random() % 64000), n = int32_t(random() % 64000), u = int32_t(random() % 20000);
      // The area number has x in the low byte and y in the high byte, so x = 2 and y = 1 give
      // 0x102.
      s.object_areas.push_back(uint16_t(x | (y << 8)));
      s.objects.push_back({e, e + 200 + int32_t(random() % 4000), n, n + 200 + int32_t(random() % 4000), u,
                           u + 200 + int32_t(random() % 4000)});
    }
    std::vector<collision_box> place(avatar_count);
    std::vector<int32_t> velocity(avatar_count * 2);
    for (int a = 0; a < avatar_count; ++a) {
      // Starting positions lie well inside the limits used below, and a speed is at most 60 units
      // per step, so turning back in time is enough to keep an avatar in bounds.
      const int32_t e = 2000 + int32_t(random() % (3 * area_size - 6000)),
                    n = 2000 + int32_t(random() % (3 * area_size - 6000)), u = int32_t(random() % 18000);
      place[size_t(a)] = {e, e + 606, n, n + 606, u, u + 1806};
      velocity[size_t(2 * a)] = int32_t(random() % 121) - 60;
      velocity[size_t(2 * a + 1)] = int32_t(random() % 121) - 60;
    }
    for (int step = 0; step < step_count; ++step) {
      for (int a = 0; a < avatar_count; ++a) {
        collision_box& b = place[size_t(a)];
        for (int k = 0; k < 2; ++k) {
          int32_t& v = velocity[size_t(2 * a + k)];
          // The direction flips before a move that would cross a limit. With a low edge at 1030
          // and a speed of -50, the next edge would be 980, so the speed becomes 50 and the edge
          // moves to 1080. Only east and north change; the height stays.
          if (b[size_t(2 * k)] + v < 1000 || b[size_t(2 * k + 1)] + v > 3 * area_size - 1000) v = -v;
          b[size_t(2 * k)] += v;
          b[size_t(2 * k + 1)] += v;
        }
      }
      // Stored after the move, so step 0 already holds the boxes after one move.
      s.avatar_steps.push_back(place);
    }
    return s;
  }();
  return made;
}

void broadphase_ours(benchmark::State& state) {
  const scene_boxes& s = boxes();
  int64_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The world is built on a reference to the store, so the store is made first and released
    // last.
    auto store = std::make_unique<overlap_pair_store>();
    auto world = std::make_unique<collision_world>(*store);
    // All nine areas that the generator can choose, in the same x and y encoding.
    for (uint16_t area : {0x000, 0x001, 0x002, 0x100, 0x101, 0x102, 0x200, 0x201, 0x202})
      world->alloc_collision_area_record(area);
    for (int i = 0; i < object_count; ++i)
      world->add_object_collider(s.object_areas[size_t(i)], uint16_t(i), s.objects[size_t(i)]);
    // Avatar numbers start at 1, and the updates below must use the same a + 1. Only the first
    // avatar gets the flag.
    for (int a = 0; a < avatar_count; ++a)
      world->add_avatar_collider(uint16_t(a + 1), a == 0 ? 1 : 0, s.avatar_steps[0][size_t(a)]);
    state.ResumeTiming();
    pairs = 0;
    // Step 0 was used for the insertion, so 999 steps are timed, which is also the divisor of the
    // counter.
    for (int step = 1; step < step_count; ++step) {
      for (int a = 0; a < avatar_count; ++a) world->update_avatar_collider(s.avatar_steps[size_t(step)][size_t(a)], uint16_t(a + 1));
      pairs += store->pair_count();
    }
    state.PauseTiming();
    world->reset();
    world.reset();
    store.reset();
    // The timer has to be running again when the iteration ends, because the next one begins by
    // pausing it.
    state.ResumeTiming();
  }
  state.counters["flagged_pairs_per_step"] = double(pairs) / (step_count - 1);
}

// Puts up on Bullet's second axis. Every box goes through here, so the overlaps are the same as
// with our axis order.
btVector3 corner(int32_t east, int32_t north, int32_t up) { return btVector3(btScalar(east), btScalar(up), btScalar(north)); }

void broadphase_bullet(benchmark::State& state) {
  const scene_boxes& s = boxes();
  int64_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The bounds have to enclose every box, since btAxisSweep3 maps coordinates onto 16-bit steps
    // within them, here about 3.3 units horizontally. The 16384 handles leave room for the 10,050
    // boxes.
    auto sweep = std::make_unique<btAxisSweep3>(btVector3(-10000, -10000, -10000),
                                                btVector3(3 * area_size + 10000, 40000, 3 * area_size + 10000),
                                                static_cast<unsigned short>(16384));
    std::vector<btBroadphaseProxy*> avatars;
    for (int i = 0; i < object_count; ++i) {
      const collision_box& b = s.objects[size_t(i)];
      // Turns the area number into an offset: 0x102 gives 131072 east and 65536 north.
      const int32_t ox = (s.object_areas[size_t(i)] & 0xFF) * area_size, oy = (s.object_areas[size_t(i)] >> 8) * area_size;
      // Static boxes leave their own group out of their mask, so two of them never form a pair.
      sweep->createProxy(corner(ox + b[0], oy + b[2], b[4]), corner(ox + b[1], oy + b[3], b[5]), 0, nullptr,
                         btBroadphaseProxy::StaticFilter,
                         btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter, nullptr);
    }
    for (int a = 0; a < avatar_count; ++a) {
      const collision_box& b = s.avatar_steps[0][size_t(a)];
      // The mask accepts every group, so avatars pair with objects and also with each other. The
      // sweep owns the proxies; the vector only keeps pointers for the updates.
      avatars.push_back(sweep->createProxy(corner(b[0], b[2], b[4]), corner(b[1], b[3], b[5]), 0, nullptr,
                                           btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter, nullptr));
    }
    state.ResumeTiming();
    pairs = 0;
    for (int step = 1; step < step_count; ++step) {
      for (int a = 0; a < avatar_count; ++a) {
        const collision_box& b = s.avatar_steps[size_t(step)][size_t(a)];
        sweep->setAabb(avatars[size_t(a)], corner(b[0], b[2], b[4]), corner(b[1], b[3], b[5]), nullptr);
      }
      pairs += sweep->getOverlappingPairCache()->getNumOverlappingPairs();
    }
    state.PauseTiming();
    sweep.reset();
    state.ResumeTiming();
  }
  state.counters["all_pairs_per_step"] = double(pairs) / (step_count - 1);
}

BENCHMARK(broadphase_ours)->Name("broadphase/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(broadphase_bullet)->Name("broadphase/bullet")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Generates the scene before any benchmark asks for it.
  tavrin::boxes();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("broadphase/ours"), bullet = reporter.seconds("broadphase/bullet");
  if (ours > 0 && bullet > 0)
    std::printf("\nbroadphase ours/bullet: %.2f (target at most 1.5)\n", ours / bullet);
  benchmark::Shutdown();
  return 0;
}
