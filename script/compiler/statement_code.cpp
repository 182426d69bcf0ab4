/*
 * Generates p-code for the routines of a parsed script, statement by statement. generate_program
 * walks the declarations, generate_routine emits a prologue and then the body, and generate_list
 * hands each statement to its generator. The returned bool tells whether control flow ends there,
 * so that unreachable statements and jumps are left out. jump_labels passes the break and continue
 * targets down and reports back up whether they were used. Both evaluation stacks must be empty
 * between statements.
 */
#include "script/compiler/statement_code.h"

#include <algorithm>
#include <utility>

#include "foundation/program_error.h"
#include "script/compiler/code_image.h"
#include "script/compiler/expression_code.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

constexpr int32_t no_label = -1;

// The targets that break and continue have at one point of the tree. The `used` flags are set when
// a jump is really emitted, and the loops read them to decide whether code after the body can be
// reached.
struct jump_labels {
  int32_t break_label = no_label;
  int32_t continue_label = no_label;
  bool break_used = false;
  bool continue_used = false;
};

bool generate_list(code_generator& g, const frame* list, jump_labels& labels);

node_kind kind_of_type(const node* type) { return resolve_type(const_cast<node*>(type))->kind; }

// A local without an initialiser yields no code, so it neither fills an empty branch nor hides a
// break that follows it.
bool generates_code(const node* n) {
  return is_statement_kind(n->kind) || (n->kind == nk_local && n->initial_value);
}

// The first statement of a list, looking into blocks; null when the list
// holds nothing that generates code.
const node* first_statement(const frame* list) {
  for (const node* n = list ? list->first_node : nullptr; n; n = n->next) {
    if (!generates_code(n)) continue;
    if (n->kind == nk_block) {
      const node* inner = first_statement(n->inner);
      if (inner) return inner;
      // A block without code counts as absent, so the search goes on behind it.
      continue;
    }
    return n;
  }
  return nullptr;
}

bool is_empty(const frame* list) { return first_statement(list) == nullptr; }

bool is_bool_constant(const expression* e, bool value) {
  return e && e->kind == ek_bool && (e->int_value != 0) == value;
}

// Names the statement that the following instructions belong to. The failure report reads both
// fields at each instruction, so this has to precede the first opcode of a statement.
void set_source_position(code_generator& g, const node* statement, uint32_t line) {
  g.statement_node = statement;
  g.statement_line = line;
}

void goto_label(code_generator& g, int32_t label) {
  gen_pcode(g, P_GOTO);
  emit_jump_operand(g, label);
}

// The value of an initialiser or assignment source into the address below.
void store_into_target(code_generator& g, const node* type, const value_descriptor& target,
                       value_descriptor result) {
  const node_kind kind = kind_of_type(type);
  // The expression has already written its result into the target, so nothing is left to store.
  if (result.kind == dk_stored) return;
  if (kind == nk_bool || kind == nk_int || kind == nk_float) {
    store_value(g, type, result);
  } else if (kind == nk_string || kind == nk_sized_string) {
    if (result.kind != dk_address) program_error("code generation: string without an address");
    // The size comes from the target and not the source, since the capacity of the receiving
    // string is what limits the store.
    push_size(g, target);
    gen_pcode(g, P_STORE_STRING);
  } else {
    if (result.kind != dk_address) program_error("code generation: block without an address");
    store_value(g, type, result);
  }
}

// Expects the variable's address on the stack already; the expression also gets the target so that
// it may build its result in place.
void initialise(code_generator& g, const node* variable, const value_descriptor& target) {
  const value_descriptor result = generate_expression(g, variable->initial_value, target);
  store_into_target(g, variable->type, target, result);
}

void generate_local_initialiser(code_generator& g, const node* n) {
  set_source_position(g, n, n->line);
  load_int_local(g, int64_t{g.int_local_base} + n->address);
  initialise(g, n, address_target(n->type));
}

// Initialises the globals in order of declaration. It is emitted as part of event 0, before that
// event's own statements.
void generate_global_initialisers(code_generator& g) {
  for (const node* n = g.cx.program_node->globals->first_node; n && generation_ok(g); n = n->next) {
    if (n->kind != nk_global || !n->initial_value) continue;
    set_source_position(g, n, n->line);
    load_global(g, n->address);
    initialise(g, n, address_target(n->type));
  }
}

