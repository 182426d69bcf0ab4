/*
 * Recursive-descent parsing of statements: tokens are read from the compile context, checked for
 * type and placement, and turned into statement nodes in the frame of the open scope.
 * parse_statements loops over parse_statement, which limits nesting and opens an allocation
 * record, then dispatch_statement picks a parser by the current token; compound statements come
 * back through parse_statement for their bodies. The parsers share cx.enclosing, a chain of parent
 * nodes that break and continue search for their target. Errors are noticed through cx.compile_ok,
 * which has to be tested after parsing an expression and before its result is used.
 */
#include "script/compiler/statements.h"

#include <set>

#include "script/compiler/allocation.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/declarations.h"
#include "script/compiler/expressions.h"
#include "script/compiler/lexer.h"
#include "script/compiler/names.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

constexpr std::string_view any_statement_expected = "assignment, function call or increment/decrement statement expected";
constexpr std::string_view step_expected = "assignment or increment/decrement statement expected";
constexpr std::string_view assignment_expected = "assignment statement expected";

void expect_semicolon(compile_context& cx) { require(cx, tk_semicolon, "';' is expected here"); }

// The parent link is copied from cx.enclosing, so a compound statement must be created before
// inner_frame makes it the enclosing node of its own body.
node* new_statement(compile_context& cx, node_kind kind, uint32_t line) {
  node* n = new_node(cx, kind);
  n->line = line;
  n->enclosing = cx.enclosing;
  declare(cx, n, {});
  return n;
}

// Declared early because statement parsers recurse into it. unbraced_if_body is true while reading
// the then-branch of an if that has no braces yet; while and for pass it on to their bodies, and a
// block resets it to false.
void parse_statement(compile_context& cx, bool unbraced_if_body);

// Statements read with `statement_owner` as their innermost enclosing node,
// in a scope holding `f`.
class inner_frame {
 public:
  // Opens the scope first and then attaches the frame to it, so that what is declared until
  // destruction lands in `f`.
  inner_frame(compile_context& cx, frame* f, node* statement_owner) : cx_(cx), saved_(cx.enclosing) {
    open_scope(cx);
    append_frame(cx, f);
    cx.enclosing = statement_owner;
  }
  // Runs on early returns as well, so a body that fails to parse still leaves the scope stack and
  // cx.enclosing as they were.
  ~inner_frame() {
    close_scope(cx_);
    cx_.enclosing = saved_;
  }
  // A copy would close the same scope a second time.
  inner_frame(const inner_frame&) = delete;
  inner_frame& operator=(const inner_frame&) = delete;

 private:
  compile_context& cx_;
  node* saved_;
};

// Gate in front of assignment_code, whose default branch takes whatever it does not name to be
// '^='. An operator added here therefore needs its own case there.
bool is_assignment_operator(token_kind k) {
  switch (k) {
    case tk_assign: case tk_plus_assign: case tk_minus_assign: case tk_star_assign: case tk_slash_assign:
    case tk_percent_assign: case tk_and_assign: case tk_or_assign: case tk_xor_assign:
    case tk_shift_left_assign: case tk_shift_right_assign:
      return true;
    default:
      return false;
  }
}

bool is_int_constant(const expression* e, int64_t value) { return e->kind == ek_int && e->int_value == value; }

