// The unit sphere's sweep against triangles and spheres, checked against a
// numeric sampler of the distance along the path.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "scene/movement/ellipsoid_sweep.h"

namespace tavrin {
namespace {

struct d3 {
  double x, y, z;
};
d3 operator+(d3 a, d3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
d3 operator-(d3 a, d3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
d3 operator*(d3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(d3 a, d3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
d3 cross(d3 a, d3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
d3 of(const vec3& v) { return {v.x, v.y, v.z}; }

// The closest point of triangle abc to p (by its Voronoi regions).
d3 closest_on_triangle(d3 p, d3 a, d3 b, d3 c) {
  const d3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const d3 bp = p - b;
  const double d3_ = dot(ab, bp), d4 = dot(ac, bp);
  if (d3_ >= 0 && d4 <= d3_) return b;
  const double vc = d1 * d4 - d3_ * d2;
  if (vc <= 0 && d1 >= 0 && d3_ <= 0) return a + ab * (d1 / (d1 - d3_));
  const d3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3_ * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3_) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3_) / ((d4 - d3_) + (d5 - d6)));
  const double denominator = 1 / (va + vb + vc);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

double distance_at(double s, d3 c, d3 w, d3 a, d3 b, d3 t) {
  const d3 centre = c + w * s;
  const d3 q = closest_on_triangle(centre, a, b, t) - centre;
  return std::sqrt(dot(q, q));
}

// The first time in [0, 1] the sphere touches the triangle: 10,000 steps,
// then the step that crossed is halved until it is exact.
bool sampled_contact(d3 c, d3 w, d3 a, d3 b, d3 t, double& time) {
  constexpr int steps = 10000;
  for (int i = 1; i <= steps; ++i) {
    const double s = double(i) / steps;
    if (distance_at(s, c, w, a, b, t) > 1) continue;
    double low = double(i - 1) / steps, high = s;
    for (int k = 0; k < 60; ++k) {
      const double mid = (low + high) / 2;
      (distance_at(mid, c, w, a, b, t) > 1 ? low : high) = mid;
    }
    time = high;
    return true;
  }
  return false;
}

TEST(EllipsoidSweep, FirstContactMatchesANumericSampler) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<float> corner(-3, 3), start(-6, 6), aim(-2.5f, 2.5f), reach(0.5f, 2.0f);
  int compared = 0, misses = 0;
  for (int round = 0; round < 10000; ++round) {
    const vec3 a{corner(random), corner(random), corner(random)};
    const vec3 b{corner(random), corner(random), corner(random)};
    const vec3 t{corner(random), corner(random), corner(random)};
    const vec3 c{start(random), start(random), start(random)};
    // Aimed near the triangle, so that most paths meet it or pass close.
    const float scale = reach(random);
    const vec3 w{(aim(random) - c.x) * scale, (aim(random) - c.y) * scale, (aim(random) - c.z) * scale};
    const d3 normal = cross(of(b) - of(a), of(t) - of(a));
    const double normal_length = std::sqrt(dot(normal, normal));
    const double w_length = std::sqrt(dot(of(w), of(w)));
    if (normal_length < 0.5 || w_length < 0.5) continue;
    const d3 n = normal * (1 / normal_length);
    // Only what the sweep looks at: a facing triangle, the sphere clear of
    // it and in front of its plane at the start.
    if (dot(n, of(w)) >= -0.01 * w_length) continue;
    if (dot(of(c) - of(a), n) <= 0.1) continue;
    if (distance_at(0, of(c), of(w), of(a), of(b), of(t)) <= 1.001) continue;
    double sampled = 0;
    const bool sample_hit = sampled_contact(of(c), of(w), of(a), of(b), of(t), sampled);
    sweep_hit hit;
    const bool swept = sweep_triangle(c, w, 1.0f, a, b, t, hit);
    if (sample_hit != swept) {
      ++misses;
      ADD_FAILURE() << "round " << round << ": sampler " << sample_hit << " at " << sampled << ", sweep " << swept
                    << " at " << hit.time;
      continue;
    }
    if (!swept) continue;
    ++compared;
    // 0.01 mm in the unit space of the 900 mm axis.
    EXPECT_NEAR(double(hit.time) * w_length, sampled * w_length, 0.01 / 900 + 2e-6 * w_length)
        << "round " << round;
    const d3 centre = of(c) + of(w) * hit.time;
    const d3 to_point = centre - of(hit.point);
    EXPECT_NEAR(std::sqrt(dot(to_point, to_point)), 1.0, 1e-4) << "round " << round;
    EXPECT_NEAR(dot(of(hit.normal), to_point), 1.0, 1e-4) << "the normal points from the point to the centre";
    if (misses > 5) break;
  }
  EXPECT_GT(compared, 1000);
}

TEST(EllipsoidSweep, SpherePairs) {
  const struct {
    vec3 centre, motion, other;
    bool hit;
    float time;
  } rows[] = {
      {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}, true, 0.3f},
      {{0, 0, 0}, {-10, 0, 0}, {5, 0, 0}, false, 0},  // moving away
      {{0, 0, 0}, {10, 0, 0}, {5, 2.5f, 0}, false, 0},  // passing by
      {{0, 0, 0}, {10, 0, 0}, {0.05f, 0, 0}, false, 0},  // the same place
      {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, false, 0},  // not reached in time
      {{0, 0, 0}, {10, 0, 0}, {1.5f, 0, 0}, true, 0},  // already overlapping
  };
  for (const auto& row : rows) {
    sweep_hit hit;
    ASSERT_EQ(sweep_sphere_pair(row.centre, row.motion, 1.0f, row.other, hit), row.hit) << row.other.x;
    if (!row.hit) continue;
    EXPECT_NEAR(hit.time, row.time, 1e-6f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-6f);
  }
}

TEST(EllipsoidSweep, TouchingAndInFront) {
  const vec3 a{-5, -5, 0.5f}, b{5, -5, 0.5f}, c{0, 5, 0.5f};  // plane z = 0.5, normal +z
  const struct {
    float shift;  // the triangle moved along z
    bool touches, in_front;
  } rows[] = {{0, true, true}, {2, false, true}, {-0.5f - 0.9f, true, true}, {-0.5f - 1.5f, false, false}};
  for (const auto& row : rows) {
    bool touches = false, in_front = false;
    touch_triangle({a.x, a.y, a.z + row.shift}, {b.x, b.y, b.z + row.shift}, {c.x, c.y, c.z + row.shift},
                   touches, in_front);
    EXPECT_EQ(touches, row.touches) << row.shift;
    EXPECT_EQ(in_front, row.in_front) << row.shift;
  }
}

}  // namespace
}  // namespace tavrin
