/*
 * Parses declarations by recursive descent, building nodes, giving them storage and entering them
 * in the current scope. parse_declarations picks a parser by the leading token and enforces that
 * types, structs, constants and global variables come before the first function or event.
 * Functions and events open a scope, parse their parameters, then share parse_routine_body, which
 * calls back into parse_local_declarations before the statements. The token position, the scope
 * frames and the allocation record all live in cx, so pushes and pops must stay paired. Errors
 * show as a false cx.compile_ok, which the loops test to stop.
 */
#include "script/compiler/declarations.h"

#include "script/compiler/allocation.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/expressions.h"
#include "script/compiler/flow.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/statements.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// The order matters: declarator_list uses the value as an index into its table of node kinds.
enum class storage { constant, global, local };

// Looks through named types, so a name given to int counts as a scalar too.
bool is_scalar(node* type) {
  const node_kind kind = resolve_type(type)->kind;
  return kind == nk_bool || kind == nk_int || kind == nk_float;
}

// The initial value of a declarator, after `=`.
expression* parse_initial_value(compile_context& cx, node* type, storage kind) {
  next_token(cx);  // =
  const source_position start = cx.current_token.position;
  push_allocation_record(cx);
  expression* value = parse_expression(cx, type);
  // Popped before the error test, so that the push is matched on the failing path as well.
  pop_allocation_record(cx);
  // After an error the value is handed back unexamined and no second message is built on it.
  if (!cx.compile_ok) return value;
  if (!are_types_compatible(cx, type, value->type, false)) {
    // The checks form one chain, so at most one message is given. Only a local variable may start
    // from a value that is not constant.
    semantic_error(cx, "expression has wrong type", start);
  } else if (kind != storage::local && !is_constant(value)) {
    semantic_error(cx, "expression must be constant", start);
  } else if (is_sized_string(type) && value->kind == ek_pool && is_string_kind(kind_of(value)) &&
             constant_string_length(value->constant) > resolve_type(type)->max_length) {
    // Only a string already in the pool has a length known here. With a max_length of 3, three
    // units pass and four are refused.
    semantic_error(cx, "string is too long", start);
  }
  return value;
}

// Constants return at once and get no address, since they live in their initial value. For
// variables the size and alignment come from the declared type, so the type must be complete
// before this call.
void give_storage(compile_context& cx, node* n, storage kind, const source_position& name_position) {
  if (kind == storage::constant) return;
  const size_alignment sa = size_and_alignment_of_type(cx, n->type, name_position);
  n->line = name_position.line;
  n->address = kind == storage::global ? allocate_global(cx, sa.size, sa.alignment)
                                       : allocate_local(cx, sa.size, sa.alignment, value_area);
}

void declarator_list(compile_context& cx, node* base_type, storage kind) {
  static constexpr node_kind kinds[] = {nk_constant, nk_global, nk_local};
  while (cx.compile_ok) {
    if (!at(cx, tk_identifier)) {
      syntax_error(cx, "identifier expected", cx.current_token.position);
      return;
    }
    const source_position name_position = cx.current_token.position;
    node* n = new_node(cx, kinds[static_cast<int>(kind)], token_name(cx.current_token));
    n->position = name_position;
    next_token(cx);
    // Each name starts again from base_type, so a suffix on one name does not carry over to the
    // next name in the list.
    n->type = parse_name_suffixes(cx, base_type, name_position);
    // Opposite rules for strings: a constant's type must not give a length, while a variable needs
    // one because storage is reserved for it just below.
    if (kind == storage::constant) {
      forbid_string_length(cx, name_position, n->type);
    } else {
      require_string_length(cx, name_position, n->type);
    }
    give_storage(cx, n, kind, name_position);
    if (at(cx, tk_assign)) {
      n->initial_value = parse_initial_value(cx, n->type, kind);
    } else if (kind == storage::constant) {
      syntax_error(cx, "'=' expected here", cx.current_token.position);
    }
    // Declared only after the initial value has been parsed, so the value cannot refer to the name
    // being declared.
    declare(cx, n, name_position);
    if (!at(cx, tk_comma)) break;
    // A comma must be followed by another name: the loop goes round and reports "identifier
    // expected" if there is none.
    next_token(cx);
  }
  require(cx, tk_semicolon, "';' expected here");
}

