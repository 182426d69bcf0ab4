// Scalar helpers of math3d.h: the reduced sine and cosine.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

constexpr double pi = std::numbers::pi;

// Beyond this many radians the angle is reduced by whole turns in one step
// rather than turn by turn.
constexpr double stepwise_reduction_limit = 1024 * pi;

}  // namespace

float sin_reduced(double a) {
  if (!std::isfinite(a)) return std::nanf("");
  if (std::fabs(a) > stepwise_reduction_limit) a = std::remainder(a, 2 * pi);
  while (a > pi) a -= 2 * pi;
  while (a < -pi) a += 2 * pi;
  if (a > pi / 2) a = pi - a;
  else if (a < -pi / 2) a = -pi - a;
  return float(std::sin(a));
}

float cos_reduced(double a) { return sin_reduced(a + pi / 2); }

}  // namespace tavrin
