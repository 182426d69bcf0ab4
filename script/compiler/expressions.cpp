/*
 * Parses expressions by recursive descent into trees, checking operand types and folding constants
 * as each node is built. parse_expression handles the logical operators, and each level takes its
 * operands from the next tighter one, down to parse_primary, which comes back to parse_expression
 * for a parenthesis. The `expected` type is handed down for the sake of a brace aggregate in
 * parse_primary. Errors travel through cx.compile_ok and not through the result: a failed parser
 * still returns a node, so the flag is tested before operands are combined. cx.expression_depth
 * bounds the nesting during parsing, tree_depth the finished tree.
 */
#include "script/compiler/expressions.h"

#include <cmath>
#include <vector>

#include "script/compiler/compile_errors.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/folding.h"
#include "script/compiler/lexer.h"
#include "script/compiler/names.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/single_precision.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

node* basic(compile_context& cx, node_kind kind) { return cx.predeclared.basic[kind]; }

// These five share one precedence level, so a mix such as a && b || c has no order of its own;
// parse_expression refuses it unless parentheses split it.
bool is_logical(token_kind k) { return k == tk_and_and || k == tk_or_or || k == tk_and || k == tk_or || k == tk_xor; }

bool is_comparison(token_kind k) {
  return k == tk_equal || k == tk_not_equal || k == tk_less || k == tk_less_equal || k == tk_greater ||
         k == tk_greater_equal;
}

bool is_number(node_kind k) { return k == nk_int || k == nk_float; }

// An operation with its operands; the type given.
expression* operation(compile_context& cx, int32_t code, node* type, expression* left, expression* right,
                      const source_position& operator_position) {
  // The node takes the position of its left operand, so a + b is placed at `a`; parse_unary
  // replaces it for prefix operators.
  expression* e = new_expression(cx, ek_operation, type, left->position);
  // The result can be read but not written, which is what makes apply_prefix refuse ++ on an
  // operation, as in ++ ++x.
  e->access = access_read;
  e->operator_code = code;
  e->left = left;
  e->right = right;
  if (!accept_tree_depth(cx, e, operator_position)) return error_expression(cx);
  return e;
}

// Constants are held with more room than the run-time types have, so they are measured once one
// meets an operand that is not constant: x + 3000000000 overflows because the constant is above
// 2147483647. `b` may be null.
void check_ranges(compile_context& cx, const source_position& position, const expression* a, const expression* b) {
  check_constant_range(cx, position, a);
  if (b) check_constant_range(cx, position, b);
}

// One operand of level 1, counted in the expression depth.
expression* counted_operand(compile_context& cx, node* expected);

expression* parse_relation1(compile_context& cx, node* expected);
expression* parse_shift(compile_context& cx, node* expected);
expression* parse_sum(compile_context& cx, node* expected);
expression* parse_product(compile_context& cx, node* expected);
expression* parse_unary(compile_context& cx, node* expected);
expression* parse_primary(compile_context& cx, node* expected);

// Builds one logical node. && and || take bools only; the other three take two bools or two ints.
// Both kinds are equal once the checks have passed, so the left one alone chooses between the bool
// and int operation and gives the result type.
expression* combine_logical(compile_context& cx, token_kind op, expression* left, expression* right,
                            const source_position& at_operator) {
  const node_kind l = kind_of(left), r = kind_of(right);
  if (op == tk_and_and || op == tk_or_or) {
    if (l != nk_bool) semantic_error(cx, "left operand must have type bool", at_operator);
    if (r != nk_bool) semantic_error(cx, "right operand must have type bool", at_operator);
  } else {
    if (l != nk_bool && l != nk_int) semantic_error(cx, "left operand must have type bool or int", at_operator);
    if (r != nk_bool && r != nk_int) semantic_error(cx, "right operand must have type bool or int", at_operator);
    if (l != r) semantic_error(cx, "both operands must have same type", at_operator);
  }
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(left) && is_constant(right)) return fold_binary(cx, op, left, right, at_operator);
  check_ranges(cx, at_operator, left, right);
  int32_t code = 0;
  switch (op) {
    // The flow analysis looks for the codes of && and || and treats their right operand as one
    // that may not run, so they must stay distinct from the plain bool operations.
    case tk_and_and: code = op_and_then; break;
    case tk_or_or: code = op_or_else; break;
    case tk_and: code = l == nk_bool ? op_bool_and : op_int_and; break;
    case tk_or: code = l == nk_bool ? op_bool_or : op_int_or; break;
    default: code = l == nk_bool ? op_bool_xor : op_int_xor; break;
  }
  return operation(cx, code, left->type, left, right, at_operator);
}