// The code of an assignment, or -1 after its error.
int32_t assignment_code(compile_context& cx, token_kind op, expression* target, expression* value,
                        const source_position& at_operator) {
  // Compound operators need both sides to be of the same kind: one int and one float set none of
  // the three flags and end in the "incompatible expression" error.
  const node_kind t = kind_of(target), s = kind_of(value);
  const bool ints = t == nk_int && s == nk_int, floats = t == nk_float && s == nk_float;
  const bool bools = t == nk_bool && s == nk_bool;
  auto incompatible = [&] {
    semantic_error(cx, "incompatible expression", at_operator);
    return -1;
  };
  // Codes are grouped by operand kind: 1 to 5 int arithmetic, 6 to 9 float arithmetic, 10 and 11
  // shifts, 12 to 14 bool logic, 15 to 17 int bitwise. So '+=' gives 1 for two ints and 6 for two
  // floats.
  switch (op) {
    case tk_assign:
      // Plain '=' goes by type compatibility instead of equal kinds. The length test applies to
      // constant strings alone: a constant of length 6 is refused by a target whose max_length is
      // 5, and one of length 5 fits.
      if (!are_types_compatible(cx, target->type, value->type, false)) {
        semantic_error(cx, "expression has wrong type", at_operator);
      } else if (t == nk_sized_string && value->kind == ek_pool &&
                 constant_string_length(value->constant) > resolve_type(target->type)->max_length) {
        semantic_error(cx, "string is too long", at_operator);
      }
      // 0 is also returned after either error above, so the caller has to look at cx.compile_ok
      // and not at the code.
      return 0;
    case tk_plus_assign: return ints ? 1 : floats ? 6 : incompatible();
    case tk_minus_assign: return ints ? 2 : floats ? 7 : incompatible();
    case tk_star_assign: return ints ? 3 : floats ? 8 : incompatible();
    case tk_slash_assign:
    case tk_percent_assign: {
      const bool percent = op == tk_percent_assign;
      if (ints) {
        // Catches a zero divisor that is known while compiling; other divisors pass through
        // without a check here.
        if (is_int_constant(value, 0)) semantic_error(cx, "division by zero", at_operator);
        return percent ? 5 : 4;
      }
      if (!floats) return incompatible();
      if (percent) {
        semantic_error(cx, "operator '%=' is not allowed for float types", at_operator);
        return -1;
      }
      if (value->kind == ek_float && value->float_value == 0) semantic_error(cx, "division by zero", at_operator);
      return 9;
    }
    case tk_shift_left_assign:
    case tk_shift_right_assign:
      if (!ints) return incompatible();
      // Constant counts only: 31 is accepted, 32 and -1 are errors.
      if (value->kind == ek_int && (value->int_value < 0 || value->int_value > 31)) {
        semantic_error(cx, "operand must be in range 0..31", at_operator);
      }
      return op == tk_shift_left_assign ? 10 : 11;
    case tk_and_assign: return ints ? 15 : bools ? 12 : incompatible();
    case tk_or_assign: return ints ? 16 : bools ? 13 : incompatible();
    default: return ints ? 17 : bools ? 14 : incompatible();
  }
}

// Expects `target` to be parsed and found writable already, with the operator as the current
// token.
void parse_assignment(compile_context& cx, expression* target) {
  const token_kind op = cx.current_token.kind;
  const source_position at_operator = cx.current_token.position;
  if (!is_assignment_operator(op)) {
    semantic_error(cx, "'=' or other assignment symbol expected", at_operator);
    return;
  }
  next_token(cx);
  // The target's type is handed down as the expected type of the right-hand side.
  expression* value = parse_expression(cx, target->type);
  if (!cx.compile_ok) return;
  check_constant_range(cx, at_operator, value);
  reserve_call_temporary(cx, value);
  reserve_aggregate_temporary(cx, value);
  const int32_t code = assignment_code(cx, op, target, value, at_operator);
  if (!cx.compile_ok) return;
  // Created after all checks, so a failed assignment leaves no node. The line is that of the token
  // following the value, which for an assignment spread over several lines is where it ends.
  node* n = new_statement(cx, nk_assignment, cx.current_token.position.line);
  n->object = target;
  n->assignment_code = code;
  n->source = value;
}

