// script/machine/arithmetic.h: the results of the int and float operations,
// shared by the checked handlers and the interpreter loop's fast paths so
// that both compute the same bits.
#pragma once
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "script/compiler/pcode_format.h"

namespace tavrin::script {

// What an instruction handler returns when the run goes on.
constexpr int32_t keep_going = -1;

enum class int_op { add, sub, mul, div, mod, bitand_, bitor_, bitxor_, asl, asr };

// The int operation, or E_DIVISION_BY_ZERO for a division by zero.
inline int32_t int_result(int_op op, uint32_t a, uint32_t b, uint32_t& out) {
  const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  switch (op) {
    case int_op::add: out = a + b; break;
    case int_op::sub: out = a - b; break;
    case int_op::mul: out = a * b; break;
    case int_op::div:
      if (y == 0) return E_DIVISION_BY_ZERO;
      out = (x == INT32_MIN && y == -1) ? a : static_cast<uint32_t>(x / y);
      break;
    case int_op::mod:
      if (y == 0) return E_DIVISION_BY_ZERO;
      out = (x == INT32_MIN && y == -1) ? 0 : static_cast<uint32_t>(x % y);
      break;
    case int_op::bitand_: out = a & b; break;
    case int_op::bitor_: out = a | b; break;
    case int_op::bitxor_: out = a ^ b; break;
    case int_op::asl: out = a << (b & 31); break;
    case int_op::asr: out = static_cast<uint32_t>(x >> (b & 31)); break;
  }
  return keep_going;
}

enum class float_op { add, sub, mul, div };

// The NaN operand that an operation passes on: the first NaN of the two,
// made quiet, as the processor does when the operands come in this order.
// Chosen here, so that it does not hang on the order a compiler gives the
// operands of an addition or a multiplication.
inline bool passes_nan(float a, float b, float& out) {
  if (!std::isnan(a) && !std::isnan(b)) return false;
  uint32_t bits;
  const float nan = std::isnan(a) ? a : b;
  std::memcpy(&bits, &nan, 4);
  bits |= 0x00400000u;
  std::memcpy(&out, &bits, 4);
  return true;
}

// A division by zero gives NaN for 0/0 and NaN/0, else an infinity signed
// by the operands.
inline float float_result(float_op op, float a, float b) {
  float nan = 0.0f;
  switch (op) {
    case float_op::add: return passes_nan(a, b, nan) ? nan : a + b;
    case float_op::sub: return passes_nan(a, b, nan) ? nan : a - b;
    case float_op::mul: return passes_nan(a, b, nan) ? nan : a * b;
    case float_op::div: break;
  }
  if (b == 0.0f) {
    if (std::isnan(a) || a == 0.0f) return std::nanf("");
    return std::signbit(a) != std::signbit(b) ? -HUGE_VALF : HUGE_VALF;
  }
  return passes_nan(a, b, nan) ? nan : a / b;
}

// The comparison bit of an order (-1, 0, 1).
inline uint32_t relation_bit(int order) { return order < 0 ? compare_less : order == 0 ? compare_equal : compare_greater; }

// The comparison bit of two int or float cells (a NaN compares as equal).
inline uint32_t compare_cells(uint32_t mask, uint32_t a, uint32_t b) {
  if (mask & compare_float) {
    float x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x < y ? compare_less : x > y ? compare_greater : compare_equal;
  }
  const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  return relation_bit(x < y ? -1 : x > y ? 1 : 0);
}

}  // namespace tavrin::script