// Raises the nesting depth just while the operand is parsed, so operands side by side do not add
// up: in a && b && c each one is parsed a single level deeper than the whole.
expression* counted_operand(compile_context& cx, node* expected) {
  cx.expression_depth++;
  expression* e = parse_relation1(cx, expected);
  cx.expression_depth--;
  return e;
}

// Reads at most one comparison. In a < b < c the second < stays the current token, and as it is
// not a logical operator either, parse_expression stops in front of it. The right operand is
// parsed without an expected type.
expression* parse_relation1(compile_context& cx, node* expected) {
  expression* left = parse_shift(cx, expected);
  if (!cx.compile_ok || !is_comparison(cx.current_token.kind)) return left;
  const token_kind op = cx.current_token.kind;
  const source_position at_operator = cx.current_token.position;
  next_token(cx);
  expression* right = parse_shift(cx, nullptr);
  if (!cx.compile_ok) return error_expression(cx);
  const node_kind l = kind_of(left), r = kind_of(right);
  // The left operand picks the rule: bool, int and float need the same kind on the right, while
  // the two string kinds may be mixed with each other.
  if (l == nk_bool || l == nk_int || l == nk_float) {
    if (r != l) semantic_error(cx, "both operands must have same type", at_operator);
  } else if (is_string_kind(l)) {
    if (!is_string_kind(r)) semantic_error(cx, "both operands must have same type", at_operator);
  } else if (op == tk_equal || op == tk_not_equal) {
    semantic_error(cx, "operands must have type bool, int, float or string", at_operator);
  } else {
    semantic_error(cx, "operands must have type int, float or string", at_operator);
  }
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(left) && is_constant(right)) return fold_binary(cx, op, left, right, at_operator);
  check_ranges(cx, at_operator, left, right);
  reserve_call_temporary(cx, left);
  reserve_call_temporary(cx, right);
  expression* e = operation(cx, is_string_kind(l) ? op_compare_strings : op_compare, basic(cx, nk_bool), left, right,
                            at_operator);
  // The relation is a set of accepted outcomes: <= is less or equal and != is less or greater, so
  // one compare operation serves all six operators. The default case is >=.
  switch (op) {
    case tk_less: e->relation = rel_less; break;
    case tk_equal: e->relation = rel_equal; break;
    case tk_less_equal: e->relation = rel_less | rel_equal; break;
    case tk_greater: e->relation = rel_greater; break;
    case tk_not_equal: e->relation = rel_less | rel_greater; break;
    default: e->relation = rel_greater | rel_equal; break;
  }
  return e;
}

// Reads at most one shift, as parse_relation1 does with comparisons: a << b << c needs
// parentheses.
expression* parse_shift(compile_context& cx, node* expected) {
  expression* left = parse_sum(cx, expected);
  if (!cx.compile_ok || (!at(cx, tk_shift_left) && !at(cx, tk_shift_right))) return left;
  const token_kind op = cx.current_token.kind;
  const source_position at_operator = cx.current_token.position;
  next_token(cx);
  expression* right = parse_sum(cx, expected);
  if (!cx.compile_ok) return error_expression(cx);
  if (kind_of(left) != nk_int || kind_of(right) != nk_int) {
    semantic_error(cx, "operands must have type int", at_operator);
  } else if (right->kind == ek_int && (right->int_value < 0 || right->int_value > 31)) {
    // Just a constant count can be tested here: 0 and 31 pass, 32 and -1 do not. A count known
    // only at run time goes through.
    semantic_error(cx, "right operand must be in range 0 .. 31", at_operator);
  }
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(left) && is_constant(right)) return fold_binary(cx, op, left, right, at_operator);
  // The right operand needs no such check: a constant count has already been held to 0 .. 31.
  check_constant_range(cx, at_operator, left);
  return operation(cx, op == tk_shift_left ? op_shift_left : op_shift_right, basic(cx, nk_int), left, right,
                   at_operator);
}