void declare_type(compile_context& cx) {
  next_token(cx);  // type
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier is expected here", cx.current_token.position);
    return;
  }
  const source_position name_position = cx.current_token.position;
  // Copied into a string of its own, because the current token moves on before make_named_type
  // uses the name.
  const std::u16string name(token_name(cx.current_token));
  next_token(cx);
  require(cx, kw_is, "'is' expected here");
  const source_position type_position = cx.current_token.position;
  node* type = parse_type(cx);
  require_string_length(cx, type_position, type);
  // The name is entered after its type has been parsed, so a named type cannot mention itself.
  declare(cx, make_named_type(cx, name, type), name_position);
  require(cx, tk_semicolon, "';' expected here");
}

// One line of fields: a type and one or more names.
void parse_field_line(compile_context& cx, struct_layout& layout) {
  node* base_type = parse_type(cx);
  while (cx.compile_ok) {
    if (!at(cx, tk_identifier)) {
      syntax_error(cx, "identifier expected", cx.current_token.position);
      return;
    }
    const source_position name_position = cx.current_token.position;
    node* field = new_node(cx, nk_field, token_name(cx.current_token));
    next_token(cx);
    // As in declarator_list, suffixes belong to one name and base_type stays unchanged for the
    // next.
    field->type = parse_name_suffixes(cx, base_type, name_position);
    require_string_length(cx, name_position, field->type);
    // A field that has no valid type or cannot be placed ends the line here, before it is entered
    // in the scope. Placing comes first because layout carries the running state from one field to
    // the next.
    if (!cx.compile_ok || !place_field(cx, layout, field, name_position)) return;
    add_in_progress(cx, field);
    declare(cx, field, name_position);
    if (!at(cx, tk_comma)) break;
    next_token(cx);
  }
  require(cx, tk_semicolon, "';' expected here");
}

// Unlike a named type, the struct is declared before its body is read, and its fields go into a
// frame of their own. The struct and its fields stay on the in-progress list until the closing
// steps clear it. finish_struct runs once, after the last field, and only when no error occurred.
void declare_struct(compile_context& cx) {
  next_token(cx);  // struct
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier is expected here", cx.current_token.position);
    return;
  }
  const source_position name_position = cx.current_token.position;
  node* s = new_node(cx, nk_struct, token_name(cx.current_token));
  s->fields = new_frame(cx);
  declare(cx, s, name_position);
  add_in_progress(cx, s);
  next_token(cx);
  require(cx, tk_lbrace, "'{' expected here");
  open_scope(cx);
  append_frame(cx, s->fields);
  // One layout serves the whole struct, so fields on later lines are placed after those on earlier
  // ones.
  struct_layout layout;
  while (cx.compile_ok && !at(cx, tk_rbrace) && !at(cx, tk_end)) parse_field_line(cx, layout);
  if (cx.compile_ok) finish_struct(cx, layout, s, name_position);
  close_scope(cx);
  clear_in_progress(cx);
  require(cx, tk_rbrace, "'}' expected here");
}

void declare_constant(compile_context& cx) {
  next_token(cx);  // const
  node* type = parse_type(cx);
  declarator_list(cx, type, storage::constant);
}

void declare_local_variables(compile_context& cx) {
  node* type = parse_type(cx);
  declarator_list(cx, type, storage::local);
}

// A 4-byte slot of an area, counted in the routine's slot counters.
uint32_t address_slot(compile_context& cx, node* routine, local_area area) {
  // Count 0 belongs to the value area and count 1 to the address area.
  routine->slot_counts[area == value_area ? 0 : 1]++;
  return allocate_local(cx, 4, 4, area);
}

