/*
 * Turns a name in an expression into an expression node, together with what follows it: arguments,
 * aggregate braces, indexes, fields and postfix steps. parse_name looks the name up, builds the
 * first node by its kind, then lets each postfix helper wrap the node it is handed. All helpers
 * share the context: its current token, which each moves past what it has parsed, and compile_ok,
 * which they test before going on. Constant operands are folded into pool constants along the way;
 * other calls and aggregates are given temporaries in the value area where they are used as a
 * prefix or an argument.
 */
#include "script/compiler/names.h"

#include <vector>

#include "script/compiler/allocation.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/expressions.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// Slots are indexes into the table of predeclared routines, for the builtins that need a rule of
// their own here.
constexpr int chr_slot = 11;
constexpr int set_avatar_rank_slot = 105;
constexpr int unwear_object_slot = 179;
// The count byte of a call of chr holds at most 15 arguments.
constexpr size_t chr_argument_limit = 15;

// Callers compare the returned node with the called one by address, so a script's own function is
// not mistaken for the builtin even if it has the same name.
const node* builtin_at(const compile_context& cx, int slot) {
  return cx.predeclared.builtin_slots[static_cast<size_t>(slot)];
}

// Keeps the order of the chain and skips other kinds of nodes in the frame. That order decides
// which argument goes with which parameter.
std::vector<node*> parameters_of(const frame* f) {
  std::vector<node*> list;
  for (node* n = f->first_node; n; n = n->next) {
    if (n->kind == nk_parameter) list.push_back(n);
  }
  return list;
}

// The order of the chain is the order in which an aggregate must give its values, and the index in
// this list is also the index of the cell.
std::vector<node*> fields_of(const node* s) {
  std::vector<node*> list;
  for (node* n = s->fields->first_node; n; n = n->next) {
    if (n->kind == nk_field) list.push_back(n);
  }
  return list;
}

// The table is indexed by the distance from nk_global, so nk_global, nk_local and nk_parameter
// must stay consecutive and in this order. parse_name calls this for these three kinds only.
expression* variable_use(compile_context& cx, node* n, const source_position& position) {
  static constexpr expression_kind kinds[] = {ek_global, ek_local, ek_parameter};
  expression* e = new_expression(cx, kinds[n->kind - nk_global], n->type, position);
  e->is_value = 0;
  // A parameter of mode in is read-only, whether it is passed by value or
  // by address.
  e->access = n->kind == nk_parameter && n->mode == mode_in ? access_read : access_write;
  e->variable = n;
  e->use_position = position;
  return e;
}

// The constant's expression is copied into the arena, because each use sets its own position and
// must not change the one stored with the declaration.
expression* constant_use(compile_context& cx, const node* n, const source_position& position) {
  if (!n->initial_value) return error_expression(cx);
  expression* e = &cx.expression_arena.emplace_back(*n->initial_value);
  e->position = position;
  return e;
}

// Handles one `[index]`; parse_name comes back for the next one, so `a[1][2]` nests two ek_index
// nodes. Error paths may return the prefix as it is, since parse_name replaces the result once
// compile_ok is false.
expression* parse_index(compile_context& cx, expression* prefix) {
  if (kind_of(prefix) != nk_array) {
    semantic_error(cx, "prefix is not an array", cx.current_token.position);
    next_token(cx);
    return prefix;
  }
  next_token(cx);  // [
  node* array = resolve_type(prefix->type);
  expression* index = parse_expression(cx, nullptr);
  if (kind_of(index) != nk_int) {
    // Only a literal ek_int can be checked here, against 0 to count - 1: with a count of 10, 9
    // passes and 10 is refused. Other int indexes pass with just the type check.
    semantic_error(cx, "array index must have type int", index->position);
  } else if (index->kind == ek_int && (index->int_value < 0 || index->int_value >= array->count)) {
    semantic_error(cx, "array index is out of range", index->position);
  }
  expression* result = nullptr;
  // An element of a pool constant with a constant index is loaded right now: index 3 with elements
  // of 4 bytes reads at offset 12. compile_ok must be tested first, or an index just refused as
  // out of range would be used as an offset.
  if (cx.compile_ok && prefix->kind == ek_pool && is_constant(index)) {
    const size_alignment sa = size_and_alignment_of_type(cx, array->element, prefix->position);
    result = load_constant_object_from_pool(cx, prefix->constant, static_cast<uint32_t>(index->int_value) * sa.size,
                                            sa.size, sa.alignment, array->element, prefix->position);
  } else {
    // An array returned by a call needs storage before one of its elements can be addressed.
    reserve_call_temporary(cx, prefix);
    result = new_expression(cx, ek_index, array->element, prefix->position);
    // An element inherits both flags from its array, so an element of a read-only parameter is
    // read-only too.
    result->is_value = prefix->is_value;
    result->access = prefix->access;
    result->prefix = prefix;
    result->index = index;
    if (!accept_tree_depth(cx, result, index->position)) result = error_expression(cx);
  }
  require(cx, tk_rbracket, "']' expected");
  return result;
}