// A call of $concat on two strings.
expression* make_concat_call(compile_context& cx, expression* left, expression* right,
                             const source_position& at_operator) {
  // Slot 0 must hold the $concat routine, and it needs two formal parameters, because the second
  // argument takes its formal from first->next. The flow analysis reads the mode of these formals.
  node* concat = cx.predeclared.builtin_slots[0];
  reserve_call_temporary(cx, left);
  reserve_call_temporary(cx, right);
  expression* call = new_expression(cx, ek_call, concat->result_type, left->position);
  call->access = access_read;
  call->routine = concat;
  node* first = concat->parameters->first_node;
  call->arguments.push_back({left, left->position, first});
  call->arguments.push_back({right, right->position, first->next});
  // The call is a level of the tree like any operation, so a long chain s + t + u of strings meets
  // the same depth limit as one of numbers.
  if (!accept_tree_depth(cx, call, at_operator)) return error_expression(cx);
  return call;
}

// Checks the operands and builds the node for + or -. The left kind decides what the right may be:
// + takes numbers of one kind or any two string kinds, - takes numbers alone.
expression* add_or_subtract(compile_context& cx, token_kind op, expression* left, expression* right,
                            const source_position& at_operator) {
  const node_kind l = kind_of(left), r = kind_of(right);
  if (op == tk_plus) {
    if (is_number(l)) {
      if (r != l) semantic_error(cx, "both operands must have same type", at_operator);
    } else if (is_string_kind(l)) {
      if (!is_string_kind(r)) semantic_error(cx, "both operands must have same type", at_operator);
    } else {
      semantic_error(cx, "operands must have type int, float or string", at_operator);
    }
  } else if (!is_number(l)) {
    semantic_error(cx, "left operand must have type int or float", at_operator);
  } else if (r != l) {
    semantic_error(cx, "both operands must have same type", at_operator);
  }
  if (!cx.compile_ok) return error_expression(cx);
  // Folding comes first, so two constant strings never become a $concat call; a constant and a
  // variable string do.
  if (is_constant(left) && is_constant(right)) return fold_binary(cx, op, left, right, at_operator);
  if (is_string_kind(l)) return make_concat_call(cx, left, right, at_operator);
  check_ranges(cx, at_operator, left, right);
  const int32_t code = l == nk_int ? (op == tk_plus ? op_int_add : op_int_subtract)
                                   : (op == tk_plus ? op_float_add : op_float_subtract);
  return operation(cx, code, left->type, left, right, at_operator);
}

// The loop makes the operators left-associative: a - b + c becomes (a - b) + c. A long chain costs
// no nesting depth, but each operator that is not folded adds a level to the tree.
expression* parse_sum(compile_context& cx, node* expected) {
  expression* left = parse_product(cx, expected);
  while (cx.compile_ok && (at(cx, tk_plus) || at(cx, tk_minus))) {
    const token_kind op = cx.current_token.kind;
    const source_position at_operator = cx.current_token.position;
    next_token(cx);
    expression* right = parse_product(cx, expected);
    if (!cx.compile_ok) return error_expression(cx);
    // Folding sees just the part built so far: 1 + 2 + x becomes 3 + x, while x + 1 + 2 stays (x +
    // 1) + 2.
    left = add_or_subtract(cx, op, left, right, at_operator);
  }
  return left;
}

// Checks and builds *, / and %. The remainder is for ints only; the other two need int or float on
// both sides, without mixing.
expression* multiply(compile_context& cx, token_kind op, expression* left, expression* right,
                     const source_position& at_operator) {
  const node_kind l = kind_of(left), r = kind_of(right);
  if (op == tk_percent) {
    if (l != nk_int) semantic_error(cx, "left operand must have type int", at_operator);
    if (r != nk_int) semantic_error(cx, "right operand must have type int", at_operator);
  } else {
    if (!is_number(l)) semantic_error(cx, "left operand must have type int or float", at_operator);
    if (!is_number(r)) semantic_error(cx, "right operand must have type int or float", at_operator);
    if (l != r) semantic_error(cx, "both operands must have same type", at_operator);
  }
  // Catches a divisor that is a constant zero, and has to come before folding, which would
  // otherwise be handed the division: 7 / 0 and x % 0 are refused, x * 0 is not. A divisor known
  // only at run time is not tested here.
  if (op != tk_star && ((right->kind == ek_int && right->int_value == 0) ||
                        (op == tk_slash && right->kind == ek_float && right->float_value == 0))) {
    semantic_error(cx, "division by zero", at_operator);
  }
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(left) && is_constant(right)) return fold_binary(cx, op, left, right, at_operator);
  check_ranges(cx, at_operator, left, right);
  // The remainder has a single form and serves as the default; * and / replace it according to the
  // operand kind.
  int32_t code = op_int_remainder;
  if (op == tk_star) code = l == nk_int ? op_int_multiply : op_float_multiply;
  if (op == tk_slash) code = l == nk_int ? op_int_divide : op_float_divide;
  return operation(cx, code, left->type, left, right, at_operator);
}