// Parses one parameter and chooses how it is passed. An in parameter of type bool, int or float
// gets a slot in the value area for the value itself. The others get a 4-byte slot in the address
// area, and an unsized string with mode out or ref takes one more slot in the value area. So `int`
// adds 1 to count 0, while a `ref` string adds 1 to both counts. derive_builtin_row in the emitter
// follows the same scheme, and the two must change together.
void parse_parameter(compile_context& cx, node* routine) {
  parameter_mode mode = mode_in;
  if (at(cx, kw_out) || at(cx, kw_ref)) {
    mode = at(cx, kw_out) ? mode_out : mode_ref;
    next_token(cx);
  }
  node* type = parse_type(cx);
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier expected", cx.current_token.position);
    return;
  }
  const source_position name_position = cx.current_token.position;
  node* p = new_node(cx, nk_parameter, token_name(cx.current_token));
  p->mode = mode;
  p->position = name_position;
  next_token(cx);
  p->type = parse_name_suffixes(cx, type, name_position);
  // Named types are followed: a string with a length cannot pass as a
  // parameter however it is written.
  forbid_string_length(cx, name_position, p->type);
  // Sizes and slots are worked out only for a type that passed the checks.
  if (!cx.compile_ok) return;
  if (mode == mode_in && is_scalar(p->type)) {
    const size_alignment sa = size_and_alignment_of_type(cx, p->type, name_position);
    p->by_value = 1;
    p->slot = allocate_local(cx, sa.size, sa.alignment, value_area);
    routine->slot_counts[0]++;
  } else {
    p->slot = address_slot(cx, routine, address_area);
    if (mode != mode_in && is_unsized_string(p->type)) {
      p->string_slot = static_cast<int32_t>(address_slot(cx, routine, value_area));
    }
  }
  declare(cx, p, name_position);
  add_in_progress(cx, p);
}

void parse_parameter_list(compile_context& cx, node* routine) {
  if (!at(cx, tk_lparen)) {
    syntax_error(cx, "'(' expected", cx.current_token.position);
    return;
  }
  next_token(cx);
  // The empty list is handled apart, because parse_parameter insists on a type and a name.
  if (at(cx, tk_rparen)) {
    next_token(cx);
    return;
  }
  while (cx.compile_ok) {
    parse_parameter(cx, routine);
    if (!at(cx, tk_comma)) break;
    next_token(cx);
  }
  require(cx, tk_rparen, "')' expected");
}

// Reserves the slots a result needs besides the parameters. An array or struct takes one address
// slot, a string takes an address slot and a value slot, and a scalar takes none but is noted in
// count 3. A void result changes nothing. declare_function calls this before the parameters are
// parsed, so these slots are allocated ahead of theirs.
void give_result_slots(compile_context& cx, node* f, node* result) {
  const node_kind kind = resolve_type(result)->kind;
  if (kind == nk_array || kind == nk_struct || kind == nk_string || kind == nk_sized_string) {
    f->result_address_slot = static_cast<int32_t>(address_slot(cx, f, address_area));
  }
  if (kind == nk_string || kind == nk_sized_string) {
    f->result_string_slot = static_cast<int32_t>(address_slot(cx, f, value_area));
  }
  if (kind == nk_bool || kind == nk_int || kind == nk_float) f->slot_counts[3] = 1;
}

// Steps shared by functions and events after the parameter list: the body,
// the final return and the placing of the local areas.
void parse_routine_body(compile_context& cx, node* routine, node* result) {
  if (!at(cx, tk_lbrace)) {
    syntax_error(cx, "'{' expected here", cx.current_token.position);
    return;
  }
  next_token(cx);
  // The body's frame joins the scope that the caller opened for the parameters.
  append_frame(cx, routine->body);
  // Set for the length of the body and put back before the error test, so that a failed body does
  // not leave the context pointing at this routine.
  cx.routine = routine;
  cx.enclosing = routine;
  parse_local_declarations(cx);
  parse_statements(cx);
  cx.routine = nullptr;
  cx.enclosing = cx.program_node;
  if (!cx.compile_ok) return;
  // Only a void routine may run off its end, and it gets a return node of its own; any other
  // result type makes this an error.
  if (!ends_with_return(routine->body)) {
    if (resolve_type(result)->kind != nk_void) {
      semantic_error(cx, "a return statement is expected here", cx.current_token.position);
      return;
    }
    node* implicit_return = new_node(cx, nk_return);
    implicit_return->result_type = result;
    implicit_return->line = cx.current_token.position.line;
    // Goes into the body's frame, so analyse_flow below sees the added return like a written one.
    // It takes the line of the token that ends the body.
    declare(cx, implicit_return, cx.current_token.position);
  }
  analyse_flow(cx, routine->parameters, routine->body);
  require(cx, tk_rbrace, "'}' expected here");
  // Comes last, once the whole body has been parsed and the closing brace found.
  if (cx.compile_ok) place_areas(cx, routine);
}

