// script/compiler/single_precision.h: a double rounded to a 32-bit float
// without leaving what C++ defines (a value beyond the float range is not
// cast; it is reported as not finite).
#pragma once
#include <cfloat>
#include <cmath>

namespace tavrin::script {

// False when the value rounds to infinity (or is not finite); `result` is
// then infinity with the value's sign.
inline bool to_single(double value, float& result) {
  constexpr double rounds_to_infinity = 0x1.ffffffp+127;  // FLT_MAX + half a unit
  if (!std::isfinite(value) || std::fabs(value) >= rounds_to_infinity) {
    result = std::signbit(value) ? -INFINITY : INFINITY;
    return false;
  }
  if (std::fabs(value) > FLT_MAX) {
    result = std::signbit(value) ? -FLT_MAX : FLT_MAX;
    return true;
  }
  result = static_cast<float>(value);
  return true;
}

}  // namespace tavrin::script
