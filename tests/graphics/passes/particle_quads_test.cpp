/*
 * Builds vertex quads from an emitter of resting particles and compares the corners, normals and
 * colours in the scratch vector with values worked out by hand. The helper resting() also sets the
 * shared particle clock, so it runs before the first build of each case. The cases cover the two
 * orientations, the order and loss of particles under a budget, and the distance limit of worn
 * emitters.
 */
#include "graphics/passes/particle_quads.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

// An emitter with particles resting at `places` (mm, camera area), 200 x 100 wide.
particle_emitter resting(const std::vector<vec3>& places, int32_t orientation, bool sort) {
  particle_emitter e;
  e.definition.sort = sort;
  e.definition.life[0].orientation = orientation;
  e.definition.emissive_color = 0x00FF8000;
  e.definition.ambiant = 1;
  for (const vec3& p : places) {
    particle_record r;
    r.lifetime = 1000;
    r.death = 2000;
    r.start = p;
    // Begin and end values are equal, so a life half spent (now 1500, death 2000, lifetime 1000)
    // changes neither size nor colour.
    r.begin_size = r.end_size = {200, 100};
    r.begin_colour = r.end_colour = 0x80FFFFFF;
    e.particles.push_back(r);
  }
  particle_time().now = 1500;
  return e;
}

TEST(ParticleQuads, FacingTheCameraByDefault) {
  const particle_emitter e = resting({{1000, 2000, 3000}}, 0, false);
  std::vector<vertex_static> scratch;
  const particle_quads q = build_particle_quads(e, particle_camera{}, scratch, 10);
  ASSERT_EQ(q.vertex_count, 4);
  // Half of 200 x 100 to each side of (1000, 2000), from the left corner with the larger y round
  // to the one below it.
  const float expected[4][2] = {{900, 2050}, {1100, 2050}, {1100, 1950}, {900, 1950}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(scratch[size_t(c)].position[0], expected[c][0]);
    EXPECT_FLOAT_EQ(scratch[size_t(c)].position[1], expected[c][1]);
    EXPECT_FLOAT_EQ(scratch[size_t(c)].position[2], 3000);
    EXPECT_FLOAT_EQ(scratch[size_t(c)].normal[2], -1);
    EXPECT_EQ(scratch[size_t(c)].colour[3], 0x80);
  }
  EXPECT_FLOAT_EQ(scratch[2].u, 1);
  EXPECT_FLOAT_EQ(scratch[2].v, 1);
  // 0x00FF8000 has 0x80 as its green byte, hence 128 / 255.
  EXPECT_FLOAT_EQ(q.material.emissive[1], 128.0f / 255);
  EXPECT_EQ(q.material.ambient_on, 1);
  EXPECT_EQ(q.material.sun_on, 0);
}

TEST(ParticleQuads, FlatWithTheEmitter) {
  const particle_emitter e = resting({{0, 0, 0}}, 2, false);
  std::vector<vertex_static> scratch;
  build_particle_quads(e, particle_camera{}, scratch, 10);
  EXPECT_FLOAT_EQ(scratch[0].position[0], -100);
  EXPECT_FLOAT_EQ(scratch[0].position[1], 0);
  // The side of 100 now lies along z, so half of it shows up here while y stays 0.
  EXPECT_FLOAT_EQ(scratch[0].position[2], 50);
  EXPECT_FLOAT_EQ(scratch[0].normal[1], 1);
}

TEST(ParticleQuads, TheBudgetDropsTheFarthest) {
  // From far to near the depths are 9000, 7000, 5000 and 1000; with room for 3 the first is left
  // out and the others keep that order.
  const particle_emitter e = resting({{0, 0, 5000}, {0, 0, 9000}, {0, 0, 1000}, {0, 0, 7000}}, 0, true);
  std::vector<vertex_static> scratch;
  const particle_quads q = build_particle_quads(e, particle_camera{}, scratch, 3);
  ASSERT_EQ(q.vertex_count, 12);
  EXPECT_FLOAT_EQ(scratch[0].position[2], 7000);
  EXPECT_FLOAT_EQ(scratch[4].position[2], 5000);
  EXPECT_FLOAT_EQ(scratch[8].position[2], 1000);
  EXPECT_FLOAT_EQ(q.box_max[2], 9000);  // the box holds every visible particle
}

TEST(ParticleQuads, WornEmittersSkipParticlesBeyond64Metres) {
  particle_emitter e = resting({{0, 0, 1000}, {0, 0, 65000}}, 0, false);
  // A negative object_id makes the emitter count as worn; 65000 mm is 65 m, so just the particle
  // at 1 m gives its 4 vertices.
  e.object_id = -5;
  std::vector<vertex_static> scratch;
  EXPECT_EQ(build_particle_quads(e, particle_camera{}, scratch, 10).vertex_count, 4);
  e.object_id = 5;
  EXPECT_EQ(build_particle_quads(e, particle_camera{}, scratch, 10).vertex_count, 8);
}

}  // namespace
}  // namespace tavrin