// Works like parse_index, but the offset comes from the field's declaration, so for a pool
// constant nothing but the prefix has to be constant.
expression* parse_field(compile_context& cx, expression* prefix) {
  next_token(cx);  // .
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "field name expected here", cx.current_token.position);
    return prefix;
  }
  const source_position name_position = cx.current_token.position;
  node* s = resolve_type(prefix->type);
  if (s->kind != nk_struct) {
    semantic_error(cx, "prefix is not a struct", name_position);
    next_token(cx);
    return prefix;
  }
  node* field = find_member(s->fields, token_name(cx.current_token));
  // The struct's frame may give a member that is not a field, hence the check of the kind besides
  // the one for null.
  if (!field || field->kind != nk_field) {
    semantic_error(cx, "field name not found in struct", name_position);
    next_token(cx);
    return prefix;
  }
  expression* result = nullptr;
  if (cx.compile_ok && prefix->kind == ek_pool) {
    const size_alignment sa = size_and_alignment_of_type(cx, field->type, name_position);
    result = load_constant_object_from_pool(cx, prefix->constant, field->offset, sa.size, sa.alignment, field->type,
                                            prefix->position);
  } else {
    reserve_call_temporary(cx, prefix);
    result = new_expression(cx, ek_field, field->type, prefix->position);
    result->is_value = prefix->is_value;
    result->access = prefix->access;
    result->prefix = prefix;
    result->field = field;
    if (!accept_tree_depth(cx, result, name_position)) result = error_expression(cx);
  }
  next_token(cx);
  return result;
}

// Requires an int variable that may be written. The three checks report without returning, so the
// operator is consumed in either case before compile_ok ends the step.
expression* parse_postfix_step(compile_context& cx, expression* prefix) {
  if (kind_of(prefix) != nk_int) {
    semantic_error(cx, "variable must have type int", prefix->position);
  } else if (prefix->is_value) {
    semantic_error(cx, "a variable, not a value, is expected here", prefix->position);
  } else if (prefix->access != access_write) {
    semantic_error(cx, "a read/write variable is expected here", prefix->position);
  }
  const bool increment = at(cx, tk_increment);
  const source_position at_operator = cx.current_token.position;
  next_token(cx);
  if (!cx.compile_ok) return error_expression(cx);
  expression* e = new_expression(cx, ek_operation, cx.predeclared.basic[nk_int], prefix->position);
  // A read-only result makes a second step fail: in `i++ ++` the outer operator finds no
  // access_write and is refused.
  e->access = access_read;
  e->operator_code = increment ? op_postfix_increment : op_postfix_decrement;
  e->left = prefix;
  if (!accept_tree_depth(cx, e, at_operator)) return error_expression(cx);
  return e;
}

// Mode in has no keyword, so nothing is consumed for it and parse_argument can compare the result
// with the formal directly.
parameter_mode parse_mode(compile_context& cx) {
  if (at(cx, kw_out)) {
    next_token(cx);
    return mode_out;
  }
  if (at(cx, kw_ref)) {
    next_token(cx);
    return mode_ref;
  }
  return mode_in;
}

