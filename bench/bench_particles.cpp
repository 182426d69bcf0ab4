// bench_particles: one frame of 16 emitters of about 4096 particles each
// (ageing, the bursts of the frame and the sorted quads) beside a plain loop
// that computes the same particle positions and squared camera distances
// and sorts them with std::sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/passes/particle_emitter.h"
#include "graphics/passes/particle_quads.h"
#include "graphics/passes/particle_random.h"

namespace tavrin {
namespace {

// Times one frame of particle work in two ways, over 16 emitters that make_scene has already run
// to a steady population. particles_ours ages the emitters, emits what is due and builds their
// quads, while particles_plain leaves the emitters untouched and only evaluates and sorts the
// particles they hold. Both step their clock by 66 ms an iteration. The emitter functions are
// given no time argument, so the shared particle_time() has to be set before they are called.
constexpr int emitter_count = 16;
constexpr uint32_t frame_ms = 66;

// memcpy because the offset need not be aligned for the type. Nothing checks the range: at + 4
// must not exceed the size of b.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_f32(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

// A fountain of 256 particles every 66 ms living about 1.06 s: full at 4096.
std::vector<uint8_t> fountain() {
  // Zero-filled, so a field that is not written below stays 0.
  std::vector<uint8_t> b(particle_definition_size, 0);
  put_u32(b, particle_at::version, 2);
  put_u32(b, particle_at::nb_particles, 256);
  put_u32(b, particle_at::pause, frame_ms);
  b[particle_at::sort] = 1;
  const float box[6] = {-500, 0, -500, 500, 0, 500};
  for (int k = 0; k < 6; ++k) put_f32(b, particle_at::box + 4 * size_t(k), box[k]);
  const float angles[4] = {0, 360, 60, 89};
  for (int k = 0; k < 4; ++k) put_f32(b, particle_at::direction_angle + 4 * size_t(k), angles[k]);
  const size_t s = particle_at::life;
  // Lives of 1040 to 1100 ms against a burst every 66 ms keep 15 to 17 bursts alive (1040 / 66 =
  // 15.8, 1100 / 66 = 16.7), hence about 16 x 256 = 4096 particles.
  put_u32(b, s + particle_stage_at::durations, 1040);
  put_u32(b, s + particle_stage_at::durations + 4, 1100);
  put_f32(b, s + particle_stage_at::begin_speed, 3000);
  put_f32(b, s + particle_stage_at::begin_speed + 4, 4000);
  put_f32(b, s + particle_stage_at::end_speed, 500);
  put_f32(b, s + particle_stage_at::end_speed + 4, 800);
  for (size_t at : {particle_stage_at::begin_acceleration + 4, particle_stage_at::begin_acceleration + 16})
    put_f32(b, s + at, -9810);
  for (size_t at : {particle_stage_at::begin_size, particle_stage_at::end_size})
    for (int k = 0; k < 4; ++k) put_f32(b, s + at + 4 * size_t(k), at == particle_stage_at::begin_size ? 80 : 200);
  put_u32(b, s + particle_stage_at::begin_color, 0xFFFFFFFF);
  put_u32(b, s + particle_stage_at::begin_color + 4, 0xFF80C0FF);
  put_u32(b, s + particle_stage_at::end_color, 0x00FFFFFF);
  put_u32(b, s + particle_stage_at::end_color + 4, 0x0080C0FF);
  return b;
}

struct scene {
  std::vector<particle_emitter> emitters;
  particle_camera camera;
  uint32_t now = 1000;
};

scene make_scene() {
  // The fixed seed gives both benchmarks the same starting particles.
  seed_particle_random(1);
  scene s;
  s.camera.position = {32000, 1700, 32000, 0, 0, 0};
  const std::vector<uint8_t> d = fountain();
  particle_time() = {s.now, 0};
  s.emitters.resize(emitter_count);
  for (int i = 0; i < emitter_count; ++i) {
    particle_emitter& e = s.emitters[size_t(i)];
    // A 4 x 4 grid with 6 m between neighbours: x and z take 20000, 26000, 32000 and 38000.
    // Emitter 10 (column 2, row 2) stands directly below the camera.
    e.current.translation = {20000 + 1500.0f * float(i % 4) * 4, 0, 20000 + 1500.0f * float(i / 4) * 4};
    e.first = e.current;
    e.camera_distance = 10;
    start_particle_emitter(e, d.data());
  }
  // Run to the full steady state.
  for (int f = 0; f < 40; ++f) {
    // 40 frames are 2640 ms, more than twice the longest life, so the first bursts have died and
    // the population has levelled off.
    s.now += frame_ms;
    particle_time().now = s.now;
    for (particle_emitter& e : s.emitters) {
      age_particles(e);
      while (emit_particles(e, 1000)) {
      }
    }
  }
  return s;
}

void particles_ours(benchmark::State& state) {
  scene s = make_scene();
  std::vector<vertex_static> scratch;
  int64_t quads = 0;
  for (auto _ : state) {
    s.now += frame_ms;
    particle_time().now = s.now;
    for (particle_emitter& e : s.emitters) {
      age_particles(e);
      while (emit_particles(e, 1000)) {
      }
      // Four vertices make a quad, so the counter below reports quads per frame over all emitters.
      quads += build_particle_quads(e, s.camera, scratch, particle_emitter_limit).vertex_count / 4;
    }
    benchmark::DoNotOptimize(scratch.data());
  }
  state.counters["quads"] = double(quads) / double(state.iterations());
}

// The same positions by the closed form, their squared distances from the
// camera and std::sort of them, farthest first.
void particles_plain(benchmark::State& state) {
  scene s = make_scene();
  std::vector<std::pair<float, int32_t>> order;
  std::vector<vec3> positions;
  const vec3 eye{s.camera.position.x, s.camera.position.y, s.camera.position.z};
  for (auto _ : state) {
    // Only the local clock moves. The particles stay as make_scene left them, so n is the same in
    // each iteration.
    s.now += frame_ms;
    for (const particle_emitter& e : s.emitters) {
      const size_t n = e.particles.size();
      positions.resize(n);
      order.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const particle_record& p = e.particles[i];
        // Age is the lifetime less the time left: lifetime 1040, death 5000 and now 4340 give 1040
        // - 660 = 380 ms, t = 0.38. The signed cast keeps the age right after death has passed: at
        // now 5066 the time left is -66 and the age 1106.
        const float t = float(int64_t(p.lifetime) - int32_t(p.death - s.now)) / 1000.0f;
        // Integrals of an acceleration that starts at slope and changes at the rate curve: t^2 / 2
        // weights slope and t^3 / 6 weights curve.
        const float a = t * t / 2, b = t * t * t / 6;
        vec3 q{p.start.x + p.start_velocity.x * t + p.slope.x * a + p.curve.x * b + e.current.translation.x,
               p.start.y + p.start_velocity.y * t + p.slope.y * a + p.curve.y * b + e.current.translation.y,
               p.start.z + p.start_velocity.z * t + p.slope.z * a + p.curve.z * b + e.current.translation.z};
        positions[i] = q;
        const float dx = q.x - eye.x, dy = q.y - eye.y, dz = q.z - eye.z;
        order[i] = {dx * dx + dy * dy + dz * dz, int32_t(i)};
      }
      std::sort(order.begin(), order.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
      benchmark::DoNotOptimize(order.data());
      benchmark::DoNotOptimize(positions.data());
    }
  }
}

BENCHMARK(particles_ours)->Name("particles/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(particles_plain)->Name("particles/plain_loop_std_sort")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("particles/ours"), plain = reporter.seconds("particles/plain_loop_std_sort");
  // Both times must be above zero, or the ratio would mean nothing or divide by zero.
  if (ours > 0 && plain > 0)
    std::printf("\nparticles ours/plain loop + std::sort: %.2f (target at most 1.2)\n", ours / plain);
  benchmark::Shutdown();
  return 0;
}