// The flags say which forms the position permits: both for a statement starting with a name, steps
// without calls for one starting with '++' or '--' and for the last part of a for header, neither
// for its first part. What is neither call nor step must be the target of an assignment.
void parse_expression_statement(compile_context& cx, bool allow_step, bool allow_call) {
  const source_position start = cx.current_token.position;
  expression* e = parse_expression(cx, nullptr);
  if (!cx.compile_ok) return;
  if (allow_call && e->kind == ek_call) {
    if (resolve_type(e->type)->kind != nk_void) semantic_error(cx, "function returns a non-void value", start);
    node* n = new_statement(cx, nk_call, cx.current_token.position.line);
    n->source = e;
    return;
  }
  if (allow_step && e->kind == ek_operation) {
    // Relies on the numbering of operators: codes from op_prefix_decrement upwards count as steps,
    // while lower ones, such as those of a bare sum, have no effect as a statement.
    if (e->operator_code < op_prefix_decrement) {
      semantic_error(cx, allow_call ? any_statement_expected : step_expected, start);
      return;
    }
    node* n = new_statement(cx, nk_step, cx.current_token.position.line);
    n->source = e;
    return;
  }
  if (e->is_value) {
    semantic_error(cx, allow_call ? any_statement_expected : allow_step ? step_expected : assignment_expected, start);
    return;
  }
  if (e->access != access_write) {
    semantic_error(cx, "name must denote a read/write object", start);
    return;
  }
  parse_assignment(cx, e);
}

void parse_clear(compile_context& cx) {
  next_token(cx);  // clear
  while (cx.compile_ok) {
    const source_position start = cx.current_token.position;
    // Each operand gets its own allocation record and its own node, so `clear a, b;` yields two
    // nk_clear statements in source order.
    push_allocation_record(cx);
    expression* e = parse_expression(cx, nullptr);
    pop_allocation_record(cx);
    if (!cx.compile_ok) return;
    if (e->is_value) {
      semantic_error(cx, "name must denote an object", start);
      return;
    }
    if (e->access != access_write) {
      semantic_error(cx, "name must denote a read/write object", start);
      return;
    }
    new_statement(cx, nk_clear, start.line)->object = e;
    if (at(cx, tk_comma)) {
      next_token(cx);
    } else {
      // The semicolon is only looked at here; dispatch_statement consumes it.
      if (!at(cx, tk_semicolon)) syntax_error(cx, ", or ; expected", cx.current_token.position);
      return;
    }
  }
}

void parse_return(compile_context& cx) {
  next_token(cx);  // return
  const uint32_t line = cx.current_token.position.line;
  node* routine = cx.routine;
  // Routines other than functions are treated as returning void, so the checks below cover events
  // and the program body too.
  node* result = routine->kind == nk_function ? routine->result_type : cx.predeclared.basic[nk_void];
  const bool is_void = resolve_type(result)->kind == nk_void;
  expression* value = nullptr;
  if (at(cx, tk_semicolon)) {
    if (!is_void) syntax_error(cx, "return expression expected", cx.current_token.position);
  } else {
    const source_position start = cx.current_token.position;
    value = parse_expression(cx, result);
    if (!cx.compile_ok) return;
    // Tested after the expression has been parsed, so an error inside the expression is reported
    // in preference to this one.
    if (is_void) {
      syntax_error(cx, "; expected", start);
      return;
    }
    if (!are_types_compatible(cx, result, value->type, false)) {
      semantic_error(cx, "expression has wrong type", value->position);
      return;
    }
    check_constant_range(cx, value->position, value);
    reserve_call_temporary(cx, value);
    reserve_aggregate_temporary(cx, value);
  }
  node* n = new_statement(cx, nk_return, line);
  // Stays null for a bare `return;`, which gets this far only when the result is void.
  n->source = value;
  n->result_type = result;
}

// The loop (or switch) that a break or continue leaves, or null when the
// search reaches the routine.
node* jump_target(const compile_context& cx, bool switch_counts) {
  // Blocks and ifs are walked through. With switch_counts false, a continue inside a switch inside
  // a while skips the switch and finds the loop.
  for (node* n = cx.enclosing; n; n = n->enclosing) {
    if (n->kind == nk_while || n->kind == nk_for || (switch_counts && n->kind == nk_switch)) return n;
    if (n->kind == nk_function || n->kind == nk_event || n->kind == nk_program) return nullptr;
  }
  return nullptr;
}

void parse_jump(compile_context& cx, node_kind kind) {
  const source_position position = cx.current_token.position;
  node* target = jump_target(cx, kind == nk_break);
  if (!target) {
    semantic_error(cx, kind == nk_break ? "a break statement is only allowed in while/for/switch statements"
                                        : "a break statement is only allowed in while/for statements",
                   position);
    return;
  }
  // Recorded on the statement being left, and for break alone; continue leaves the flag untouched.
  if (kind == nk_break) target->has_break = true;
  node* n = new_statement(cx, kind, position.line);
  n->position = position;
  next_token(cx);
}