// Parses `[out|ref] [name =>] value`. A name only confirms the parameter at this position; it
// can't change the order of the arguments. A formal with an empty name accepts any identifier.
expression* parse_argument(compile_context& cx, node* formal) {
  const source_position start = cx.current_token.position;
  const parameter_mode mode = parse_mode(cx);
  if (mode != formal->mode) {
    syntax_error(cx, formal->mode == mode_in ? "no mode keyword allowed"
                     : formal->mode == mode_out ? "'out' expected" : "'ref' expected",
                 start);
    return error_expression(cx);
  }
  // An identifier may start an expression as well as a `name =>`, and only the token after it
  // tells which.
  peek_token(cx);
  if (cx.lookahead_token.kind == tk_arrow) {
    if (!at(cx, tk_identifier)) {
      syntax_error(cx, "identifier expected", cx.current_token.position);
      return error_expression(cx);
    }
    if (!formal->name.empty() && token_name(cx.current_token) != formal->name) {
      syntax_error(cx, "mismatching parameter name", cx.current_token.position);
      return error_expression(cx);
    }
    next_token(cx);
    next_token(cx);
  }
  // The formal's type is passed down so that a bare `{` can be read as an aggregate of that type.
  expression* value = parse_expression(cx, formal->type);
  if (!cx.compile_ok) return value;
  if (!are_types_compatible(cx, formal->type, value->type, false)) {
    semantic_error(cx, "parameter has incompatible type", value->position);
  }
  check_constant_range(cx, value->position, value);
  // Modes out and ref need a variable that can be written, so values and read-only variables, such
  // as the caller's own mode in parameters, are refused.
  if (formal->mode != mode_in) {
    if (value->is_value) {
      semantic_error(cx, "a variable is expected here, not a value", value->position);
    } else if (value->access != access_write) {
      semantic_error(cx, "a read-only variable is not allowed here", value->position);
    }
  }
  // Each of the two calls acts on its own kinds of expression, so at most one temporary is
  // reserved for an argument.
  reserve_call_temporary(cx, value);
  reserve_aggregate_temporary(cx, value);
  return value;
}

// Matches arguments to formals by position and appends them to the call in that order. For chr the
// formals are cut to the limit, so a 16th argument is reported as a missing `)`.
void parse_arguments(compile_context& cx, expression* call, const node* function) {
  std::vector<node*> formals = parameters_of(function->parameters);
  if (function == builtin_at(cx, chr_slot) && formals.size() > chr_argument_limit) formals.resize(chr_argument_limit);
  if (!at(cx, tk_lparen)) {
    syntax_error(cx, "'(' expected", cx.current_token.position);
    return;
  }
  next_token(cx);
  // After a `,` another argument must follow: a `,` before `)` is refused.
  size_t given = 0;
  bool more = !at(cx, tk_rparen);
  while (cx.compile_ok && more) {
    if (given == formals.size()) {
      semantic_error(cx, "')' expected", cx.current_token.position);
      break;
    }
    const source_position position = cx.current_token.position;
    expression* value = parse_argument(cx, formals[given]);
    call->arguments.push_back({value, position, formals[given]});
    given++;
    more = at(cx, tk_comma);
    if (more) next_token(cx);
  }
  if (!cx.compile_ok) return;
  const int32_t minimum = function->required_arguments;
  // A negative minimum makes every parameter required. Otherwise the trailing ones may be left
  // out: with 4 formals and a minimum of 2, one argument is too few and two are enough. Giving all
  // formals always passes, even if the minimum is larger.
  const bool too_few = minimum < 0 ? given < formals.size()
                                   : given < formals.size() && given < static_cast<size_t>(minimum);
  // unwear_object takes none or both of its arguments.
  const bool half_unwear = function == builtin_at(cx, unwear_object_slot) && given == 1;
  if (too_few || half_unwear) semantic_error(cx, "too few parameters", cx.current_token.position);
  require(cx, tk_rparen, "')' expected");
}

