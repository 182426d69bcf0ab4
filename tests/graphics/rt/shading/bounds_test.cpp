// The shading's loops stay bounded whatever the scene answers: at most 32
// layer queries per surface and reflections at most four deep; broken
// geometry shows the sky instead of a number that is not one.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "tests/graphics/rt/shading/shading_scene.h"

namespace tavrin {
namespace {

using namespace shading_test;

// Counts the queries passed on to another scene.
class counting_scene : public ray_scene {
 public:
  // Keeps a reference to the inner scene, so that scene must outlive this one. The answers pass
  // through unchanged, filter included, so the shading behaves as it would without the counting.
  explicit counting_scene(const ray_scene& inner) : inner_(inner) {}
  // The query methods are const, so the counters have to be mutable. They are plain ints without a
  // lock, so shade from one thread while counting.
  mutable int closest = 0, any = 0;
  bool closest_hit(const float o[3], const float d[3], float tmin, float tmax, uint8_t mask, uint32_t flags,
                   const hit_filter* filter, ray_hit& hit) const override {
    ++closest;
    return inner_.closest_hit(o, d, tmin, tmax, mask, flags, filter, hit);
  }
  bool any_hit(const float o[3], const float d[3], float tmin, float tmax, uint8_t mask, uint32_t flags,
               const hit_filter* filter, ray_hit& hit) const override {
    ++any;
    return inner_.any_hit(o, d, tmin, tmax, mask, flags, filter, hit);
  }

