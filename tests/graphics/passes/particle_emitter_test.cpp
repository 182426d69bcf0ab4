/*
 * Checks emitters against results worked out by hand: burst times, life stages, launch directions,
 * colours, motion, ropes and leashes. A test writes a definition as raw bytes, starts an emitter
 * from it and steps the clock through run_frame, then reads the emitter's particle records. Leash
 * tests also read leash_scene, whose hooks supply the target and record the pull. The clock, the
 * random seed and the scene hooks are global, so they have to be set before an emitter starts. The
 * last test feeds random bytes through the same path and checks only the size limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "graphics/passes/particle_emitter.h"
#include "graphics/passes/particle_quads.h"
#include "graphics/passes/particle_random.h"
#include "particle_definition_bytes.h"

namespace tavrin {
namespace {

namespace sa = particle_stage_at;

// One frame of an emitter as the pass runs it: ageing, then every due burst.
void run_frame(particle_emitter& e, uint32_t now, float maximum_distance = 1000.0f) {
  // Ageing and emission both work from this clock, so it is set before either call.
  particle_time().now = now;
  age_particles(e);
  // A call handles one burst, so a long frame needs several: after a 500 ms step with a 100 ms
  // pause, five are due.
  while (emit_particles(e, maximum_distance)) {
  }
}

// The fixed seed makes the random draws repeat, and distance 0 keeps the emitter within any
// positive maximum distance. Use it only for definitions that do start, as it expects the started
// flag. The server time counts in units of 100 ns, unlike now, which is in milliseconds.
particle_emitter started(const definition_bytes& d, uint32_t now = 1000, int64_t server_time = 0) {
  seed_particle_random(7);
  particle_time() = {now, server_time};
  particle_emitter e;
  e.camera_distance = 0;
  start_particle_emitter(e, d.data());
  EXPECT_TRUE(e.started);
  return e;
}

// An nb_bursts of 0 means the emitter goes on without end.
struct burst_case {
  const char* name;
  int32_t nb_particles, pause, nb_bursts;
  std::vector<uint32_t> frames;  // ms after the start
  size_t expected;
  bool finished;
};

TEST(ParticleEmission, BurstTable) {
  // The first burst comes at 0 ms, so 1000 ms at a pause of 100 holds 11 bursts, or 55 particles.
  // With the pause raised from 10 to 66 ms, 660 ms holds 660 / 66 + 1 = 11. Nothing dies
  // meanwhile, because the default first stage lasts 100 s, so the particle count equals
  // everything emitted.
  const std::vector<burst_case> cases = {
      {"three bursts of five", 5, 100, 3, {0, 100, 200, 300, 1000}, 15, true},
      {"the last burst 200 ms after the first", 5, 100, 3, {0, 100, 199}, 10, false},
      {"endless", 5, 100, 0, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 55, false},
      {"a 500 ms frame emits five bursts", 5, 100, 0, {0, 500}, 30, false},
      {"no particles per burst", 0, 100, 0, {0, 100, 200}, 0, true},
      {"a short pause is taken as 66 ms", 1, 10, 0, {0, 660}, 11, false},
  };
  for (const burst_case& c : cases) {
    definition_bytes d;
    d.i32(particle_at::nb_particles, c.nb_particles).i32(particle_at::pause, c.pause).i32(particle_at::nb_bursts, c.nb_bursts);
    // With the start time still ahead of the server time, no burst counts as passed and the first
    // one is due at once.
    d.i64(particle_at::start_time, 1000000000);  // after the server time: started early
    particle_emitter e = started(d);
    for (uint32_t f : c.frames) run_frame(e, 1000 + f);
    EXPECT_EQ(e.particles.size(), c.expected) << c.name;
    EXPECT_EQ(e.finished, c.finished) << c.name;
  }
}

// 2500000 units of 100 ns are 250 ms, which holds two whole pauses of 100 ms, so 3 - 2 = 1 burst
// is left. The second emitter starts 10 s late, long after its three bursts.
TEST(ParticleEmission, LateStartSkipsPassedBursts) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 2).i32(particle_at::pause, 100).i32(particle_at::nb_bursts, 3);
  d.i64(particle_at::start_time, 5000000);
  // 250 ms after the start time: two bursts have passed.
  particle_emitter e = started(d, 1000, 5000000 + 2500000);
  EXPECT_EQ(e.remaining_bursts, 1);
  run_frame(e, 1000);
  run_frame(e, 2000);
  EXPECT_EQ(e.particles.size(), 2u);
  EXPECT_TRUE(e.finished);
  // Every burst passed: finished at once, nothing emitted.
  particle_emitter late = started(d, 1000, 5000000 + 100000000);
  EXPECT_TRUE(late.finished);
  run_frame(late, 1000);
  EXPECT_TRUE(late.particles.empty());
}

TEST(ParticleEmission, VersionBelowTwoNeverStarts) {
  definition_bytes d;
  d.u32(particle_at::version, 1);
  // Built by hand because started() expects the emitter to start.
  particle_emitter e;
  start_particle_emitter(e, d.data());
  EXPECT_FALSE(e.started);
}

TEST(ParticleEmission, FarEmitterCountsBurstsWithoutEmitting) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 5).i32(particle_at::nb_bursts, 3).i64(particle_at::start_time, 1000000000);
  particle_emitter e = started(d);
  // At distance 2 with a maximum of 1, bursts are still used up: the frames at 0 and 100 ms take
  // two of the three. An emitter that comes into range later therefore goes on with its schedule
  // and does not replay it.
  e.camera_distance = 2.0f;
  run_frame(e, 1000, 1.0f);
  run_frame(e, 1100, 1.0f);
  EXPECT_EQ(e.remaining_bursts, 1);
  EXPECT_TRUE(e.particles.empty());
}

TEST(ParticleEmission, BurstsStopAtTheParticleLimit) {
  definition_bytes d;
  // Two bursts ask for 6000 particles between them, and the count must stop at the limit instead
  // of passing it.
  d.i32(particle_at::nb_particles, 3000);
  particle_emitter e = started(d);
  run_frame(e, 1000);
  run_frame(e, 1100);
  EXPECT_EQ(e.particles.size(), size_t(particle_emitter_limit));
}

// A longest duration of 0 marks a stage as absent, even though the shortest one written for it is
// 200 or 50.
struct stage_case {
  const char* name;
  int32_t stage1_max, stage2_max;
  std::vector<uint32_t> frames;
  size_t expected;
};

TEST(ParticleEmission, StageTable) {
  // Stage 0 ends at 100 ms, stage 1 at 100 + 200 = 300 and stage 2 at 300 + 50 = 350, so 350 still
  // finds the particle and 351 does not. An absent stage 1 removes the particle even if stage 2
  // has a duration. The 5000 ms frame must pass through all the stages in one ageing call.
  const std::vector<stage_case> cases = {
      // A particle lives through its death time and is gone 1 ms later.
      {"stage 1 absent removes after stage 0", 0, 500, {0, 101}, 0},
      {"alive until the end of stage 0", 0, 500, {0, 100}, 1},
      {"stage 1 keeps it", 200, 0, {0, 101, 300}, 1},
      {"stage 2 absent removes after stage 1", 200, 0, {0, 101, 301}, 0},
      {"all three stages", 200, 50, {0, 101, 301, 350}, 1},
      {"no fourth stage", 200, 50, {0, 101, 301, 351}, 0},
      {"a long frame passes every stage", 200, 50, {0, 5000}, 0},
  };
  for (const stage_case& c : cases) {
    definition_bytes d;
    d.i32(particle_at::nb_particles, 1).i32(particle_at::nb_bursts, 1);
    d.stage_i32(0, sa::durations, 100, 100).stage_i32(1, sa::durations, 200, c.stage1_max);
    d.stage_i32(2, sa::durations, 50, c.stage2_max);
    d.i64(particle_at::start_time, 1000000000);
    particle_emitter e = started(d);
    for (uint32_t f : c.frames) run_frame(e, 1000 + f);
    EXPECT_EQ(e.particles.size(), c.expected) << c.name;
  }
}

// A drawn lifetime of 0 is raised to 1 ms, so the particle emitted at 1000 dies at 1001.
TEST(ParticleEmission, ZeroDurationsLastOneMillisecond) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 1).stage_i32(0, sa::durations, 0, 0);
  particle_emitter e = started(d);
  run_frame(e, 1000);
  ASSERT_EQ(e.particles.size(), 1u);
  EXPECT_EQ(e.particles[0].lifetime, 1);
  EXPECT_EQ(e.particles[0].death, 1001u);
}

TEST(ParticleEmission, NextStageStartsWhereTheLastEnded) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 1).i32(particle_at::nb_bursts, 1).i64(particle_at::start_time, 1000000000);
  d.stage_i32(0, sa::durations, 1000, 1000).stage_floats(0, sa::begin_speed, {2000, 2000});
  d.stage_floats(0, sa::end_speed, {2000, 2000});
  d.stage_i32(1, sa::durations, 1000, 1000);
  particle_emitter e = started(d);
  run_frame(e, 1000);
  // This frame lands 500 ms after stage 0 ended at 2000. Starting stage 1 from the frame time
  // instead would give a death time of 3500 and a start 3000 mm out, so the result would depend on
  // the frame rate.
  run_frame(e, 2500);
  ASSERT_EQ(e.particles.size(), 1u);
  const particle_record& p = e.particles[0];
  EXPECT_EQ(p.stage, 1);
  EXPECT_NEAR(p.start.z, 2000.0f, 1e-3);  // 1 s at 2 m/s along (0, 0, 1)
  EXPECT_EQ(p.death, 3000u);             // the old death time plus the new lifetime
}

struct direction_case {
  const char* name;
  float direction[2], height[2], radius;
  vec3 expected_direction, expected_start;
};

TEST(ParticleEmission, LaunchDirectionTable) {
  // Angles are in degrees, and the start point is the direction times the radius. All four angles
  // at zero select the direction (0, 0, 1), which is not heading 0; the height of 0.001 in the
  // second row is there to reach heading 0, along +x. Heading 90 points along -z.
  const std::vector<direction_case> cases = {
      {"both ranges zero", {0, 0}, {0, 0}, 0, {0, 0, 1}, {0, 0, 0}},
      {"heading 0, height almost 0", {0, 0}, {0, 0.001f}, 0, {1, 0, 0}, {0, 0, 0}},
      {"straight up 1 m", {0, 0}, {90, 90}, 1000, {0, 1, 0}, {0, 1000, 0}},
      {"heading 90", {90, 90}, {0, 0}, 500, {0, 0, -1}, {0, 0, -500}},
  };
  for (const direction_case& c : cases) {
    definition_bytes d;
    d.i32(particle_at::nb_particles, 1);
    d.floats(particle_at::direction_angle, {c.direction[0], c.direction[1]});
    d.floats(particle_at::height_angle, {c.height[0], c.height[1]}).f32(particle_at::radius, c.radius);
    particle_emitter e = started(d);
    run_frame(e, 1000);
    ASSERT_EQ(e.particles.size(), 1u) << c.name;
    const particle_record& p = e.particles[0];
    EXPECT_NEAR(p.direction.x, c.expected_direction.x, 1e-5) << c.name;
    EXPECT_NEAR(p.direction.y, c.expected_direction.y, 1e-5) << c.name;
    EXPECT_NEAR(p.direction.z, c.expected_direction.z, 1e-5) << c.name;
    EXPECT_NEAR(p.start.x, c.expected_start.x, 1e-2) << c.name;
    EXPECT_NEAR(p.start.y, c.expected_start.y, 1e-2) << c.name;
    EXPECT_NEAR(p.start.z, c.expected_start.z, 1e-2) << c.name;
  }
}

// Begin and end colours have the same range and must come out equal in each particle, which holds
// only if both use the same random draw. Separate draws would make particles shift colour as they
// age.
TEST(ParticleEmission, EqualColourRangesKeepTheColour) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 50);
  d.stage_u32(0, sa::begin_color, 0x10203040, 0xF0E0D0C0).stage_u32(0, sa::end_color, 0x10203040, 0xF0E0D0C0);
  particle_emitter e = started(d);
  run_frame(e, 1000);
  bool some_differ = false;
  for (const particle_record& p : e.particles) {
    EXPECT_EQ(p.begin_colour, p.end_colour);
    EXPECT_EQ(particle_colour_at(p, 0.7f), p.begin_colour);
    some_differ |= p.begin_colour != e.particles[0].begin_colour;
  }
  EXPECT_TRUE(some_differ);  // the begin colour itself is drawn
}

TEST(ParticleEmission, ColourAndSizeFollowTheAge) {
  particle_record p;
  p.begin_colour = 0x00000010;
  p.end_colour = 0xFF0000F0;
  p.begin_size = {100, 200};
  p.end_size = {300, 200};
  // Channels are blended one by one: 0xFF / 2 = 127.5 is cut to 0x7F, and the lowest goes from
  // 0x10 halfway to 0xF0, which is 16 + 112 = 0x80.
  EXPECT_EQ(particle_colour_at(p, 0.5f), 0x7F000080u);
  EXPECT_EQ(particle_colour_at(p, 0.0f), 0x00000010u);
  // A quarter of the way from 100 to 300 is 150, while the equal y sizes stay at 200.
  const vec2 s = particle_size_at(p, 0.25f);
  EXPECT_FLOAT_EQ(s.x, 150);
  EXPECT_FLOAT_EQ(s.y, 200);
}

// The closed form against a small-step integration of the stage's
// acceleration, slope + curve t, from the start velocity.
TEST(ParticleEmission, PositionLawMatchesIntegration) {
  // Wide ranges on all inputs give 20 different curves, so a wrong term in any axis is likely to
  // show.
  definition_bytes d;
  d.i32(particle_at::nb_particles, 20).floats(particle_at::direction_angle, {0, 360});
  d.floats(particle_at::height_angle, {-30, 80});
  d.stage_i32(0, sa::durations, 500, 3000).stage_floats(0, sa::begin_speed, {100, 3000});
  d.stage_floats(0, sa::end_speed, {0, 500});
  d.stage_floats(0, sa::begin_velocity, {-100, 0, -100, 100, 200, 100});
  d.stage_floats(0, sa::end_velocity, {-300, -500, 0, 300, 0, 50});
  d.stage_floats(0, sa::begin_acceleration, {0, -9810, 0, 10, -9000, 20});
  d.stage_floats(0, sa::end_acceleration, {-50, -2000, 0, 50, 0, 10});
  particle_emitter e = started(d);
  run_frame(e, 1000);
  for (const particle_record& p : e.particles) {
    const double T = p.lifetime / 1000.0;
    const int steps = 20000;
    const double h = T / steps;
    double x[3] = {p.start.x, p.start.y, p.start.z};
    // Indexing from x reaches y and z, which relies on vec3 holding its three floats side by side.
    const float* v0 = &p.start_velocity.x;
    const float* s = &p.slope.x;
    const float* c = &p.curve.x;
    for (int i = 0; i < steps; ++i) {
      const double t0 = i * h, tm = t0 + h / 2, t1 = t0 + h;
      for (int k = 0; k < 3; ++k) {
        // Velocity is the integral of slope + curve t. Integrating once more gives the law being
        // checked: start + v0 t + slope t^2 / 2 + curve t^3 / 6.
        const auto v = [&](double t) { return v0[k] + s[k] * t + c[k] * t * t / 2; };
        x[k] += h / 6 * (v(t0) + 4 * v(tm) + v(t1));  // Simpson: exact for a quadratic velocity
      }
    }
    const vec3 law = particle_position_at(p, float(T));
    EXPECT_NEAR(law.x, x[0], 0.01);
    EXPECT_NEAR(law.y, x[1], 0.01);
    EXPECT_NEAR(law.z, x[2], 0.01);
  }
}

// ---- Rope and leash --------------------------------------------------------

struct leash_scene {
  // All members are static because the hooks are lambdas without captures and can reach nothing
  // else.
  static inline bool target_present = true;
  static inline local_position target;
  static inline int32_t calls = 0, contact = -1;
  static inline vec3 push;
  static inline bool teleport = false;
  static inline local_position place;
  // Clears what the pull hook recorded but leaves target and target_present alone, so a test that
  // sets target_present to false must set it back. A contact of -1 means that no pull was
  // reported.
  static void install() {
    particle_scene_hooks h;
    h.leash_target = [](int32_t, int32_t, local_position& out) {
      out = target;
      return target_present;
    };
    h.own_avatar_key = [] { return worn_avatar_key(own_worn_id); };
    h.leash_pull = [](int32_t c, const vec3& p, bool t, const local_position& at) {
      ++calls, contact = c, push = p, teleport = t, place = at;
    };
    set_particle_scene_hooks(h);
    calls = 0, contact = -1, push = {}, teleport = false;
  }
  // The low byte tells worn objects of one avatar apart: an id ending in 9 with the same upper
  // part counts as the same wearer.
  static constexpr int32_t own_worn_id = int32_t(0x80000000u + (5u << 8) + 3u);
};

// The length is in metres and the sizes are in millimetres. The 7 particles asked for have no
// effect on a rope, whose count follows from its length and the particle width.
definition_bytes rope_definition(float length) {
  definition_bytes d;
  d.i32(particle_at::nb_particles, 7).i32(particle_at::leash_id, 1234).i32(particle_at::leash_mesh_nr, 1);
  d.f32(particle_at::leash_length, length).u32(particle_at::leash_physics, 1);
  d.stage_floats(0, sa::begin_size, {100, 100, 100, 100}).stage_floats(0, sa::end_size, {100, 100, 100, 100});
  return d;
}

// Emitter and target share one area and differ only in z, so target_metres is the distance between
// them. The target must be in place before the frame runs, because the rope is laid out towards
// it. The worn object id is what allows leash physics.
particle_emitter rope_at(float length, float target_metres) {
  leash_scene::install();
  leash_scene::target = {10000, 20000, 10000 + target_metres * 1000, 3, 4, 0};
  particle_emitter e;
  e.object_id = leash_scene::own_worn_id;
  e.current.translation = {10000, 20000, 10000};
  e.current.area[0] = 3, e.current.area[1] = 4;
  e.first = e.current;
  e.camera_distance = 0;
  particle_time() = {1000, 0};
  start_particle_emitter(e, rope_definition(length).data());
  run_frame(e, 1000);
  return e;
}

TEST(ParticleRope, SagsWhenSlackAndHangsStraightWhenTaut) {
  const particle_emitter slack = rope_at(10, 5);
  // 10 m x 1000 / 100 mm wide; the sag angle of 45 degrees is not steep
  // enough to halve the count.
  ASSERT_EQ(slack.particles.size(), 100u);
  // The sag angle is the slack share of 90 degrees: (1 - 5 / 10) x 90 = 45. The 100 particles
  // spread evenly from -theta to +theta, so the first has height 0 and the one at index 50 hangs
  // at (0.7071 - 1) x 750, about -220.
  const double theta = 0.5 * 3.14159265358979 / 2, delta = theta / 50;
  for (size_t i = 0; i < slack.particles.size(); i += 7) {
    const particle_record& p = slack.particles[i];
    EXPECT_NEAR(p.start.z, 5000.0 / 100 * (double(i) + 0.5), 1e-2);
    EXPECT_NEAR(p.start.y, (std::cos(theta) - std::cos((double(i) - 50) * delta)) * 750.0, 1e-2) << i;
  }
  EXPECT_LT(slack.particles[50].start.y, -200.0f);  // the middle hangs
  // Slack enough (sag angle above 53 degrees): half the particles.
  EXPECT_EQ(rope_at(10, 2).particles.size(), 50u);

  const particle_emitter taut = rope_at(10, 12);
  // A rope pulled past its length covers the real distance: 12000 mm / 100 mm gives 120 particles.
  ASSERT_EQ(taut.particles.size(), 120u);
  for (const particle_record& p : taut.particles) EXPECT_NEAR(p.start.y, 0.0f, 1e-3);
  // Neighbours lie 12000 / 120 = 100 mm apart. The first particle has none before it and must
  // still get the same direction.
  EXPECT_NEAR(taut.particles[5].start_velocity.z, 100.0f, 1e-2);  // the segment direction
  EXPECT_NEAR(taut.particles[0].start_velocity.z, 100.0f, 1e-2);
}

struct leash_case {
  const char* name;
  float length, target_metres;
  bool present;
  int32_t calls, contact;
  bool teleport;
  float push_z, place_z;  // place_z in mm inside the target's area
};

TEST(ParticleRope, LeashTable) {
  // At 12 m the pull is the offset times 4 times the share beyond the length: 12000 x 4 x 2 / 12 =
  // 8000. At 20 m the target is at z 30000, so the teleport goes to 30000 - 8000 = 22000, with
  // neither push nor contact.
  const std::vector<leash_case> cases = {
      {"slack: carried, no pull", 10, 5, true, 1, 0, false, 0, 0},
      {"taut: pulled", 10, 12, true, 1, 1, false, 12000 * 4.0f * 2 / 12, 0},
      {"far: teleported 8 m short of the target", 10, 20, true, 1, 0, true, 0, 10000 + 12000},
      {"missing target: nothing", 10, 12, false, 0, -1, false, 0, 0},
  };
  for (const leash_case& c : cases) {
    particle_emitter e = rope_at(c.length, c.target_metres);
    ASSERT_TRUE(e.leash_physics) << c.name;
    // Changed only after rope_at, which needs the target to lay out the rope. Calls and contact
    // are cleared here so that they count follow_emitter_owner alone.
    leash_scene::target_present = c.present;
    leash_scene::calls = 0;
    leash_scene::contact = -1;
    follow_emitter_owner(e);
    // Put back before the checks, since the flag is static and the next case would otherwise start
    // without a target.
    leash_scene::target_present = true;
    EXPECT_EQ(leash_scene::calls, c.calls) << c.name;
    EXPECT_EQ(leash_scene::contact, c.contact) << c.name;
    EXPECT_EQ(leash_scene::teleport, c.teleport) << c.name;
    if (c.calls) {
      EXPECT_NEAR(leash_scene::push.z, c.push_z, 0.1) << c.name;
    }
    if (c.teleport) {
      EXPECT_NEAR(leash_scene::place.z, c.place_z, 0.5) << c.name;
      EXPECT_NEAR(leash_scene::place.x, 10000, 0.5) << c.name;
    }
  }
}

TEST(ParticleRope, MissingTargetOrFarEmitterEmptiesTheRope) {
  particle_emitter e = rope_at(10, 5);
  ASSERT_FALSE(e.particles.empty());
  // The rope is laid out afresh each frame: it vanishes with its target, returns with it, and
  // vanishes again when the camera is 50 away with a maximum of 10.
  leash_scene::target_present = false;
  run_frame(e, 1016);
  EXPECT_TRUE(e.particles.empty());
  leash_scene::target_present = true;
  run_frame(e, 1032);
  EXPECT_FALSE(e.particles.empty());
  e.camera_distance = 50;
  run_frame(e, 1048, 10.0f);
  EXPECT_TRUE(e.particles.empty());
}

TEST(ParticleRope, LeashPhysicsOnlyForTheOwnAvatarsWornObject) {
  leash_scene::install();
  particle_time() = {1000, 0};
  particle_emitter object_owned;
  // An id that is not a worn object of the own avatar gets a rope without the physics.
  object_owned.object_id = 77;
  start_particle_emitter(object_owned, rope_definition(10).data());
  EXPECT_FALSE(object_owned.leash_physics);
  definition_bytes to_self = rope_definition(10);
  to_self.i32(particle_at::leash_id, int32_t(0x80000000u + (5u << 8) + 9u));
  particle_emitter own;
  own.object_id = leash_scene::own_worn_id;
  start_particle_emitter(own, to_self.data());
  EXPECT_FALSE(own.leash_physics);  // a rope from the avatar to itself
}

// ---- Random definitions ----------------------------------------------------

TEST(ParticleEmission, RandomDefinitionsStayWithinTheLimits) {
  // Fixed seeds let a failing round, whose number is printed, come up again on the next run.
  seed_particle_random(99);
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper half is returned because the low bits of such a generator repeat after short
    // periods.
    return uint32_t(state >> 32);
  };
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f};
  std::vector<vertex_static> scratch;
  particle_camera camera;
  for (int round = 0; round < 10000; ++round) {
    definition_bytes d;
    // Starts at 4, so the first four bytes keep what the constructor wrote. One word in seven is a
    // special float, one in seven is raw bits, and the others are whole numbers from -10000 to
    // 10000.
    for (size_t at = 4; at < particle_definition_size; at += 4) {
      const uint32_t r = next();
      if (r % 7 == 0) {
        d.f32(at, specials[r % 6]);
      } else if (r % 7 == 1) {
        d.u32(at, next());
      } else {
        d.f32(at, float(int32_t(next() % 20001) - 10000));
      }
    }
    const uint32_t shape = next();
    // These fields are written again after the random fill so that most rounds emit a modest
    // number of particles. One round in 50 still gets a raw count, which may be negative or huge.
    d.i32(particle_at::nb_particles, shape % 50 == 0 ? int32_t(next()) : int32_t(shape % 40));
    d.i32(particle_at::pause, int32_t(next() % 300) - 50);
    d.i32(particle_at::nb_bursts, int32_t(next() % 10) - 2);
    d.i32(particle_at::leash_id, next() % 10 == 0 ? int32_t(next()) : 0);
    // The shortest duration may be negative or above the longest, which stays below 4000 ms.
    for (int s = 0; s < 3; ++s) d.stage_i32(s, sa::durations, int32_t(next()), int32_t(next() % 4000));
    leash_scene::install();
    leash_scene::target = {100, 100, 100, uint8_t(next()), uint8_t(next()), 0};
    particle_time() = {next(), int64_t(next())};
    particle_emitter e;
    e.camera_distance = 0;
    start_particle_emitter(e, d.data());
    uint32_t now = particle_time().now;
    for (int frame = 0; frame < 3; ++frame) {
      // The clock starts at any 32-bit value, so adding up to 2999 ms may wrap it past zero.
      run_frame(e, now += next() % 3000);
      ASSERT_LE(e.particles.size(), size_t(particle_emitter_limit)) << round;
    }
    // The budget of 2^30 is far above any count here, which leaves the vertex limit as the only
    // bound under test.
    const particle_quads q = build_particle_quads(e, camera, scratch, 1 << 30);
    ASSERT_LE(q.vertex_count, particle_vertex_limit);
  }
}

}  // namespace
}  // namespace tavrin