// After the name of a function: the name token is current.
void declare_function(compile_context& cx, node* result, const source_position& position) {
  forbid_string_length(cx, position, result);
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier expected", cx.current_token.position);
    return;
  }
  node* f = new_node(cx, nk_function, token_name(cx.current_token));
  f->result_type = result;
  f->parameters = new_frame(cx);
  f->body = new_frame(cx);
  // Pushed before the result slots are allocated, so that they fall in the same record as the
  // parameters and locals.
  push_allocation_record(cx);
  give_result_slots(cx, f, result);
  // derive_builtin_row reads the parameter list only for functions carrying -1 here.
  f->required_arguments = -1;
  // Declared before the parameters and the body are parsed, so the body can call the function
  // itself.
  declare(cx, f, cx.current_token.position);
  add_in_progress(cx, f);
  next_token(cx);
  open_scope(cx);
  append_frame(cx, f->parameters);
  parse_parameter_list(cx, f);
  clear_in_progress(cx);
  parse_routine_body(cx, f, result);
  close_scope(cx);
  pop_allocation_record(cx);
}

// The event's declared parameters against the event table.
void check_event_parameters(compile_context& cx, node* e, const source_position& name_position) {
  const std::vector<node*>& listed = cx.predeclared.events[e->event_number].parameter_types;
  size_t index = 0;
  for (node* p = e->parameters->first_node; p && cx.compile_ok; p = p->next) {
    // The frame may hold nodes of other kinds; these are passed over without advancing index.
    if (p->kind != nk_parameter) continue;
    // Must be tested before listed[index] is read. With two listed types, a third parameter
    // arrives with index 2 and is refused here.
    if (index == listed.size()) {
      semantic_error(cx, "too many parameters for this event", name_position);
    } else if (!are_types_compatible(cx, p->type, listed[index], false)) {
      semantic_error(cx, "event parameters have wrong types", name_position);
    } else if (p->mode != mode_in) {
      semantic_error(cx, "event parameter must have mode in", name_position);
    }
    index++;
  }
  // The walk can only find surplus or wrong parameters. Too few show up here: one declared of two
  // listed leaves index at 1.
  if (cx.compile_ok && index < listed.size()) semantic_error(cx, "missing parameters for this event", name_position);
}

void declare_event(compile_context& cx) {
  next_token(cx);  // event
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier expected", cx.current_token.position);
    return;
  }
  const source_position name_position = cx.current_token.position;
  int number = find_event(cx.predeclared, token_name(cx.current_token));
  if (number < 0) {
    semantic_error(cx, "unknown event name", name_position);
    // Keeps the index valid for the uses below; the error already reported means the compilation
    // has failed.
    number = 0;
  } else if (cx.event_declared[static_cast<size_t>(number)]) {
    semantic_error(cx, "event already declared", name_position);
  }
  cx.event_declared[static_cast<size_t>(number)] = true;
  node* e = new_node(cx, nk_event, token_name(cx.current_token));
  e->parameters = new_frame(cx);
  e->body = new_frame(cx);
  e->event_number = static_cast<uint32_t>(number);
  declare(cx, e, name_position);
  add_in_progress(cx, e);
  next_token(cx);
  open_scope(cx);
  push_allocation_record(cx);
  append_frame(cx, e->parameters);
  parse_parameter_list(cx, e);
  // Checked before the body is parsed, so a wrong parameter list is reported ahead of errors in
  // the statements.
  if (cx.compile_ok) check_event_parameters(cx, e, name_position);
  clear_in_progress(cx);
  // Events have no result, so the body is parsed as void and may end without a return.
  parse_routine_body(cx, e, cx.predeclared.basic[nk_void]);
  close_scope(cx);
  pop_allocation_record(cx);
}