value_descriptor target_address(code_generator& g, const expression* e) {
  value_descriptor d = generate_expression(g, e, {});
  if (d.kind != dk_address) program_error("code generation: a statement needs an address");
  return d;
}

void generate_clear(code_generator& g, const node* n) {
  set_source_position(g, n, n->line);
  const value_descriptor d = target_address(g, n->object);
  const node_kind kind = kind_of_type(n->object->type);
  // A string's size is taken from its descriptor, because for a string passed by address it can be
  // known at run time only. Other types have a fixed size.
  if (kind == nk_string || kind == nk_sized_string) {
    push_size(g, d);
  } else {
    push_int_constant(g, resolve_type(n->object->type)->size);
  }
  gen_pcode(g, P_CLEAR);
}

// Codes 1 to 17 index the table directly; 0 is the plain assignment, handled before the lookup.
// Codes 12 to 14 are the bool forms and use opcodes that work on stack values, while 15 to 17 are
// their int counterparts that work on the target's address.
uint8_t compound_opcode(int32_t code) {
  static constexpr uint8_t opcodes[] = {0, P_ADD4_TO, P_SUB4_TO, P_MUL4_TO, P_DIV4_TO, P_MOD4_TO,
                                        P_ADD_TO_FLT4, P_SUB_TO_FLT4, P_MUL_TO_FLT4, P_DIV_TO_FLT4,
                                        P_ASL4_TO, P_ASR4_TO, P_BITAND4, P_BITOR4, P_BITXOR4,
                                        P_BITAND4_TO, P_BITOR4_TO, P_BITXOR4_TO};
  if (code < 1 || code > 17) program_error("code generation: bad assignment code");
  return opcodes[code];
}

void generate_assignment(code_generator& g, const node* n) {
  set_source_position(g, n, n->line);
  const node* type = n->object->type;
  // The target's address is produced before the source, so side effects in an index expression on
  // the left come first.
  const value_descriptor target = target_address(g, n->object);
  const int32_t code = n->assignment_code;
  if (code >= 12 && code <= 14) {
    // A bool is one byte: read it, combine, and store one byte back.
    gen_pcode(g, P_DUP_ADDR);
    gen_pcode(g, P_VALUE_I1);
    value_descriptor source = generate_expression(g, n->source, {});
    load_value(g, type, source);
    gen_pcode(g, compound_opcode(code));
    gen_pcode(g, P_STORE_I1);
    return;
  }
  value_descriptor source = generate_expression(g, n->source, {});
  if (code == 0) {
    store_into_target(g, type, target, source);
    return;
  }
  load_value(g, n->source->type, source);
  gen_pcode(g, compound_opcode(code));
}

void generate_step(code_generator& g, const node* n) {
  set_source_position(g, n, n->line);
  target_address(g, n->source->left);
  const int32_t code = n->source->operator_code;
  // Prefix and postfix forms share one opcode because a statement makes no use of the result.
  gen_pcode(g, code == op_prefix_increment || code == op_postfix_increment ? P_INC4 : P_DEC4);
}

void generate_return(code_generator& g, const node* n) {
  const node* routine = g.current_routine;
  if (routine->kind == nk_function) {
    set_source_position(g, n, n->line);
    const node_kind kind = kind_of_type(routine->result_type);
    // A bool, int or float result simply stays on the value stack for the caller.
    if (kind == nk_bool || kind == nk_int || kind == nk_float) {
      value_descriptor d = generate_expression(g, n->source, {});
      load_value(g, routine->result_type, d);
    } else if (kind != nk_void) {
      // Other results go to memory of the caller. The prologue saved its address in this slot, so
      // the slot is loaded and then read to get the address itself.
      load_address_local(g, int64_t{g.address_local_base} + routine->result_address_slot);
      gen_pcode(g, P_VALUE_A4);
      value_descriptor target = address_target(routine->result_type);
      if (kind == nk_string) {
        target.size_mode = size_in_cell;
        // An unsized string result has a capacity known to the caller alone, so the size is taken
        // from the cell the prologue filled.
        target.size_cell = static_cast<int32_t>(g.int_local_base + static_cast<uint32_t>(routine->result_string_slot));
      }
      store_into_target(g, routine->result_type, target, generate_expression(g, n->source, target));
    }
    // The results leave with the return. Taking them off the counted depths lets the empty-stack
    // check after this statement pass.
    adjust_stack_depths(g, -int64_t{routine->slot_counts[slot_value_results]},
                        -int64_t{routine->slot_counts[slot_address_results]});
  }
  gen_pcode(g, P_RETURN);
}

