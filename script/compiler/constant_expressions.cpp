#include "script/compiler/constant_expressions.h"

#include <cmath>
#include <limits>

#include "script/compiler/compile_errors.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

expression* new_expression(compile_context& cx, expression_kind kind, node* type, const source_position& position) {
  // The arena is a deque, so this pointer stays valid as more expressions are added.
  expression& e = cx.expression_arena.emplace_back();
  e.kind = kind;
  e.type = type;
  e.position = position;
  return &e;
}

// The error expression: an int constant 0.
expression* error_expression(compile_context& cx, const source_position& position) {
  return new_expression(cx, ek_int, cx.predeclared.basic[nk_int], position);
}

// A named constant is copied because parse_value changes the sign and position in place: with N =
// 5, -N must give -5 and leave N at 5.
expression* copy_of(compile_context& cx, const expression* value, const source_position& position) {
  expression* e = &cx.expression_arena.emplace_back(*value);
  e->position = position;
  return e;
}

expression* variable_use(compile_context& cx, node* n, const source_position& position) {
  // Indexed by the distance from nk_global, so global, local and parameter must stay consecutive
  // in node_kind, in this order. parse_name admits only these three.
  static constexpr expression_kind kinds[] = {ek_global, ek_local, ek_parameter};
  expression* e = new_expression(cx, kinds[n->kind - nk_global], n->type, position);
  e->is_value = 0;
  e->access = access_write;
  e->variable = n;
  return e;
}

expression* parse_name(compile_context& cx) {
  // Position and name are taken before next_token replaces the current token.
  const source_position position = cx.current_token.position;
  node* n = lookup_identifier(cx, token_name(cx.current_token), position);
  next_token(cx);
  if (!n) return error_expression(cx, position);
  // A constant without an initial value falls through to the error below.
  if (n->kind == nk_constant && n->initial_value) return copy_of(cx, n->initial_value, position);
  if (n->kind == nk_global || n->kind == nk_local || n->kind == nk_parameter) {
    return variable_use(cx, n, position);
  }
  semantic_error(cx, "expression expected", position);
  return error_expression(cx, position);
}

expression* parse_literal(compile_context& cx) {
  // This is a reference to the current token, so its fields must be read before next_token at the
  // end.
  const token& t = cx.current_token;
  const predeclared_names& names = cx.predeclared;
  expression* e = nullptr;
  switch (t.kind) {
    case kw_true:
    case kw_false:
      e = new_expression(cx, ek_bool, names.basic[nk_bool], t.position);
      e->int_value = t.kind == kw_true;
      break;
    case tk_int_literal:
      e = new_expression(cx, ek_int, names.basic[nk_int], t.position);
      e->int_value = t.int_value;
      break;
    case tk_float_literal:
      e = new_expression(cx, ek_float, names.basic[nk_float], t.position);
      e->float_value = t.float_value;
      break;
    case tk_string_literal:
      e = new_expression(cx, ek_pool, names.basic[nk_string], t.position);
      e->text.assign(t.text, t.length);
      break;
    case tk_identifier:
      // parse_name advances past the identifier itself; leaving the switch would skip a second
      // token.
      return parse_name(cx);
    default:
      // The unexpected token is not consumed.
      syntax_error(cx, "expression expected", t.position);
      return error_expression(cx, t.position);
  }
  next_token(cx);
  return e;
}

void negate(compile_context& cx, expression* e, const source_position& operand) {
  if (e->kind == ek_int) {
    // The smallest 64-bit integer has no positive counterpart, and negating it would be undefined
    // behaviour.
    if (e->int_value == std::numeric_limits<int64_t>::min()) {
      semantic_error(cx, "integer constant out of range", operand);
      return;
    }
    e->int_value = -e->int_value;
  } else if (e->kind == ek_float) {
    e->float_value = -e->float_value;
  }
}

bool is_number_type(node* type) {
  const node_kind kind = resolve_type(type)->kind;
  return kind == nk_int || kind == nk_float;
}

}  // namespace

expression* parse_value(compile_context& cx) {
  const source_position start = cx.current_token.position;
  // Signs apply from the innermost out; only their parity matters, so a
  // long run of them costs no depth.
  uint64_t negations = 0;
  // Kept apart from the count because a plus, or an even number of minuses, still demands a
  // number: - - true is an error.
  bool signed_value = false;
  while (cx.compile_ok && (cx.current_token.kind == tk_minus || cx.current_token.kind == tk_plus)) {
    if (cx.current_token.kind == tk_minus) negations++;
    signed_value = true;
    next_token(cx);
  }
  const source_position operand = cx.current_token.position;
  expression* e = parse_literal(cx);
  if (signed_value && !is_number_type(e->type)) {
    semantic_error(cx, "expression must have type int or float", operand);
  }
  // Three minuses before 5 give -5, two give 5.
  if (negations % 2 == 1) negate(cx, e, operand);
  // Errors above point at the operand, but the expression itself begins at its first sign.
  e->position = start;
  return e;
}

void check_constant_range(compile_context& cx, const source_position& position, const expression* e) {
  // Runs after the signs are applied, so -2147483648 passes while 2147483648 overflows.
  if (e->kind == ek_int && (e->int_value < INT32_MIN || e->int_value > INT32_MAX)) {
    semantic_error(cx, "overflow", position);
  } else if (e->kind == ek_float && !std::isfinite(static_cast<float>(e->float_value))) {
    semantic_error(cx, "overflow", position);
  }
}

int32_t parse_int_constant(compile_context& cx) {
  const source_position position = cx.current_token.position;
  expression* e = parse_value(cx);
  // Comes before the type test, and only the first error is kept, so 1e39 reports an overflow and
  // not a wrong type.
  check_constant_range(cx, position, e);
  if (!is_constant(e)) {
    semantic_error(cx, "a constant expression is expected here", position);
    return 0;
  }
  if (resolve_type(e->type)->kind != nk_int) {
    semantic_error(cx, "an expression of type int is expected here", position);
    return 0;
  }
  // Keeps the low 32 bits, which is exact for values in range: -1 stays -1. After an overflow
  // error the value is merely cut.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(e->int_value)));
}

// The caller must have checked that the current token is the opening parenthesis; it is skipped
// without a test.
int32_t parse_parenthesised_int_constant(compile_context& cx) {
  next_token(cx);  // (
  const int32_t value = parse_int_constant(cx);
  if (cx.current_token.kind == tk_rparen) {
    next_token(cx);
  } else {
    syntax_error(cx, "')' expected", cx.current_token.position);
  }
  return value;
}

}  // namespace tavrin::script