// A type-led declaration: global variables or a function.
void declare_variable_or_function(compile_context& cx, bool& function_seen) {
  const source_position start = cx.current_token.position;
  node* type = parse_type(cx);
  if (!cx.compile_ok) return;
  if (!at(cx, tk_identifier)) {
    syntax_error(cx, "identifier expected", cx.current_token.position);
    return;
  }
  // Looks one token past the name without consuming it: `int f(` starts a function, and `int f,`
  // or `int f;` a variable. The name must stay current, since both parsers below begin with it.
  peek_token(cx);
  if (cx.lookahead_token.kind == tk_lparen) {
    function_seen = true;
    declare_function(cx, type, start);
    return;
  }
  if (function_seen) {
    syntax_error(cx, "a variable declaration is not allowed after a function or event", start);
    return;
  }
  declarator_list(cx, type, storage::global);
}

// Only reports. The callers test cx.compile_ok afterwards and skip the declaration when this has
// refused it.
void refuse_after_function(compile_context& cx, bool function_seen, std::string_view message) {
  if (function_seen) syntax_error(cx, message, cx.current_token.position);
}

}  // namespace

void parse_declarations(compile_context& cx) {
  bool function_seen = false;
  while (cx.compile_ok) {
    switch (cx.current_token.kind) {
      case kw_type:
        refuse_after_function(cx, function_seen, "a type declaration is not allowed after a function or event");
        if (cx.compile_ok) declare_type(cx);
        break;
      case kw_struct:
        refuse_after_function(cx, function_seen, "a struct declaration is not allowed after a function or event");
        if (cx.compile_ok) declare_struct(cx);
        break;
      case kw_const:
        refuse_after_function(cx, function_seen, "a const declaration is not allowed after a function or event");
        if (cx.compile_ok) declare_constant(cx);
        break;
      // An identifier here is taken as the name of a type, and parse_type has to accept it.
      case kw_bool: case kw_int: case kw_float: case kw_string: case tk_identifier:
        declare_variable_or_function(cx, function_seen);
        break;
      // void can lead only a function, so no lookahead is needed.
      case kw_void: {
        function_seen = true;
        const source_position start = cx.current_token.position;
        next_token(cx);
        declare_function(cx, cx.predeclared.basic[nk_void], start);
        break;
      }
      case kw_event:
        function_seen = true;
        declare_event(cx);
        break;
      default:
        // The token is left current for the caller to judge.
        return;
    }
  }
}

// Reads declarations in any order and returns, without consuming it, at the first token that
// starts none. There is no ordering rule here, unlike at the top level.
void parse_local_declarations(compile_context& cx) {
  while (cx.compile_ok) {
    switch (cx.current_token.kind) {
      case kw_const: declare_constant(cx); break;
      case kw_struct: declare_struct(cx); break;
      case kw_type: declare_type(cx); break;
      case kw_bool: case kw_int: case kw_float: case kw_string: declare_local_variables(cx); break;
      // An identifier may begin either a variable of a named type or a statement, and only the
      // lookup tells them apart. When it is not a type the token stays current and
      // parse_statements reads it.
      case tk_identifier: {
        node* n = lookup_identifier(cx, token_name(cx.current_token), cx.current_token.position);
        if (!n || !is_type_kind(n->kind)) return;
        declare_local_variables(cx);
        break;
      }
      default:
        return;
    }
  }
}

namespace {

// True for a loop with no condition or with the constant true as its condition. A condition that
// merely happens to hold on each pass does not count.
bool is_endless(const node* loop) {
  const expression* c = loop->condition;
  return !c || (c->kind == ek_bool && c->int_value == 1);
}

}  // namespace

// Judges a frame by its last node alone, descending into nested frames. A block passes its inner
// answer on, and an if needs both branches to end with a return. An empty frame gives false, which
// also ends the recursion.
bool ends_with_return(const frame* f) {
  const node* last = f->last_node;
  if (!last) return false;
  switch (last->kind) {
    case nk_return: case nk_abort: return true;
    case nk_block: return ends_with_return(last->inner);
    case nk_if: return ends_with_return(last->then_frame) && ends_with_return(last->else_frame);
    case nk_switch:
      for (const case_group& group : last->groups) {
        if (!ends_with_return(group.statements)) return false;
      }
      return true;
    // Control cannot pass beyond an endless loop unless a break leaves it, so no return is needed
    // after it.
    case nk_while: case nk_for: return is_endless(last) && !last->has_break;
    default: return false;
  }
}

}  // namespace tavrin::script
