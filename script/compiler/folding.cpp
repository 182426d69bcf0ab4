/*
 * Evaluates operators whose operands are already constants and hands back a constant. fold_binary
 * chooses the work by operator first and then by the kind of the left operand; the kind of the
 * right one is not looked at, so both must already be of the same kind. Binary folds build a new
 * node, while fold_prefix changes its operand. The checked_ functions signal failure by their
 * return value, which fold_int turns into an error at the given position while still returning a
 * constant.
 */
#include "script/compiler/folding.h"

#include <limits>
#include <string>

#include "foundation/program_error.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/expressions.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();

// The overflow builtins store the wrapped value even when they fail, so it is replaced by 0 here.
bool refuse(int64_t& result) {
  result = 0;
  return false;
}

// Gives one relation bit, to be tested against the mask of an operator. For 3 <= 5 the order is
// -1, the bit is rel_less, and the mask rel_less | rel_equal contains it, so the comparison is
// true.
int outcome_of(int order) { return order < 0 ? rel_less : order == 0 ? rel_equal : rel_greater; }

template <class T>
int order_of(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The result 0 also means that the token is no comparison; fold_binary relies on this.
int32_t relation_of(token_kind op) {
  switch (op) {
    case tk_less: return rel_less;
    case tk_equal: return rel_equal;
    case tk_less_equal: return rel_less | rel_equal;
    case tk_greater: return rel_greater;
    case tk_not_equal: return rel_less | rel_greater;
    case tk_greater_equal: return rel_greater | rel_equal;
    default: return 0;
  }
}

expression* fold_comparison(compile_context& cx, token_kind op, expression* left, expression* right,
                            const source_position& position) {
  int order = 0;
  if (left->kind == ek_pool) {
    order = compare_texts(constant_string(left->constant), constant_string(right->constant));
  } else if (left->kind == ek_float) {
    // Unordered floats (never produced by literals) compare as equal.
    order = order_of(left->float_value, right->float_value);
  } else {
    // Bools land here as well, since they keep their value in int_value.
    order = order_of(left->int_value, right->int_value);
  }
  return bool_constant(cx, (outcome_of(order) & relation_of(op)) != 0, position);
}

expression* fold_concatenation(compile_context& cx, expression* left, expression* right,
                               const source_position& position) {
  std::u16string text = constant_string(left->constant) + constant_string(right->constant);
  if (text.size() > string_literal_max_units) {
    // After the error folding goes on with an empty string.
    semantic_error(cx, "string exceed max length", position);
    text.clear();
  }
  pool_constant* c = make_string_constant(cx, text, 2, position);
  if (!c) return error_expression(cx);
  return pool_expression(cx, c, cx.predeclared.basic[nk_string], position);
}

expression* fold_int(compile_context& cx, token_kind op, int64_t a, int64_t b, const source_position& position) {
  // Stays 0 when a checked operation fails, so a division by 0 is reported as "overflow" and
  // yields the constant 0.
  int64_t result = 0;
  bool ok = true;
  switch (op) {
    case tk_plus: ok = checked_add(a, b, result); break;
    case tk_minus: ok = checked_subtract(a, b, result); break;
    case tk_star: ok = checked_multiply(a, b, result); break;
    case tk_slash: ok = checked_divide(a, b, result); break;
    case tk_percent: ok = checked_remainder(a, b, result); break;
    case tk_and: result = a & b; break;
    case tk_or: result = a | b; break;
    case tk_xor: result = a ^ b; break;
    case tk_shift_left: result = static_cast<int64_t>(static_cast<uint64_t>(a) << b); break;
    case tk_shift_right: result = a >> b; break;
    default: program_error("fold_int: operator");
  }
  if (!ok) semantic_error(cx, "overflow", position);
  return int_constant(cx, result, position);
}

expression* fold_float(compile_context& cx, token_kind op, double a, double b, const source_position& position) {
  switch (op) {
    case tk_plus: return float_constant(cx, a + b, position);
    case tk_minus: return float_constant(cx, a - b, position);
    case tk_star: return float_constant(cx, a * b, position);
    case tk_slash: return float_constant(cx, a / b, position);
    default: program_error("fold_float: operator");
  }
}

// Both operands are already values, so there is no short circuit to keep, and && and & fold alike.
expression* fold_bool(compile_context& cx, token_kind op, bool a, bool b, const source_position& position) {
  switch (op) {
    case tk_and_and: case tk_and: return bool_constant(cx, a && b, position);
    case tk_or_or: case tk_or: return bool_constant(cx, a || b, position);
    case tk_xor: return bool_constant(cx, a != b, position);
    default: program_error("fold_bool: operator");
  }
}

}  // namespace

bool checked_add(int64_t a, int64_t b, int64_t& result) {
  return __builtin_add_overflow(a, b, &result) ? refuse(result) : true;
}
bool checked_subtract(int64_t a, int64_t b, int64_t& result) {
  return __builtin_sub_overflow(a, b, &result) ? refuse(result) : true;
}
bool checked_multiply(int64_t a, int64_t b, int64_t& result) {
  return __builtin_mul_overflow(a, b, &result) ? refuse(result) : true;
}
bool checked_divide(int64_t a, int64_t b, int64_t& result) {
  // The quotient of INT64_MIN and -1 would be 2^63, one more than int64_t can hold.
  if (b == 0 || (a == int64_min && b == -1)) return refuse(result);
  result = a / b;
  return true;
}
// Unlike the division, INT64_MIN with -1 succeeds here: the remainder is 0 and fits.
bool checked_remainder(int64_t a, int64_t b, int64_t& result) {
  if (b == 0) return refuse(result);
  result = b == -1 ? 0 : a % b;  // INT64_MIN % -1 would trap
  return true;
}

// The first unit that differs decides, and the lengths count only when the common part is equal:
// "b" is greater than "abc", "ab" is less than "abc".
int compare_texts(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; i++) {
    if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

expression* fold_binary(compile_context& cx, token_kind op, expression* left, expression* right,
                        const source_position& position) {
  // Comparisons go first because fold_int, fold_float and fold_bool have no case for them.
  if (relation_of(op) != 0) return fold_comparison(cx, op, left, right, position);
  switch (left->kind) {
    // The operator is not passed on: pool constants that are not compared are concatenated.
    case ek_pool: return fold_concatenation(cx, left, right, position);
    case ek_float: return fold_float(cx, op, left->float_value, right->float_value, position);
    case ek_bool: return fold_bool(cx, op, left->int_value != 0, right->int_value != 0, position);
    case ek_int:
      if (op == tk_and_and || op == tk_or_or) program_error("fold_binary: logical operator on ints");
      return fold_int(cx, op, left->int_value, right->int_value, position);
    default:
      program_error("fold_binary: not a constant");
  }
}

void fold_prefix(compile_context& cx, token_kind op, expression* operand, const source_position& position) {
  switch (op) {
    case tk_minus:
      if (operand->kind == ek_float) {
        operand->float_value = -operand->float_value;
      } else if (operand->int_value == int64_min) {
        // The negative of INT64_MIN does not fit; the operand keeps its value after the error.
        semantic_error(cx, "integer constant out of range", position);
      } else {
        operand->int_value = -operand->int_value;
      }
      return;
    // Relies on a bool holding exactly 0 or 1.
    case tk_not: operand->int_value = 1 - operand->int_value; return;
    case tk_tilde: operand->int_value = ~operand->int_value; return;
    default: return;  // unary + leaves the constant unchanged
  }
}

}  // namespace tavrin::script