// Checks whether the call is allowed at this place, but parses the arguments even after a refusal.
// The recursion test compares the called routine with the one being compiled.
expression* parse_call(compile_context& cx, node* function, const source_position& name_position) {
  node* caller = cx.routine;
  if (caller == function) {
    semantic_error(cx, "recursive function calls are not allowed", cx.current_token.position);
  } else if (!caller) {
    semantic_error(cx, "function calls are only allowed in functions or events", cx.current_token.position);
  } else if (function == builtin_at(cx, set_avatar_rank_slot) && !cx.compiled_by_owner) {
    semantic_error(cx, "can only be compiled by object owner", cx.current_token.position);
  }
  expression* call = new_expression(cx, ek_call, function->result_type, name_position);
  call->access = access_read;
  call->routine = function;
  parse_arguments(cx, call, function);
  // A null caller has been reported above; this return is what keeps it from being dereferenced
  // below, so semantic_error must clear compile_ok.
  if (!cx.compile_ok) return error_expression(cx);
  // The caller's occupancy takes in the callee's in both areas, including what the callee has
  // gathered from its own calls by then.
  interval_set_add_all(caller->value_area_occupancy, function->value_area_occupancy);
  interval_set_add_all(caller->address_area_occupancy, function->address_area_occupancy);
  if (!accept_tree_depth(cx, call, name_position)) return error_expression(cx);
  return call;
}

// A value of an aggregate, checked against the type of its place.
expression* parse_aggregate_value(compile_context& cx, node* type) {
  expression* value = parse_expression(cx, type);
  if (!cx.compile_ok) return value;
  if (!are_types_compatible(cx, type, value->type, false)) {
    semantic_error(cx, "expression has wrong type", value->position);
  }
  check_constant_range(cx, value->position, value);
  return value;
}

// An empty list counts as constant, so an aggregate without cells takes the pool path.
bool all_constant(const std::vector<expression_cell>& cells) {
  for (const expression_cell& cell : cells) {
    if (!is_constant(cell.value)) return false;
  }
  return true;
}

expression* aggregate_result(compile_context& cx, expression* e, const source_position& brace) {
  if (!accept_tree_depth(cx, e, brace)) return error_expression(cx);
  return e;
}

// Handles `{all => value}`. `array` is the resolved type that gives count and layout, while `type`
// is the type as named, kept for the resulting expression.
expression* parse_fill_aggregate(compile_context& cx, node* type, node* array, const source_position& brace) {
  next_token(cx);  // all
  if (!at(cx, tk_arrow)) {
    syntax_error(cx, "'=>' expected", cx.current_token.position);
    return error_expression(cx);
  }
  next_token(cx);
  expression* value = parse_aggregate_value(cx, array->element);
  require(cx, tk_rbrace, "'}' expected");
  if (!cx.compile_ok) return error_expression(cx);
  if (is_constant(value)) {
    pool_constant* c = new_pool_constant(cx, array->size, array->alignment, brace);
    if (!c) return error_expression(cx);
    const uint32_t element_size = resolve_type(array->element)->size;
    // The one value is stored count times: 3 elements of 4 bytes are written at offsets 0, 4 and
    // 8. A value that isn't constant is kept once, in the element of an ek_fill_aggregate.
    for (uint32_t i = 0; i < array->count && cx.compile_ok; i++) {
      store_constant_value_in_pool(cx, value, c, i * element_size, element_size, array->element, value->position);
    }
    return pool_expression(cx, c, type, brace);
  }
  expression* e = new_expression(cx, ek_fill_aggregate, type, brace);
  e->access = access_read;
  e->element = value;
  return aggregate_result(cx, e, brace);
}