void generate_assert(code_generator& g, const node* n) {
  // A condition known to be true needs no test. One known to be false is still emitted, and
  // generate_statement then treats the flow as ended.
  if (is_bool_constant(n->condition, true)) return;
  set_source_position(g, n, n->line);
  value_descriptor d = generate_expression(g, n->condition, {});
  load_value(g, g.cx.predeclared.basic[nk_bool], d);
  gen_pcode(g, P_ASSERT);
}

bool generate_if(code_generator& g, const node* n, jump_labels& labels) {
  // With a constant condition just the chosen branch is generated, and its result tells whether
  // flow ends.
  if (n->condition->kind == ek_bool) {
    return generate_list(g, n->condition->int_value ? n->then_frame : n->else_frame, labels);
  }
  set_source_position(g, n, n->line);
  const node* first_then = first_statement(n->then_frame);
  const node* first_else = first_statement(n->else_frame);
  // A branch that begins with break needs no code of its own: the condition jumps straight to the
  // loop's or switch's end, and the other branch follows without a jump around it. The three cases
  // below do the same for continue and for the else branch.
  if (first_then && first_then->kind == nk_break && labels.break_label != no_label) {
    generate_condition_jump(g, n->condition, true, labels.break_label);
    labels.break_used = true;
    return generate_list(g, n->else_frame, labels);
  }
  if (first_then && first_then->kind == nk_continue && labels.continue_label != no_label) {
    generate_condition_jump(g, n->condition, true, labels.continue_label);
    labels.continue_used = true;
    return generate_list(g, n->else_frame, labels);
  }
  if (first_else && first_else->kind == nk_break && labels.break_label != no_label) {
    generate_condition_jump(g, n->condition, false, labels.break_label);
    labels.break_used = true;
    return generate_list(g, n->then_frame, labels);
  }
  if (first_else && first_else->kind == nk_continue && labels.continue_label != no_label) {
    generate_condition_jump(g, n->condition, false, labels.continue_label);
    labels.continue_used = true;
    return generate_list(g, n->then_frame, labels);
  }
  // With an empty then branch the test is turned round to skip the else part. If both are empty
  // the condition is still evaluated, for its side effects.
  if (!first_then) {
    const int32_t end = new_label(g);
    generate_condition_jump(g, n->condition, true, end);
    generate_list(g, n->else_frame, labels);
    define_label(g, end);
    return false;
  }
  const int32_t else_label = new_label(g);
  generate_condition_jump(g, n->condition, false, else_label);
  const bool then_ends = generate_list(g, n->then_frame, labels);
  if (!first_else) {
    define_label(g, else_label);
    return false;
  }
  int32_t end = no_label;
  // No jump over the else part is needed when the then branch already left, for example through a
  // return.
  if (!then_ends) {
    end = new_label(g);
    goto_label(g, end);
  }
  define_label(g, else_label);
  const bool else_ends = generate_list(g, n->else_frame, labels);
  if (end != no_label) define_label(g, end);
  // Flow ends after the whole statement when neither branch can run on.
  return then_ends && else_ends;
}