void parse_abort(compile_context& cx) {
  const source_position position = cx.current_token.position;
  new_statement(cx, nk_abort, position.line)->position = position;
  next_token(cx);
}

expression* parse_condition(compile_context& cx) {
  const source_position start = cx.current_token.position;
  // Conditions have a record of their own, closed before the body of the statement is parsed.
  push_allocation_record(cx);
  expression* e = parse_expression(cx, nullptr);
  pop_allocation_record(cx);
  if (!cx.compile_ok) return e;
  if (kind_of(e) != nk_bool) {
    semantic_error(cx, "a bool expression is expected here", start);
    return e;
  }
  check_constant_range(cx, start, e);
  return e;
}

void parse_assert(compile_context& cx) {
  next_token(cx);  // assert
  const source_position start = cx.current_token.position;
  expression* condition = parse_condition(cx);
  if (!cx.compile_ok) return;
  // A constant false fails at compile time; a constant true still produces an assert statement.
  if (condition->kind == ek_bool && condition->int_value == 0) {
    semantic_error(cx, "assertion failed", start);
    return;
  }
  new_statement(cx, nk_assert, start.line)->condition = condition;
}

expression* parse_paren_condition(compile_context& cx) {
  require(cx, tk_lparen, "'(' is expected here");
  expression* condition = parse_condition(cx);
  require(cx, tk_rparen, "')' is expected here");
  return condition;
}

void parse_block(compile_context& cx) {
  next_token(cx);  // {
  node* block = new_statement(cx, nk_block, cx.current_token.position.line);
  block->inner = new_frame(cx);
  {
    // The block becomes the enclosing node, which keeps the parent chain unbroken for jumps inside
    // it. Local declarations are read once, ahead of the first statement.
    inner_frame scope(cx, block->inner, block);
    parse_local_declarations(cx);
    parse_statements(cx);
  }
  require(cx, tk_rbrace, "'}' expected");
}

void parse_if(compile_context& cx, bool unbraced_if_body) {
  next_token(cx);  // if
  const uint32_t line = cx.current_token.position.line;
  expression* condition = parse_paren_condition(cx);
  if (!cx.compile_ok) return;
  node* n = new_statement(cx, nk_if, line);
  n->condition = condition;
  // Both frames are created even without an else, in which case else_frame simply stays empty.
  n->then_frame = new_frame(cx);
  n->else_frame = new_frame(cx);
  {
    inner_frame scope(cx, n->then_frame, n);
    parse_statement(cx, true);
  }
  if (!cx.compile_ok || !at(cx, kw_else)) return;
  // In `if (a) if (b) x = 1; else y = 2;` the inner if is parsed with the flag true and meets the
  // else, so it is rejected. Braces around the inner if go through parse_statements, which passes
  // false.
  if (unbraced_if_body) {
    syntax_error(cx, "ambiguous 'else', please enclose if-statement in {}", cx.current_token.position);
    return;
  }
  next_token(cx);
  inner_frame scope(cx, n->else_frame, n);
  // Passing false loses nothing, since a true flag has already returned above; this is what lets
  // `else if` chains continue.
  parse_statement(cx, false);
}

void parse_while(compile_context& cx, bool unbraced_if_body) {
  next_token(cx);  // while
  const uint32_t line = cx.current_token.position.line;
  expression* condition = parse_paren_condition(cx);
  if (!cx.compile_ok) return;
  node* n = new_statement(cx, nk_while, line);
  n->condition = condition;
  n->body = new_frame(cx);
  // The loop itself is the enclosing node of its body, so jump_target can find it.
  inner_frame scope(cx, n->body, n);
  parse_statement(cx, unbraced_if_body);
}