// Left-associative in the same way as parse_sum: a / b * c becomes (a / b) * c.
expression* parse_product(compile_context& cx, node* expected) {
  expression* left = parse_unary(cx, expected);
  while (cx.compile_ok && (at(cx, tk_star) || at(cx, tk_slash) || at(cx, tk_percent))) {
    const token_kind op = cx.current_token.kind;
    const source_position at_operator = cx.current_token.position;
    next_token(cx);
    expression* right = parse_unary(cx, expected);
    if (!cx.compile_ok) return error_expression(cx);
    left = multiply(cx, op, left, right, at_operator);
  }
  return left;
}

bool is_prefix_operator(token_kind k) {
  return k == tk_plus || k == tk_minus || k == tk_not || k == tk_tilde || k == tk_increment || k == tk_decrement;
}

// One prefix operator applied to its parsed operand.
expression* apply_prefix(compile_context& cx, token_kind op, expression* operand) {
  // With stacked prefixes this is the position of the next inner operator, since parse_unary moves
  // the node there after each step.
  const source_position at_operand = operand->position;
  const node_kind k = kind_of(operand);
  // ++ and -- change their operand, so they need an int object that can be written; a constant or
  // the result of another operation will not do.
  if (op == tk_increment || op == tk_decrement) {
    if (k != nk_int) {
      semantic_error(cx, "object must have type int", at_operand);
    } else if (operand->is_value || operand->access != access_write) {
      semantic_error(cx, "a read/write object is expected here", at_operand);
    }
    if (!cx.compile_ok) return error_expression(cx);
    return operation(cx, op == tk_increment ? op_prefix_increment : op_prefix_decrement, basic(cx, nk_int), operand,
                     nullptr, at_operand);
  }
  if ((op == tk_plus || op == tk_minus) && !is_number(k)) {
    semantic_error(cx, "expression must have type int or float", at_operand);
  } else if (op == tk_not && k != nk_bool) {
    semantic_error(cx, "expression must have type bool", at_operand);
  } else if (op == tk_tilde && k != nk_int) {
    semantic_error(cx, "expression must have type int", at_operand);
  }
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(operand)) {
    // fold_prefix works on the operand node in place, so that same node is returned. This comes
    // ahead of the range check below: the literal 2147483648 behind a minus is not refused here
    // before its sign is applied.
    fold_prefix(cx, op, operand, at_operand);
    return operand;
  }
  check_constant_range(cx, at_operand, operand);
  int32_t code = op_not;
  if (op == tk_plus) code = k == nk_int ? op_int_plus : op_float_plus;
  if (op == tk_minus) code = k == nk_int ? op_int_negate : op_float_negate;
  if (op == tk_tilde) code = op_complement;
  expression* e = operation(cx, code, operand->type, operand, nullptr, at_operand);
  e->position = operand->position;
  return e;
}

// Prefix operators are read in a loop and applied from the innermost out:
// a long run of them costs no stack. Each counts as one nested operand.
expression* parse_unary(compile_context& cx, node* expected) {
  if (!is_prefix_operator(cx.current_token.kind)) return parse_primary(cx, expected);
  std::vector<std::pair<token_kind, source_position>> operators;
  const int32_t depth_before = cx.expression_depth;
  while (cx.compile_ok && is_prefix_operator(cx.current_token.kind)) {
    // Tested before the count goes up, so a run of prefixes never takes the depth past
    // max_expression_depth. Leaving the loop this way has already reported the error, so no
    // operand is parsed.
    if (cx.expression_depth >= max_expression_depth) {
      syntax_error(cx, "expression is too complex", cx.current_token.position);
      break;
    }
    operators.emplace_back(cx.current_token.kind, cx.current_token.position);
    cx.expression_depth++;
    next_token(cx);
  }
  // An operand behind a prefix gets no expected type, since the prefix operators apply to numbers
  // and bools and not to aggregates.
  expression* e = cx.compile_ok ? parse_primary(cx, nullptr) : error_expression(cx);
  // The operators stop counting once their operand is parsed. The saved depth is put back after an
  // error too, so the caller's count stays right.
  cx.expression_depth = depth_before;
  // Runs backwards because the last operator read stands next to the operand: in -~x the ~ is
  // applied first and the - to its result.
  for (size_t i = operators.size(); i-- > 0 && cx.compile_ok;) {
    e = apply_prefix(cx, operators[i].first, e);
    e->position = operators[i].second;
  }
  return cx.compile_ok ? e : error_expression(cx);
}