 private:
  const ray_scene& inner_;
};

// Answers every query with a hit at distance 0 on the draws in turn.
class stuck_scene : public ray_scene {
 public:
  // Must stay above 0, since next is taken modulo this number.
  uint32_t draws = 1;
  // Counts on across queries and sets which draw answers first: with 2 draws and a start of 1 the
  // answers run 1, 0, 1, 0.
  mutable uint32_t next = 0;
  bool closest_hit(const float*, const float*, float, float, uint8_t, uint32_t, const hit_filter*,
                   ray_hit& hit) const override {
    // Distance, draw, triangle 0, two barycentrics of 0.25 and front face. The ray's limits, mask
    // and filter are ignored, so a caller that moves its start forward still gets the same
    // distance 0 and makes no progress.
    hit = {0, next++ % draws, 0, 0.25f, 0.25f, true};
    return true;
  }
  bool any_hit(const float* o, const float* d, float tmin, float tmax, uint8_t mask, uint32_t flags,
               const hit_filter* filter, ray_hit& hit) const override {
    return closest_hit(o, d, tmin, tmax, mask, flags, filter, hit);
  }
};

// Alpha 0.5 leaves the surface half open, so the shading has to look for a layer behind it. The
// emissive white gives it a colour without any light.
draw_desc half_clear_square(float z, uint32_t flags) {
  draw_desc d;
  d.vertices = facing_square(z, 200);
  d.material = plain_material({1, 1, 1}, 0.5f);
  set3(d.material.EmissiveColor, {1, 1, 1});
  d.flags = flags;
  return d;
}

TEST(ShadingBounds, ALayerSearchThatFindsTheSameSurfaceStopsAfter32Queries) {
  for (uint32_t flags : {0u, 0x10u}) {
    scene s;
    s.width = s.height = 2;
    s.draws.push_back(half_clear_square(10, flags));
    s.prepare();
    stuck_scene stuck;
    counting_scene counter(stuck);
    // Has to follow prepare(), which points inputs.scene back at the brute-force scene.
    s.inputs.scene = &counter;
    shade_rows(s.inputs, 0, 1);
    // Two pixels of row 0: the 0x10 surface asks one hidden-surface query more per shading.
    EXPECT_EQ(counter.closest, 2 * (32 + (flags ? 1 : 0))) << flags;
    // Meeting the same surface again must not add its alpha again: one layer of 0.5 is 127.5 of
    // 255, stored as 128.
    EXPECT_EQ(s.pixel_alpha(0, 0), 128 / 255.0f);
  }
}

TEST(ShadingBounds, LayersThatNeverBecomeOpaqueStopAfter32Queries) {
  scene s;
  s.width = s.height = 1;
  s.draws.push_back(half_clear_square(10, 0));
  s.draws.push_back(half_clear_square(11, 0));
  s.prepare();
  stuck_scene stuck;
  stuck.draws = 2;
  // The primary surface is draw 0, the nearer square, so the first query answers with draw 1. From
  // there two successive answers differ, and the search cannot end because it met the same surface
  // again.
  stuck.next = 1;
  counting_scene counter(stuck);
  s.inputs.scene = &counter;
  s.shade();
  EXPECT_EQ(counter.closest, 32);
  // 32 entries of alpha 0.5 (the first surface and 31 more, the last slot reused once).
  EXPECT_NEAR(s.pixel_alpha(0, 0), 1 - std::pow(0.5f, 32.0f), 1.0f / 255);
}

TEST(ShadingBounds, FacingMirrorsReflectFourRaysDeep) {
  scene s;
  s.width = s.height = 1;
  for (int i = 0; i < 2; ++i) {
    draw_desc d;
    d.vertices = i == 0 ? facing_square(10, 200) : back_square(-10, 200);
    d.material = plain_material();
    // Full metal and full smoothness keep the surface reflecting at each depth where reflection is
    // allowed, so the depth limit alone ends the chain.
    d.material.metallic = 1;
    d.material.smooth = 1;
    s.draws.push_back(d);
  }
  s.prepare();
  counting_scene counter(s.bvh);
  s.inputs.scene = &counter;
  s.shade();
  // Surfaces at depths 0 to 3 cast one reflected ray each, and the one at depth 4 casts none. Both
  // mirrors are opaque, so no layer queries join the count, and without lights there are no shadow
  // queries.
  EXPECT_EQ(counter.closest, 4);
  EXPECT_EQ(counter.any, 0);
}

TEST(ShadingBounds, ATriangleWithACornerThatIsNotANumberShowsTheSky) {
  scene s;
  s.width = s.height = 4;
  draw_desc d = half_clear_square(10, 0);
  // Corner 0 belongs to the first triangle and corner 4 to the second, so each triangle has one
  // broken coordinate.
  d.vertices[0].position[0] = std::numeric_limits<float>::quiet_NaN();
  d.vertices[4].position[1] = std::numeric_limits<float>::infinity();
  d.rasterised = false;
  d.traced = false;
  s.draws.push_back(d);
  s.prepare();
  for (uint32_t i = 0; i < 16; ++i) {
    // The G-buffer holds the draw's index plus one, because 0 marks an empty pixel. The write
    // comes after prepare(), which would clear it.
    s.gbuffer[i * 2] = 1;           // the draw
    s.gbuffer[i * 2 + 1] = i % 2;   // either triangle
    s.depth[i] = 0.5f;
  }
  s.shade();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      f3 expected = srgb(sky(s.constants, s.pixel_direction(x, y))), actual = s.pixel_colour(x, y);
      EXPECT_NEAR(actual.x, expected.x, 2.0f / 255);
      EXPECT_NEAR(actual.z, expected.z, 2.0f / 255);
      EXPECT_EQ(s.pixel_id(x, y), s.constants.pick_sky);
    }
}

TEST(ShadingBounds, RecordsAndBuffersThatNameNothingShowTheSky) {
  scene s;
  s.width = s.height = 2;
  s.draws.push_back(half_clear_square(10, 0));
  s.prepare();
  // inputs.links points into this vector, so the change reaches the shading without another
  // prepare(). Each prepare() below rebuilds the records and so undoes the damage of the step
  // before.
  s.links[0].vid = 5;  // no such buffer
  s.shade();
  EXPECT_EQ(s.pixel_id(0, 0), s.constants.pick_sky);
  s.prepare();
  s.links[0].material_id = 7;  // no such record
  s.shade();
  EXPECT_EQ(s.pixel_id(1, 1), s.constants.pick_sky);
  s.prepare();
  s.links[0].offset = 4;  // the second triangle reads beyond the six vertices
  // Word 1 is the triangle of pixel (0, 0), which the raster pass had set to 0.
  s.gbuffer[1] = 1;
  s.shade();
  EXPECT_EQ(s.pixel_id(0, 0), s.constants.pick_sky);
}

TEST(ShadingRows, BandsShadedOnManyThreadsGiveThePictureOfOne) {
  scene s;
  s.width = 40;
  s.height = 24;
  s.constants.shadows_on = 1;
  s.draws.push_back(half_clear_square(10, 0));
  draw_desc mirror;
  mirror.vertices = facing_square(20, 200);
  mirror.material = plain_material({0.7f, 0.7f, 0.9f});
  // Smooth enough to reflect at the deeper levels too, so the bands run the recursive path as well
  // as layers and shadows.
  mirror.material.smooth = 0.96f;
  mirror.material.flags = 0x101;
  set3(mirror.environment.SunLightColor, {1, 1, 1});
  set3(mirror.environment.SunLightDirection, normalise({0.2f, 0.3f, -1}));
  s.draws.push_back(mirror);
  s.prepare();
  s.shade();
  // Copied, because the threads write into the same two buffers.
  std::vector<uint8_t> one = s.colour;
  std::vector<uint32_t> one_ids = s.ids;
  // Cleared so that a row no band shades shows up as a difference instead of keeping the first
  // run's pixels.
  std::fill(s.colour.begin(), s.colour.end(), 0);
  std::fill(s.ids.begin(), s.ids.end(), 0);
  std::vector<std::thread> workers;
  // Six bands of four rows cover the 24 rows without overlap, so no two threads write the same
  // pixel. The band number is captured by value because the loop changes it while threads run.
  for (uint32_t band = 0; band < 6; ++band) workers.emplace_back([&s, band] { shade_rows(s.inputs, band * 4, 4); });
  for (std::thread& w : workers) w.join();
  // Compared byte for byte, with no tolerance: the split into bands must not change the arithmetic
  // of a pixel.
  EXPECT_EQ(s.colour, one);
  EXPECT_EQ(s.ids, one_ids);
}

}  // namespace
}  // namespace tavrin