bool generate_while(code_generator& g, const node* n, jump_labels& outer) {
  if (is_bool_constant(n->condition, false)) return false;
  jump_labels inner{new_label(g), new_label(g)};
  const int32_t cont = inner.continue_label, brk = inner.break_label;
  if (is_bool_constant(n->condition, true)) {
    define_label(g, cont);
    // The jump back is left out when the body cannot reach its end.
    if (!generate_list(g, n->body, inner)) goto_label(g, cont);
    define_label(g, brk);
    (void)outer;
    // A loop on a true condition is left downwards through a break alone, so without one the
    // statements after it are unreachable.
    return !inner.break_used;
  }
  const int32_t top = new_label(g);
  // The test stands below the body, so a turn costs one conditional jump, and this jump makes the
  // first test come before the first turn. With an empty body the test follows directly and the
  // jump would lead to the next instruction.
  if (!is_empty(n->body)) goto_label(g, cont);
  define_label(g, top);
  generate_list(g, n->body, inner);
  define_label(g, cont);
  // The body's statements moved the source position, so it is set back to the loop's line for the
  // test.
  set_source_position(g, n, n->line);
  generate_condition_jump(g, n->condition, true, top);
  define_label(g, brk);
  return false;
}

bool generate_for(code_generator& g, const node* n) {
  jump_labels inner{new_label(g), new_label(g)};
  const int32_t cont = inner.continue_label, brk = inner.break_label;
  const int32_t top = new_label(g);
  generate_list(g, n->init_frame, inner);
  if (!n->condition || is_bool_constant(n->condition, true)) {
    define_label(g, top);
    const bool body_ends = generate_list(g, n->body, inner);
    define_label(g, cont);
    // The step is reachable by running off the body's end or by continue. If neither happens, the
    // step and the jump back are dropped.
    if (!body_ends || inner.continue_used) {
      generate_list(g, n->step_frame, inner);
      goto_label(g, top);
    }
    define_label(g, brk);
    return !inner.break_used;
  }
  // The initialisation above has been emitted already and still runs once; body and step are not
  // generated.
  if (is_bool_constant(n->condition, false)) {
    define_label(g, cont);
    define_label(g, brk);
    return false;
  }
  const int32_t test = new_label(g);
  // Enters at the test, past body and step. For i = 0; i < 3; i++ the test runs four times, the
  // body three times with 0, 1 and 2, and the step after each turn.
  if (!(is_empty(n->body) && is_empty(n->step_frame))) goto_label(g, test);
  define_label(g, top);
  const bool body_ends = generate_list(g, n->body, inner);
  define_label(g, cont);
  if (!body_ends || inner.continue_used) generate_list(g, n->step_frame, inner);
  define_label(g, test);
  // Statements that prepare the condition belong behind the test label, so that they run again
  // before each test.
  generate_list(g, n->condition_frame, inner);
  set_source_position(g, n, n->line);
  generate_condition_jump(g, n->condition, true, top);
  define_label(g, brk);
  return false;
}

void generate_group(code_generator& g, const case_group& group, int32_t break_label, jump_labels& outer,
                    bool goto_after) {
  // Inside a group break leads to the end of the switch, while continue still means the enclosing
  // loop.
  jump_labels inner{break_label, outer.continue_label};
  const bool ends = generate_list(g, group.statements, inner);
  // Passed on so that the enclosing loop keeps its step. The break flag stays here, because a
  // break in a switch does not leave the loop.
  outer.continue_used |= inner.continue_used;
  // Jumps past the groups that follow, so a group never falls through into the next one.
  if (goto_after && !ends) goto_label(g, break_label);
}