expression* parse_primary(compile_context& cx, node* expected) {
  // A reference to the current token and not a copy: what is needed from it has to be read before
  // next_token moves on. The position is copied for the same reason.
  const token& t = cx.current_token;
  const source_position position = t.position;
  switch (t.kind) {
    case tk_int_literal: {
      expression* e = int_constant(cx, t.int_value, position);
      next_token(cx);
      return e;
    }
    case tk_float_literal: {
      expression* e = float_constant(cx, t.float_value, position);
      next_token(cx);
      return e;
    }
    case tk_string_literal: {
      // Made while the token text is still current. A null result means failure, which is acted on
      // after the token has been consumed.
      pool_constant* c = make_string_constant(cx, std::u16string_view(t.text, t.length), 16, position);
      next_token(cx);
      if (!c) return error_expression(cx);
      return pool_expression(cx, c, basic(cx, nk_string), position);
    }
    case kw_true:
    case kw_false: {
      expression* e = bool_constant(cx, t.kind == kw_true, position);
      next_token(cx);
      return e;
    }
    case tk_lparen: {
      next_token(cx);
      // The nested call starts an operator chain of its own, which is why (a && b) || c is
      // accepted, and it applies the nesting limit again.
      expression* e = parse_expression(cx, expected);
      if (at(cx, tk_rparen)) {
        next_token(cx);
      } else {
        syntax_error(cx, "')' expected", cx.current_token.position);
      }
      // The whole is placed at its opening parenthesis. `e` is used without a null test, so
      // parse_expression has to return a node even after an error.
      e->position = position;
      return e;
    }
    case tk_lbrace:
      return parse_aggregate(cx, expected);
    case tk_identifier:
      return parse_name(cx);
    default:
      syntax_error(cx, "expression expected", position);
      return error_expression(cx);
  }
}

}  // namespace

// The context's arena owns the nodes, so callers keep plain pointers and do not free them. They
// hold these pointers while more nodes are made, so the arena must not move its elements as it
// grows.
expression* new_expression(compile_context& cx, expression_kind kind, node* type, const source_position& position) {
  expression& e = cx.expression_arena.emplace_back();
  e.kind = kind;
  e.type = type;
  e.position = position;
  return &e;
}

// Gives callers a node they can read and write without a null test. A literal 1 looks the same, so
// failure has to be told from cx.compile_ok.
expression* error_expression(compile_context& cx) {
  expression* e = new_expression(cx, ek_int, basic(cx, nk_int), cx.current_token.position);
  e->int_value = 1;
  return e;
}

// The value is kept in int_value as 0 or 1; the flow analysis compares it with 1 to recognise an
// endless loop.
expression* bool_constant(compile_context& cx, bool value, const source_position& position) {
  expression* e = new_expression(cx, ek_bool, basic(cx, nk_bool), position);
  e->int_value = value;
  return e;
}

// Takes any 64-bit value unchecked, so a constant may lie outside 32 bits until
// check_constant_range looks at it.
expression* int_constant(compile_context& cx, int64_t value, const source_position& position) {
  expression* e = new_expression(cx, ek_int, basic(cx, nk_int), position);
  e->int_value = value;
  return e;
}

// Keeps the double as it is; whether it fits single precision is tested in check_constant_range.
expression* float_constant(compile_context& cx, double value, const source_position& position) {
  expression* e = new_expression(cx, ek_float, basic(cx, nk_float), position);
  e->float_value = value;
  return e;
}