// Clauses of a for header separated by `,`, each in its own record.
void parse_for_clauses(compile_context& cx, bool allow_step) {
  while (cx.compile_ok) {
    push_allocation_record(cx);
    parse_expression_statement(cx, allow_step, false);
    pop_allocation_record(cx);
    if (!at(cx, tk_comma)) return;
    next_token(cx);
  }
}

void parse_for(compile_context& cx, bool unbraced_if_body) {
  next_token(cx);  // for
  // The node comes first because the header parts need it as their enclosing node. Each part has a
  // frame and scope of its own, closed before the next part is read.
  node* n = new_statement(cx, nk_for, cx.current_token.position.line);
  n->init_frame = new_frame(cx);
  n->condition_frame = new_frame(cx);
  n->step_frame = new_frame(cx);
  n->body = new_frame(cx);
  require(cx, tk_lparen, "'(' is expected here");
  // Parts may be left out: `for (;;)` skips all three branches, leaving the init and step frames
  // empty and the condition unassigned.
  if (!at(cx, tk_semicolon) && !at(cx, tk_end)) {
    inner_frame scope(cx, n->init_frame, n);
    parse_for_clauses(cx, false);
  }
  expect_semicolon(cx);
  // Moves the loop's line from the start of the header to the token after the first semicolon,
  // where the condition begins.
  n->line = cx.current_token.position.line;
  if (!at(cx, tk_semicolon)) {
    inner_frame scope(cx, n->condition_frame, n);
    n->condition = parse_condition(cx);
  }
  expect_semicolon(cx);
  if (!at(cx, tk_rparen) && !at(cx, tk_end)) {
    inner_frame scope(cx, n->step_frame, n);
    // Steps are read before the body but kept apart in step_frame, so their place in the source
    // does not fix when they run.
    parse_for_clauses(cx, true);
  }
  require(cx, tk_rparen, "')' is expected here");
  if (!cx.compile_ok) return;
  inner_frame scope(cx, n->body, n);
  parse_statement(cx, unbraced_if_body);
}

// The statements of one group; the error about its last statement is at
// the start of that statement (or after the labels when there is none).
void parse_group_statements(compile_context& cx, node* switch_node, case_group& group) {
  group.statements = new_frame(cx);
  inner_frame scope(cx, group.statements, switch_node);
  source_position last_start = cx.current_token.position;
  while (cx.compile_ok && !at(cx, kw_case) && !at(cx, kw_default) && !at(cx, tk_rbrace) && !at(cx, tk_end)) {
    last_start = cx.current_token.position;
    parse_statement(cx, false);
  }
  // There is no fall-through: a group must end in a jump, and a group without statements fails as
  // well.
  if (cx.compile_ok && !ends_with_jump(group.statements)) {
    semantic_error(cx, "break, return or continue is expected as last statement in a case", last_start);
  }
}

// Adjacent labels share one group. `values` spans the whole switch, so a label repeated in a later
// group is caught too.
void parse_case_group(compile_context& cx, node* switch_node, std::set<int64_t>& values) {
  case_group group;
  while (cx.compile_ok && at(cx, kw_case)) {
    next_token(cx);
    const source_position start = cx.current_token.position;
    expression* label = parse_expression(cx, nullptr);
    if (!cx.compile_ok) return;
    if (!is_constant(label)) {
      semantic_error(cx, "a constant expression is expected here", start);
      return;
    }
    if (kind_of(label) != nk_int) {
      semantic_error(cx, "an int expression is expected here", start);
      return;
    }
    switch_node->label_count++;
    if (!values.insert(label->int_value).second) {
      semantic_error(cx, "constant given twice", start);
      return;
    }
    // Inserting at the front stores labels in reverse: `case 1: case 2: case 3:` becomes 3, 2, 1.
    group.labels.insert(group.labels.begin(), label->int_value);
    require(cx, tk_colon, "':' is expected here");
  }
  if (!cx.compile_ok) return;
  // The group is copied into the switch before its statements are parsed, and the stored copy is
  // passed on; a frame set on the local one would not reach the switch.
  switch_node->groups.push_back(group);
  parse_group_statements(cx, switch_node, switch_node->groups.back());
}

