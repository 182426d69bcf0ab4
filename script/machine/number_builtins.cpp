// The machine's number built-ins: absolute values, minimum and maximum of
// up to eight values, random numbers from the system's random source, and
// the functions in degrees, square root and rounding, computed in double
// and rounded to single precision.
#include <climits>
#include <cmath>
#include <numbers>

#include "platform/system_info.h"
#include "script/machine/builtin_calls.h"

namespace tavrin::script {

namespace {

// The cast keeps the low 32 bits, so a signed and an unsigned result with the same bits push the
// same cell: -1 is pushed as 0xFFFFFFFF.
runtime_error_code give_int(machine& m, int64_t v) {
  push_value(m, static_cast<uint32_t>(v));
  return SUCCESS;
}
// The double is rounded to single precision here and nowhere earlier, so a function that computes
// in double loses precision in this one step.
runtime_error_code give_float(machine& m, double v) {
  push_value(m, float_bits(static_cast<float>(v)));
  return SUCCESS;
}

uint32_t random_u32() {
  uint8_t bytes[4] = {};
  random_bytes(bytes, sizeof bytes);
  return get_u32le(bytes);
}

// The negation is done unsigned, so the smallest integer, 0x80000000, wraps to itself and stays
// negative instead of overflowing.
runtime_error_code abs_int(machine& m, const builtin_args& a) {
  const uint32_t v = a.values[0];
  return give_int(m, static_cast<int32_t>(v) < 0 ? 0u - v : v);
}

template <bool smallest>
runtime_error_code min_max(machine& m, const builtin_args& a) {
  // The start value loses or ties against every argument. It is also the result when there are no
  // arguments.
  int32_t candidate = smallest ? INT32_MAX : INT32_MIN;
  for (uint32_t k = a.value_count; k-- > 0;) {
    const int32_t v = int_arg(a, static_cast<int>(k));
    if (smallest ? v < candidate : v > candidate) candidate = v;
  }
  return give_int(m, candidate);
}

runtime_error_code rnd(machine& m, const builtin_args& a) {
  const int32_t low = int_arg(a, 0), high = int_arg(a, 1);
  if (low > high) return E_BAD_ARGUMENT;
  // Unsigned arithmetic keeps the span exact for bounds of either sign: 1 to 6 gives 6, -3 to 3
  // gives 7.
  const uint32_t range = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1;  // 0: the whole range
  const uint32_t r = random_u32();
  // The addition wraps back into the signed range: low -3 with a remainder of 4 gives 1. A range
  // of 0 must skip the modulo, which would divide by zero.
  return give_int(m, static_cast<int32_t>(static_cast<uint32_t>(low) + (range ? r % range : r)));
}

runtime_error_code frnd(machine& m, const builtin_args&) {
  // Single precision holds 24 bits exactly, so the largest result, 16777215 / 16777216, is not
  // rounded up to 1.
  return give_float(m, static_cast<double>(random_u32() & 0xFFFFFF) / 16777216.0);
}

runtime_error_code fabs_float(machine& m, const builtin_args& a) {
  // Clearing the sign bit of the raw cell needs no float arithmetic, so -0 becomes 0 and a NaN
  // stays a NaN.
  push_value(m, a.values[0] & 0x7FFFFFFFu);
  return SUCCESS;
}

double radians(float degrees) { return static_cast<double>(degrees) * std::numbers::pi * (1.0 / 180.0); }

runtime_error_code sine(machine& m, const builtin_args& a) { return give_float(m, std::sin(radians(float_arg(a, 0)))); }
runtime_error_code cosine(machine& m, const builtin_args& a) { return give_float(m, std::cos(radians(float_arg(a, 0)))); }

runtime_error_code square_root(machine& m, const builtin_args& a) {
  const float v = float_arg(a, 0);
  // -0 and NaN both fail this comparison and go on to the square root, which gives them back.
  if (v < 0.0f) return E_BAD_ARGUMENT;
  return give_float(m, std::sqrt(static_cast<double>(v)));
}

runtime_error_code truncate_down(machine& m, const builtin_args& a) {
  // Goes towards minus infinity, so -1.5 gives -2.
  return give_float(m, std::floor(static_cast<double>(float_arg(a, 0))));
}
runtime_error_code round_even(machine& m, const builtin_args& a) {
  // Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return give_float(m, std::nearbyint(static_cast<double>(float_arg(a, 0))));
}

template <bool smallest>
runtime_error_code fmin_fmax(machine& m, const builtin_args& a) {
  // Needs at least one argument, because the start value is the last one.
  float candidate = float_arg(a, static_cast<int>(a.value_count) - 1);
  for (uint32_t k = a.value_count; k-- > 0;) {
    const float v = float_arg(a, static_cast<int>(k));
    // The two forms treat NaN differently. The minimum passes over a NaN unless it is the last
    // argument, which then stays. The maximum takes a NaN and drops it again for the next value,
    // so only a NaN in the first argument is returned.
    if (smallest ? candidate > v : !(candidate >= v)) candidate = v;
  }
  push_value(m, float_bits(candidate));
  return SUCCESS;
}

runtime_error_code arc_tangent(machine& m, const builtin_args& a) {
  const double y = float_arg(a, 0), x = float_arg(a, 1);
  return give_float(m, std::atan2(y, x) * (180.0 / std::numbers::pi));
}

}  // namespace

void add_number_builtins(builtin_table& table) {
  auto set = [&table](uint8_t opcode, builtin_body body) { table.bodies[opcode - first_builtin_opcode] = body; };
  set(P_ABS, abs_int);
  set(P_MIN, min_max<true>);
  set(P_MAX, min_max<false>);
  set(P_RND, rnd);
  set(P_FRND, frnd);
  set(P_FABS, fabs_float);
  set(P_SIN, sine);
  set(P_COS, cosine);
  set(P_SQRT, square_root);
  set(P_TRUNC, truncate_down);
  set(P_ROUND, round_even);
  set(P_FMIN, fmin_fmax<true>);
  set(P_FMAX, fmin_fmax<false>);
  set(P_ATAN2, arc_tangent);
}

}  // namespace tavrin::script