// Collects all cells first and compares their number with the array's count afterwards. If all are
// constant they become one pool constant, otherwise an ek_list_aggregate.
expression* parse_list_aggregate(compile_context& cx, node* type, node* array, const source_position& brace) {
  std::vector<expression_cell> cells;
  while (cx.compile_ok && !at(cx, tk_rbrace)) {
    const source_position position = cx.current_token.position;
    cells.push_back({parse_aggregate_value(cx, array->element), position, nullptr});
    if (!at(cx, tk_comma)) break;
    // The loop tests for `}` again after a comma, so unlike in a call a trailing comma is
    // accepted: `{1, 2,}` fills an array of 2.
    next_token(cx);
  }
  if (cx.compile_ok && cells.size() < array->count) semantic_error(cx, "too few values", cx.current_token.position);
  if (cx.compile_ok && cells.size() > array->count) semantic_error(cx, "too many values", cx.current_token.position);
  require(cx, tk_rbrace, "'}' expected");
  if (!cx.compile_ok) return error_expression(cx);
  if (all_constant(cells)) {
    pool_constant* c = new_pool_constant(cx, array->size, array->alignment, brace);
    if (!c) return error_expression(cx);
    const uint32_t element_size = resolve_type(array->element)->size;
    for (uint32_t i = 0; i < cells.size() && cx.compile_ok; i++) {
      store_constant_value_in_pool(cx, cells[i].value, c, i * element_size, element_size, array->element,
                                   cells[i].position);
    }
    return pool_expression(cx, c, type, brace);
  }
  expression* e = new_expression(cx, ek_list_aggregate, type, brace);
  e->access = access_read;
  e->arguments = std::move(cells);
  return aggregate_result(cx, e, brace);
}

// Takes the values in the order of the fields, with or without names; names are checked but can't
// reorder anything. A trailing comma is accepted, as in an array list.
expression* parse_struct_aggregate(compile_context& cx, node* type, node* s, const source_position& brace) {
  const std::vector<node*> fields = fields_of(s);
  peek_token(cx);
  // The first cell decides for all: after `{a => 1,` a plain `2` is refused because a field name
  // is expected.
  const bool named = cx.lookahead_token.kind == tk_arrow;
  std::vector<expression_cell> cells;
  while (cx.compile_ok && !at(cx, tk_rbrace)) {
    // Must come before the field is fetched, as a surplus value would index past the end of the
    // fields.
    if (cells.size() == fields.size()) {
      semantic_error(cx, "'}' expected", cx.current_token.position);
      break;
    }
    node* field = fields[cells.size()];
    if (named) {
      if (!at(cx, tk_identifier)) {
        syntax_error(cx, "field name expected", cx.current_token.position);
        break;
      }
      if (token_name(cx.current_token) != field->name) {
        syntax_error(cx, "wrong field name", cx.current_token.position);
        break;
      }
      next_token(cx);
      if (!at(cx, tk_arrow)) {
        semantic_error(cx, "'=>' expected", cx.current_token.position);
        break;
      }
      next_token(cx);
    }
    const source_position position = cx.current_token.position;
    cells.push_back({parse_aggregate_value(cx, field->type), position, field});
    if (!at(cx, tk_comma)) break;
    next_token(cx);
  }
  if (cx.compile_ok && cells.size() < fields.size()) {
    semantic_error(cx, "too few expressions", cx.current_token.position);
  }
  require(cx, tk_rbrace, "'}' expected");
  if (!cx.compile_ok) return error_expression(cx);
  if (all_constant(cells)) {
    pool_constant* c = new_pool_constant(cx, s->size, s->alignment, brace);
    if (!c) return error_expression(cx);
    for (size_t i = 0; i < cells.size() && cx.compile_ok; i++) {
      node* field = fields[i];
      // Fields go to their declared offsets, not to a multiple of the index, since their sizes and
      // alignments may differ.
      store_constant_value_in_pool(cx, cells[i].value, c, field->offset, resolve_type(field->type)->size,
                                   field->type, cells[i].position);
    }
    return pool_expression(cx, c, type, brace);
  }
  // Cells of an array list have no formal either, so both sources of ek_list_aggregate yield the
  // same form.
  for (expression_cell& cell : cells) cell.formal = nullptr;
  expression* e = new_expression(cx, ek_list_aggregate, type, brace);
  e->access = access_read;
  e->arguments = std::move(cells);
  return aggregate_result(cx, e, brace);
}

}  // namespace