void parse_switch(compile_context& cx) {
  next_token(cx);  // switch
  const uint32_t line = cx.current_token.position.line;
  push_allocation_record(cx);
  require(cx, tk_lparen, "'(' is expected here");
  const source_position start = cx.current_token.position;
  expression* selector = parse_expression(cx, nullptr);
  require(cx, tk_rparen, "')' is expected here");
  pop_allocation_record(cx);
  if (!cx.compile_ok) return;
  if (kind_of(selector) != nk_int) {
    semantic_error(cx, "an integer expression is expected here", start);
    return;
  }
  check_constant_range(cx, start, selector);
  node* n = new_statement(cx, nk_switch, line);
  n->condition = selector;
  require(cx, tk_lbrace, "'{' is expected here");
  // Made anew for each switch, so a nested switch may reuse the labels of the outer one.
  std::set<int64_t> values;
  while (cx.compile_ok && at(cx, kw_case)) parse_case_group(cx, n, values);
  if (!cx.compile_ok) return;
  // The default group is mandatory and comes last: a case label after it ends the group and then
  // fails the '}' check.
  if (!at(cx, kw_default)) {
    syntax_error(cx, "'default:' is expected here", cx.current_token.position);
    return;
  }
  next_token(cx);
  require(cx, tk_colon, "':' is expected here");
  case_group group;
  group.is_default = true;
  n->groups.push_back(group);
  parse_group_statements(cx, n, n->groups.back());
  require(cx, tk_rbrace, "'}' is expected here");
}

// Cases that break share the semicolon check at the end; those that return finish with a brace, a
// nested statement or, for the empty statement, a semicolon already consumed. An empty statement
// adds no node.
void dispatch_statement(compile_context& cx, bool unbraced_if_body) {
  switch (cx.current_token.kind) {
    case tk_lbrace: parse_block(cx); return;
    case tk_semicolon: expect_semicolon(cx); return;
    case tk_identifier: parse_expression_statement(cx, true, true); break;
    case tk_increment: case tk_decrement: parse_expression_statement(cx, true, false); break;
    case kw_clear: parse_clear(cx); break;
    case kw_return: parse_return(cx); break;
    case kw_break: parse_jump(cx, nk_break); break;
    case kw_continue: parse_jump(cx, nk_continue); break;
    case kw_abort: parse_abort(cx); break;
    case kw_assert: parse_assert(cx); break;
    case kw_if: parse_if(cx, unbraced_if_body); return;
    case kw_while: parse_while(cx, unbraced_if_body); return;
    case kw_for: parse_for(cx, unbraced_if_body); return;
    case kw_switch: parse_switch(cx); return;
    default:
      syntax_error(cx, "statement or '}' expected here", cx.current_token.position);
      return;
  }
  if (cx.compile_ok) expect_semicolon(cx);
}

void parse_statement(compile_context& cx, bool unbraced_if_body) {
  // Bounds the recursion. `{ { x = 1; } }` reaches depth 3: two blocks and the assignment.
  // Returning before the increment keeps the counter balanced.
  if (cx.statement_depth >= max_statement_depth) {
    syntax_error(cx, "statements are nested too deeply", cx.current_token.position);
    return;
  }
  cx.statement_depth++;
  push_allocation_record(cx);
  dispatch_statement(cx, unbraced_if_body);
  pop_allocation_record(cx);
  cx.statement_depth--;
}

}  // namespace

// Stops at '}' or the end of input without consuming it; checking the closing token is left to the
// caller.
void parse_statements(compile_context& cx) {
  while (cx.compile_ok && !at(cx, tk_rbrace) && !at(cx, tk_end)) parse_statement(cx, false);
}

// Only the last statement counts, and blocks alone are looked into: `{ x = 1; { break; } }`
// qualifies, while an if whose branches both return does not. An empty frame or block gives false.
bool ends_with_jump(const frame* f) {
  for (const node* last = f->last_node; last; last = last->inner ? last->inner->last_node : nullptr) {
    switch (last->kind) {
      case nk_return: case nk_break: case nk_continue: case nk_abort: return true;
      case nk_block: continue;
      default: return false;
    }
  }
  return false;
}

}  // namespace tavrin::script
