/*
 * Runs the particle pass over a list of emitters and checks their order, the shared budget, the
 * release of emitters and what reaches the translucent list. The pass takes its camera, clock,
 * budget and distance from callbacks that read pass_state, so a test changes those values between
 * frames. Emitters are added once and then live across calls to frame, which draws and moves the
 * clock on. The emitter list, translucent list and callbacks are global, so the fixture rebuilds
 * them around a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/passes/particle_pass.h"
#include "graphics/passes/particle_random.h"
#include "graphics/passes/translucent_list.h"
#include "particle_definition_bytes.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

// Static, because the source callbacks capture nothing and have no other way to reach the test's
// values.
struct pass_state {
  static inline particle_camera camera;
  static inline uint32_t now = 1000;
  static inline int32_t budget = 4096;
  static inline std::vector<std::string> removed;
};

struct particle_pass_fixture : testing::Test {
  definition_bytes fountain;  // 10 particles every 100 ms, living 10 s
  // The emitter list is replaced and the random seed fixed here, so that no particles or draws
  // carry over from an earlier test.
  void SetUp() override {
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    remake_translucent_arrays(translucent_first_capacity);
    particle_emitters() = particle_emitter_list{};
    particle_records_released() = false;
    seed_particle_random(3);
    pass_state::camera = particle_camera{};
    pass_state::camera.position = {1000, 1000, 1000, 0, 0, 0};
    pass_state::now = 1000;
    pass_state::budget = 4096;
    pass_state::removed.clear();
    particle_pass_source s;
    s.camera = [](particle_camera& out) {
      out = pass_state::camera;
      return true;
    };
    s.budget = [] { return pass_state::budget; };
    s.distance_preference = [] { return 100.0f; };
    // The server time stays 0, so a definition with start time 0 has missed no bursts.
    s.clock = [](particle_clock& out) { out = {pass_state::now, 0}; };
    s.removed = [](int32_t id, int32_t part) {
      pass_state::removed.push_back(std::to_string(id) + "/" + std::to_string(part));
    };
    set_particle_pass_source(s);
    fountain.i32(particle_at::nb_particles, 10).stage_i32(0, particle_stage_at::durations, 10000, 10000);
    fountain.stage_floats(0, particle_stage_at::begin_size, {100, 100, 100, 100});
    fountain.stage_floats(0, particle_stage_at::end_size, {100, 100, 100, 100});
  }
  void TearDown() override {
    set_pass_calls(front_end_pass_calls());
    remake_translucent_arrays(translucent_first_capacity);
    particle_emitters() = particle_emitter_list{};
    set_particle_pass_source({});
  }
  // The camera stands at 1000 on all axes, so x is the distance from it in metres along the x
  // axis.
  static particle_placement at_metres(float x) {
    particle_placement p;
    p.translation = {1000 + x * 1000, 1000, 1000};
    return p;
  }
  // The translucent list is emptied first, so it holds this frame's records alone. The clock moves
  // after the draw, which makes advance the gap before the next frame.
  static void frame(bool draw, uint32_t advance = 100) {
    remake_translucent_arrays(translucent_first_capacity);
    draw_particle_emitters(draw);
    pass_state::now += advance;
  }
  static std::vector<uint32_t> drawn_vertex_counts() {
    std::vector<uint32_t> counts;
    const translucent_list_state& list = translucent_list();
    for (int32_t i = 0; i < list.count; ++i) counts.push_back(list.records[size_t(i)].batch.vertex_count);
    return counts;
  }
  // Returns null for an id that is not listed, and the pointer is good only while the emitter
  // stays in the list.
  static const listed_emitter* listed(int32_t id) {
    for (const auto& l : particle_emitters().listed)
      if (l->emitter.object_id == id) return l.get();
    return nullptr;
  }
};

struct budget_case {
  const char* name;
  std::vector<int32_t> counts;
  int32_t budget;
  std::vector<int32_t> expected;
};

TEST(ParticleBudget, SharedNearestFirst) {
  // The budget is handed out in list order: of 60, the first takes 30, the second the remaining 30
  // of its 50, and the third gets none. Empty emitters pass it on, so 50 splits into 40 and 10.
  const std::vector<budget_case> cases = {
      {"p < b < p + q", {30, 50, 20}, 60, {30, 30, 0}},
      {"all fit", {30, 50}, 100, {30, 50}},
      {"exactly the first", {30, 50}, 30, {30, 0}},
      {"zero budget", {30, 50}, 0, {0, 0}},
      {"empty emitters take nothing", {0, 40, 0, 40}, 50, {0, 40, 0, 10}},
  };
  for (const budget_case& c : cases) EXPECT_EQ(share_particle_budget(c.counts, c.budget), c.expected) << c.name;
}

TEST_F(particle_pass_fixture, BudgetDrawsTheNearestWholeAndTheNextInPart) {
  add_drawn_emitter(1, 0, at_metres(5), fountain.data());
  add_drawn_emitter(2, 0, at_metres(2), fountain.data());
  add_drawn_emitter(3, 0, at_metres(9), fountain.data());
  // Sorted by distance the emitters are 2, 1 and 3, so 15 splits into 10, 5 and 0. A particle is a
  // quad of four vertices, which gives 20 and 40.
  pass_state::budget = 15;
  frame(true);
  EXPECT_EQ(particle_emitters().listed[0]->emitter.object_id, 2);  // nearest first
  // Farthest first: emitter 1 with 15 - 10 particles, then emitter 2 whole.
  EXPECT_EQ(drawn_vertex_counts(), (std::vector<uint32_t>{5 * 4, 10 * 4}));
  EXPECT_EQ(particle_emitters().last_drawn_particles, 15);
  EXPECT_EQ(listed(3)->emitter.particles.size(), 10u);  // beyond the budget, still simulated
  EXPECT_EQ(translucent_list().records[0].kind, translucent_particles);
  EXPECT_EQ(translucent_list().records[0].sort_bias, -3);
}

TEST_F(particle_pass_fixture, WaitingEmitterStaysListed) {
  definition_bytes missing;
  // Version 0 acts as a definition that has not arrived, and so does the null pointer below. Both
  // emitters wait in the list without drawing.
  missing.u32(particle_at::version, 0);
  add_drawn_emitter(4, 1, at_metres(1), missing.data());
  add_drawn_emitter(5, 1, at_metres(1), nullptr);
  frame(true);
  frame(true);
  EXPECT_EQ(particle_emitters().listed.size(), 2u);
  EXPECT_FALSE(listed(4)->emitter.started);
  EXPECT_EQ(translucent_list().count, 0);
  // The definition arrives.
  missing.u32(particle_at::version, 2).i32(particle_at::nb_particles, 3);
  frame(true);
  EXPECT_TRUE(listed(4)->emitter.started);
  EXPECT_EQ(listed(4)->emitter.particles.size(), 3u);
}

TEST_F(particle_pass_fixture, MoveKeepsTheParticlesAndResorts) {
  add_drawn_emitter(1, 0, at_metres(2), fountain.data());
  add_drawn_emitter(2, 0, at_metres(5), fountain.data());
  frame(false);
  frame(false);
  EXPECT_EQ(listed(1)->emitter.particles.size(), 20u);
  // Only the placement changes here; the sort is flagged and left to the next frame, which then
  // puts emitter 2 at 5 m before emitter 1 at 8 m.
  prepare_object_batch(1, 0, at_metres(8));
  EXPECT_EQ(listed(1)->emitter.particles.size(), 20u);
  EXPECT_TRUE(particle_emitters().sort_needed);
  frame(false);
  EXPECT_EQ(particle_emitters().listed[0]->emitter.object_id, 2);
  EXPECT_NEAR(listed(1)->emitter.camera_distance, 8.0f, 1e-3);
}

TEST_F(particle_pass_fixture, ReleasedEmitterLeavesWithItsLastParticle) {
  // The single burst at 1000 lives until 1300. The frames at 1100 and 1200 still find it, the one
  // at 1700 is past its death, and by 1800 the emitter has left the list and been reported once.
  fountain.i32(particle_at::nb_bursts, 1).i64(particle_at::start_time, 1000000000);
  fountain.stage_i32(0, particle_stage_at::durations, 300, 300);
  add_drawn_emitter(7, 2, at_metres(1), fountain.data());
  frame(false);
  release_drawn_emitter(7, 2);
  frame(false);
  EXPECT_EQ(particle_emitters().listed.size(), 1u);  // its particles still live
  frame(false, 500);
  frame(false);
  frame(false);
  EXPECT_TRUE(particle_emitters().listed.empty());
  EXPECT_EQ(pass_state::removed, std::vector<std::string>{"7/2"});
}

TEST_F(particle_pass_fixture, ReleasedEndlessEmitterStopsBurstingAndLeaves) {
  fountain.stage_i32(0, particle_stage_at::durations, 300, 300);
  add_drawn_emitter(8, 0, at_metres(1), fountain.data());
  frame(false);
  frame(false);
  release_drawn_emitter(8, 0);
  frame(false);
  // The frames at 1000 and 1100 gave 10 particles each. Without the release, the one at 1200 would
  // have made it 30.
  EXPECT_EQ(listed(8)->emitter.particles.size(), 20u);  // no new burst
  // Drawn at 1300, then the clock jumps to 1700, past the last death at 1400.
  frame(false, 400);
  frame(false);
  frame(false);
  EXPECT_TRUE(particle_emitters().listed.empty());
  EXPECT_EQ(pass_state::removed, std::vector<std::string>{"8/0"});
}

TEST_F(particle_pass_fixture, FarEmitterEmitsNothing) {
  add_drawn_emitter(1, 0, at_metres(150), fountain.data());  // beyond the 100 m preference
  frame(true);
  EXPECT_TRUE(listed(1)->emitter.particles.empty());
}

TEST_F(particle_pass_fixture, HiddenRoundsSimulateWithoutDrawing) {
  add_drawn_emitter(1, 0, at_metres(2), fountain.data());
  frame(false);
  frame(false);
  // Hidden frames leave no list record and no vertex buffer, yet both bursts are simulated, so the
  // emitter looks right when drawing resumes.
  EXPECT_EQ(translucent_list().count, 0);
  EXPECT_EQ(listed(1)->emitter.particles.size(), 20u);
  EXPECT_TRUE(rec().buffers.empty());
}

TEST_F(particle_pass_fixture, SortedQuadsComeFarthestFirst) {
  // The sort flag is a single byte, so it is written straight into the array; the setters would
  // overwrite the bytes after it.
  fountain.b[particle_at::sort] = 1;
  // Spreads the particles 5 m to either side along x only, so with the emitter at 10 m their
  // distances run from 5 to 15 m.
  fountain.floats(particle_at::box, {-5000, 0, 0, 5000, 0, 0});
  add_drawn_emitter(1, 0, at_metres(10), fountain.data());
  frame(true);
  ASSERT_EQ(rec().buffers.size(), 1u);
  const std::vector<uint8_t>& bytes = rec().buffers[0];
  // Ten quads of four corners each.
  ASSERT_EQ(bytes.size(), 40 * sizeof(vertex_static));
  const auto* v = reinterpret_cast<const vertex_static*>(bytes.data());
  float last = 1e30f;
  for (int q = 0; q < 10; ++q) {
    float cx = 0;
    // The mean of the four corners is the quad's centre. Comparing x alone is enough, because the
    // particles differ in no other axis.
    for (int c = 0; c < 4; ++c) cx += v[q * 4 + c].position[0] / 4;
    const float distance = std::abs(cx - 1000);
    EXPECT_LE(distance, last + 1e-3f) << q;
    last = distance;
  }
}

}  // namespace
}  // namespace tavrin