// Expects `{` as the current token and the type wanted at this place, or null if there is none.
// The unresolved type goes on to the helpers, so the expression keeps the type as it was named.
expression* parse_aggregate(compile_context& cx, node* expected) {
  const source_position brace = cx.current_token.position;
  node* t = expected ? resolve_type(expected) : nullptr;
  if (!t || (t->kind != nk_array && t->kind != nk_struct)) {
    semantic_error(cx, "an aggregate is only allowed in an array or struct context", brace);
    next_token(cx);
    return error_expression(cx);
  }
  next_token(cx);
  if (t->kind == nk_struct) return parse_struct_aggregate(cx, expected, t, brace);
  if (at(cx, kw_all)) return parse_fill_aggregate(cx, expected, t, brace);
  return parse_list_aggregate(cx, expected, t, brace);
}

// Starts at the identifier and ends at the first token that can't continue the name. If the lookup
// fails, the identifier is not consumed.
expression* parse_name(compile_context& cx) {
  const source_position position = cx.current_token.position;
  node* n = lookup_identifier(cx, token_name(cx.current_token), position);
  if (!n) return error_expression(cx);
  next_token(cx);
  expression* e = nullptr;
  switch (n->kind) {
    // A type name is allowed only before an aggregate. A named type that resolves to neither array
    // nor struct passes here and is refused by parse_aggregate.
    case nk_array: case nk_struct: case nk_named_type:
      if (!at(cx, tk_lbrace)) {
        syntax_error(cx, "'{' expected here", cx.current_token.position);
        return error_expression(cx);
      }
      e = parse_aggregate(cx, n);
      break;
    case nk_constant: e = constant_use(cx, n, position); break;
    case nk_global: case nk_local: case nk_parameter: e = variable_use(cx, n, position); break;
    case nk_function: e = parse_call(cx, n, position); break;
    default:
      semantic_error(cx, "object name expected here", position);
      return error_expression(cx);
  }
  // Each step takes the previous result as its prefix, so `a[1].b++` is built from left to right,
  // with the increment outermost.
  while (cx.compile_ok) {
    if (at(cx, tk_lbracket)) {
      e = parse_index(cx, e);
    } else if (at(cx, tk_dot)) {
      e = parse_field(cx, e);
    } else if (at(cx, tk_increment) || at(cx, tk_decrement)) {
      e = parse_postfix_step(cx, e);
    } else {
      break;
    }
  }
  // Helpers may return a half-checked prefix after an error; it is dropped here and doesn't reach
  // the caller.
  return cx.compile_ok ? e : error_expression(cx);
}

// Only strings, arrays and structs get a temporary; a call with any other result type is left
// unchanged. A string always takes the same fixed size, an array or struct its own. The expression
// must be the call itself, so for `f(x)[1]` the prefix is passed, not the index node.
void reserve_call_temporary(compile_context& cx, expression* e) {
  if (!cx.compile_ok || e->kind != ek_call) return;
  node* t = resolve_type(e->type);
  if (t->kind == nk_string) {
    e->result_temporary = static_cast<int32_t>(allocate_local(cx, 2050, 2, value_area));
  } else if (t->kind == nk_array || t->kind == nk_struct) {
    e->result_temporary = static_cast<int32_t>(allocate_local(cx, t->size, t->alignment, value_area));
  }
}

// Constant aggregates have already become pool expressions and need no space here; just the two
// kinds built at run time do.
void reserve_aggregate_temporary(compile_context& cx, expression* e) {
  if (!cx.compile_ok || (e->kind != ek_fill_aggregate && e->kind != ek_list_aggregate)) return;
  node* t = resolve_type(e->type);
  e->result_temporary = static_cast<int32_t>(allocate_local(cx, t->size, t->alignment, value_area));
}

}  // namespace tavrin::script