expression* pool_expression(compile_context& cx, pool_constant* c, node* type, const source_position& position) {
  expression* e = new_expression(cx, ek_pool, type, position);
  e->constant = c;
  return e;
}

// Goes through resolve_type, so the operand checks compare the kinds of resolved types and not the
// type nodes themselves.
node_kind kind_of(const expression* e) { return resolve_type(e->type)->kind; }

// Stores one more than the deepest child: children of depth 3 and 5 give 6. Depth 1000 is
// accepted, 1001 is not. Call it once all children and arguments are attached, as later ones would
// not be counted. The nesting limit cannot replace it, because a chain read in a loop nests
// nothing yet grows by a level for each operator.
bool accept_tree_depth(compile_context& cx, expression* e, const source_position& position) {
  uint32_t deepest = 0;
  for (const expression* child : {e->left, e->right, e->element, e->prefix, e->index}) {
    if (child && child->tree_depth > deepest) deepest = child->tree_depth;
  }
  // Absent children above are null and skipped, but an argument must have its value.
  for (const expression_cell& cell : e->arguments) {
    if (cell.value->tree_depth > deepest) deepest = cell.value->tree_depth;
  }
  e->tree_depth = deepest + 1;
  if (e->tree_depth <= max_tree_depth) return true;
  syntax_error(cx, "expression is too complex", position);
  return false;
}

// Reads operands joined by one logical operator, from left to right. Depths 0 to 99 may enter and
// counted_operand adds one for what lies inside, so a further nested expression at depth 100 is
// refused.
expression* parse_expression(compile_context& cx, node* expected) {
  if (cx.expression_depth >= max_expression_depth) {
    syntax_error(cx, "expression is too complex", cx.current_token.position);
    return error_expression(cx);
  }
  expression* left = counted_operand(cx, expected);
  // tk_end means that no operator has been seen yet. The first one sets the chain and a different
  // one after it is an error; a && b && c becomes (a && b) && c.
  token_kind chain = tk_end;
  while (cx.compile_ok && is_logical(cx.current_token.kind)) {
    const token_kind op = cx.current_token.kind;
    const source_position at_operator = cx.current_token.position;
    if (chain != tk_end && op != chain) {
      syntax_error(cx, "different && || ^ operators on same level is not allowed, use parentheizes", at_operator);
      return error_expression(cx);
    }
    chain = op;
    next_token(cx);
    if (cx.expression_depth >= max_expression_depth) {
      syntax_error(cx, "expression is too complex", cx.current_token.position);
      return left;
    }
    expression* right = counted_operand(cx, nullptr);
    if (!cx.compile_ok) return error_expression(cx);
    left = combine_logical(cx, op, left, right, at_operator);
  }
  return left;
}

// Nodes other than int and float constants pass untouched, so callers need not look at the kind
// first. Both ends count as inside: -2147483648 and 2147483647 are accepted.
void check_constant_range(compile_context& cx, const source_position& position, const expression* e) {
  if (e->kind == ek_int && (e->int_value < INT32_MIN || e->int_value > INT32_MAX)) {
    semantic_error(cx, "overflow", position);
  } else if (float single; e->kind == ek_float && !to_single(e->float_value, single)) {
    semantic_error(cx, "overflow", position);
  }
}

// Whether this worked has to be read from cx.compile_ok, since 0 is a valid constant as well.
// Errors are placed at the first token of the expression.
int32_t parse_int_constant(compile_context& cx) {
  const source_position position = cx.current_token.position;
  expression* e = parse_expression(cx, nullptr);
  check_constant_range(cx, position, e);
  if (!is_constant(e)) {
    semantic_error(cx, "a constant expression is expected here", position);
    return 0;
  }
  if (kind_of(e) != nk_int) {
    semantic_error(cx, "an expression of type int is expected here", position);
    return 0;
  }
  // The unsigned steps keep the low 32 bits whatever the sign: -1 becomes 0xFFFFFFFF and then -1
  // again.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(e->int_value)));
}

// The first token is skipped without being looked at, so the caller must have found the
// parenthesis.
int32_t parse_parenthesised_int_constant(compile_context& cx) {
  next_token(cx);  // (
  const int32_t value = parse_int_constant(cx);
  if (at(cx, tk_rparen)) {
    next_token(cx);
  } else {
    syntax_error(cx, "')' expected", cx.current_token.position);
  }
  return value;
}

}  // namespace tavrin::script