bool generate_switch(code_generator& g, const node* n, jump_labels& outer) {
  const int32_t brk = new_label(g);
  if (n->condition->kind == ek_int) {
    // The last group is the default and is taken when no label matches, so `groups` must not be
    // empty.
    const case_group* chosen = &n->groups.back();
    for (const case_group& group : n->groups) {
      if (std::find(group.labels.begin(), group.labels.end(), n->condition->int_value) != group.labels.end()) {
        chosen = &group;
      }
    }
    generate_group(g, *chosen, brk, outer, false);
    define_label(g, brk);
    return false;
  }
  set_source_position(g, n, n->line);
  value_descriptor d = generate_expression(g, n->condition, {});
  load_value(g, g.cx.predeclared.basic[nk_int], d);
  std::vector<int32_t> group_labels;
  std::vector<std::pair<int64_t, int32_t>> cases;
  for (const case_group& group : n->groups) {
    group_labels.push_back(new_label(g));
    for (int64_t value : group.labels) cases.emplace_back(value, group_labels.back());
  }
  // The table is written in ascending signed order, so -1 stands before 3 although its 32-bit
  // pattern is larger.
  std::stable_sort(cases.begin(), cases.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  gen_pcode(g, P_SWITCH);
  // The count is written as a signed 16-bit number, which ends at 32767.
  if (cases.size() > 32767) {
    code_too_large(g);
    return false;
  }
  emit_i16(g, static_cast<int64_t>(cases.size()));
  // Layout: count, values, one jump per value, then the default jump. Labels 7 for the first group
  // and 3 for the second give 2, then 3 and 7, then jumps to the second and the first group, then
  // the jump to the last.
  for (const auto& c : cases) emit_u32(g, static_cast<uint32_t>(c.first));
  for (const auto& c : cases) emit_jump_operand(g, c.second);
  emit_jump_operand(g, group_labels.back());
  for (size_t i = 0; i < n->groups.size() && generation_ok(g); i++) {
    define_label(g, group_labels[i]);
    generate_group(g, n->groups[i], brk, outer, true);
  }
  define_label(g, brk);
  // Reports that flow goes on even if each group ends, so statements after a switch are still
  // generated.
  return false;
}

// Generates one statement; true when control flow ends after it.
bool generate_statement(code_generator& g, const node* n, jump_labels& labels) {
  switch (n->kind) {
    case nk_local: generate_local_initialiser(g, n); return false;
    case nk_clear: generate_clear(g, n); return false;
    case nk_assignment: generate_assignment(g, n); return false;
    case nk_step: generate_step(g, n); return false;
    case nk_call:
      set_source_position(g, n, n->line);
      generate_call(g, n->source, {});
      return false;
    case nk_return: generate_return(g, n); return true;
    case nk_break:
      goto_label(g, labels.break_label);
      labels.break_used = true;
      return true;
    case nk_continue:
      goto_label(g, labels.continue_label);
      labels.continue_used = true;
      return true;
    case nk_abort:
      set_source_position(g, n, n->line);
      gen_pcode(g, P_ABORT);
      return true;
    case nk_assert: generate_assert(g, n); return is_bool_constant(n->condition, false);
    case nk_block: return generate_list(g, n->inner, labels);
    case nk_if: return generate_if(g, n, labels);
    case nk_switch: return generate_switch(g, n, labels);
    case nk_while: return generate_while(g, n, labels);
    case nk_for: return generate_for(g, n);
    default: program_error("generate_statement: not a statement");
  }
}

// A statement must consume what it pushes. Leftovers would shift the operands of later code, so an
// imbalance is a program error.
void require_empty_stacks(const code_generator& g) {
  if (g.depth.value != 0 || g.depth.address != 0) program_error("code generation: stacks not empty between statements");
}

bool generate_list(code_generator& g, const frame* list, jump_labels& labels) {
  if (!list) return false;
  for (const node* n = list->first_node; n; n = n->next) {
    // After a failure the list claims to end, which keeps the callers from adding jumps and
    // further statements.
    if (!generation_ok(g)) return true;
    if (!generates_code(n)) continue;
    require_empty_stacks(g);
    const bool ends = generate_statement(g, n, labels);
    if (generation_ok(g)) require_empty_stacks(g);
    // What follows in the same list can no longer be reached and is skipped.
    if (ends) return true;
  }
  return false;
}

void store_parameter(code_generator& g, const node* p) {
  set_source_position(g, p, p->position.line);
  // A small value goes straight into its own cell; a parameter held by address gets the address
  // word stored instead.
  if (!held_by_address(p)) {
    load_int_local(g, int64_t{g.int_local_base} + p->slot);
    gen_pcode(g, kind_of_type(p->type) == nk_bool ? P_STORE_I1 : P_STORE_I4);
    return;
  }
  load_address_local(g, int64_t{g.address_local_base} + p->slot);
  gen_pcode(g, P_STORE_A4);
  // An unsized string also brings its capacity on the value stack, kept here for later stores and
  // for the failure report.
  if (p->string_slot >= 0) {
    load_int_local(g, int64_t{g.int_local_base} + p->string_slot);
    gen_pcode(g, P_STORE_I4);
  }
}

void generate_prologue(code_generator& g, const node* routine) {
  // The caller has pushed the arguments, so the counted depths start from them and the stores
  // below bring them back to zero.
  adjust_stack_depths(g, routine->slot_counts[slot_value_parameters], routine->slot_counts[slot_address_parameters]);
  std::vector<const node*> parameters;
  for (const node* p = routine->parameters->first_node; p; p = p->next) {
    if (p->kind == nk_parameter) parameters.push_back(p);
  }
  // The last argument lies on top, so storing runs backwards: for parameters a, b, c it is c, b,
  // a. The result's address and capacity come off last, so they have to lie below the arguments.
  for (size_t i = parameters.size(); i-- > 0;) store_parameter(g, parameters[i]);
  if (routine->result_address_slot >= 0) {
    load_address_local(g, int64_t{g.address_local_base} + routine->result_address_slot);
    gen_pcode(g, P_STORE_A4);
  }
  if (routine->result_string_slot >= 0) {
    load_int_local(g, int64_t{g.int_local_base} + routine->result_string_slot);
    gen_pcode(g, P_STORE_I4);
  }
}

void finish_routine(code_generator& g, node* routine) {
  // Collects the deepest stack use of the routine, to be recorded in its slot counts. The
  // generated start handler has no node and passes null.
  const stack_counts maxima = merge_stack_maxima(g);
  if (routine) {
    routine->slot_counts[slot_value_maximum] = static_cast<uint32_t>(maxima.value);
    routine->slot_counts[slot_address_maximum] = static_cast<uint32_t>(maxima.address);
    routine->slot_counts[slot_return_maximum] = static_cast<uint32_t>(maxima.returns);
  }
  // Open labels are an error only after successful generation; a failed one may stop before
  // defining them.
  if (generation_ok(g) && !labels_resolved(g)) program_error("code generation: unresolved labels");
  release_labels(g);
  g.current_routine = nullptr;
}

void generate_routine(code_generator& g, node* routine) {
  reset_stack_depths(g);
  g.current_routine = routine;
  // The value area lies behind the saved registers in the state block, while the address area lies
  // in a block of its own and needs no such shift.
  g.int_local_base = routine->value_area_base + saved_registers_size;
  g.address_local_base = routine->address_area_base;
  g.statement_line = routine->position.line;
  g.statement_node = routine;
  if (routine->kind == nk_function) {
    // The entry is recorded before the prologue, since a call has to run the code that stores the
    // arguments.
    g.function_entry[routine] = code_position(g);
  } else {
    if (routine->event_number >= static_cast<uint32_t>(event_count)) program_error("generate_routine: bad event");
    g.event_entry[routine->event_number] = code_position(g);
  }
  generate_prologue(g, routine);
  // Placed after the prologue, when the stacks are empty again, and before the body, so the
  // handler sees initialised globals.
  if (routine->kind == nk_event && routine->event_number == 0) generate_global_initialisers(g);
  jump_labels labels;
  generate_list(g, routine->body, labels);
  finish_routine(g, routine);
}

// Stands in for event 0 when the script does not declare it, so that its globals are still
// initialised. It consists of the initialisers and a return, which is attributed to the end of the
// text.
void generate_start_handler(code_generator& g) {
  reset_stack_depths(g);
  g.event_defined[0] = true;
  g.event_entry[0] = code_position(g);
  generate_global_initialisers(g);
  g.statement_line = g.cx.end_of_text.line;
  g.statement_node = g.cx.program_node;
  gen_pcode(g, P_RETURN);
  finish_routine(g, nullptr);
}

}  // namespace

void generate_program(code_generator& g) {
  g.event_defined = g.cx.event_declared;
  // The head is reserved before the first routine, so that the entry positions recorded later
  // already lie behind it.
  reserve_image_head(g);
  for (node* n = g.cx.program_node->globals->first_node; n && generation_ok(g); n = n->next) {
    if (n->kind == nk_function || n->kind == nk_event) generate_routine(g, n);
  }
  // Runs after the loop and relies on the flags copied from the declarations, so a handler written
  // in the script takes precedence.
  if (generation_ok(g) && !g.event_defined[0]) generate_start_handler(g);
}

}  // namespace tavrin::script
