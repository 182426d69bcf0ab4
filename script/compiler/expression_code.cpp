/*
 * Turns expression trees into stack-machine instructions through the emitter. generate_expression
 * dispatches on the node kind and returns a descriptor saying where the result is: a constant not
 * yet pushed, a value on the value stack, or an address on the address stack with its string size
 * if known. load_value and store_value then turn that descriptor into a pushed value or a finished
 * store, so constants and addresses cost no load until one is needed. Byte offsets travel down
 * through the target descriptor, which lets nested fields and constant indexes collapse into one
 * address. Calls and aggregates without a temporary write through a destination address that must
 * be pushed before they are generated.
 */
#include "script/compiler/expression_code.h"

#include <cstring>

#include "foundation/program_error.h"
#include "script/compiler/expressions.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

// Pushed as the result size before a call and reported in the descriptor after it. The two uses
// must agree, and the temporary must have room for this many bytes.
constexpr int32_t string_temporary_size = 2050;  // a string(1024)

// resolve_type takes a non-const node, hence the casts here and in size_of_type. Kinds are
// compared after resolving, since the type on an expression or parameter may still need it.
node_kind kind_of_type(const node* type) { return resolve_type(const_cast<node*>(type))->kind; }
uint32_t size_of_type(const node* type) { return resolve_type(const_cast<node*>(type))->size; }

void require_address(const value_descriptor& d) {
  if (d.kind != dk_address) program_error("code generation: an address is required");
}

value_descriptor empty_target() { return {}; }

// Size fields of a kind-4 result of a string(N) object.
value_descriptor sized_address(const node* type) {
  value_descriptor d;
  d.kind = dk_address;
  // Only string(N) gets size fields here. For other types the size mode keeps its default, and
  // push_size on such a descriptor ends in a program error.
  if (kind_of_type(type) == nk_sized_string) {
    d.size_mode = size_constant;
    d.size = static_cast<int32_t>(size_of_type(type));
  }
  return d;
}

// Leaves exactly one scalar on the value stack. A constant operand emits nothing in
// generate_expression and is pushed by load_value with this type.
void load_as(code_generator& g, const expression* e, const node* type) {
  value_descriptor d = generate_expression(g, e, empty_target());
  load_value(g, type, d);
}

// The returned descriptor matters to callers that still need the string size or want to load
// through the address later.
value_descriptor load_as_address(code_generator& g, const expression* e) {
  value_descriptor d = generate_expression(g, e, empty_target());
  require_address(d);
  return d;
}

const node* basic(const code_generator& g, node_kind kind) { return g.cx.predeclared.basic[kind]; }

// ---- Operators ----

uint8_t binary_opcode(int32_t code) {
  // Bool and int forms share the bitwise opcodes, so the distinction between them survives only in
  // operand_kind, which decides how each operand is loaded.
  switch (code) {
    case op_bool_and: case op_int_and: return P_BITAND4;
    case op_bool_or: case op_int_or: return P_BITOR4;
    case op_bool_xor: case op_int_xor: return P_BITXOR4;
    case op_shift_left: return P_ASL4;
    case op_shift_right: return P_ASR4;
    case op_int_add: return P_ADD4;
    case op_int_subtract: return P_SUB4;
    case op_int_multiply: return P_MUL4;
    case op_int_divide: return P_DIV4;
    case op_int_remainder: return P_MOD4;
    case op_float_add: return P_ADD_FLT4;
    case op_float_subtract: return P_SUB_FLT4;
    case op_float_multiply: return P_MUL_FLT4;
    case op_float_divide: return P_DIV_FLT4;
    default: program_error("code generation: not a binary operator");
  }
}

node_kind operand_kind(int32_t code) {
  switch (code) {
    case op_bool_and: case op_bool_or: case op_bool_xor: return nk_bool;
    case op_float_add: case op_float_subtract: case op_float_multiply: case op_float_divide: return nk_float;
    default: return nk_int;
  }
}

value_descriptor generate_operation(code_generator& g, const expression* e) {
  const int32_t code = e->operator_code;
  switch (code) {
    case op_and_then:
    case op_or_else: {
      load_as(g, e->left, basic(g, nk_bool));
      // The instruction carries a jump over the right operand, so that operand runs only when the
      // left one has not settled the result.
      gen_pcode(g, code == op_and_then ? P_CAND : P_COR);
      const int32_t end = new_label(g);
      emit_jump_operand(g, end);
      load_as(g, e->right, basic(g, nk_bool));
      define_label(g, end);
      break;
    }
    case op_compare: {
      // Both operands are loaded with the left one's type, and that type also selects float
      // comparison below, so the two operand types must agree.
      const node* type = e->left->type;
      load_as(g, e->left, type);
      load_as(g, e->right, type);
      gen_pcode(g, P_CMP_4);
      // The relation is a sum of mask bits, for example 1 + 2 = 3 for less-or-equal, and can reach
      // 7. compare_float is added to it in the same byte, so it has to stay clear of those three
      // bits.
      emit_u8(g, e->relation + (kind_of_type(type) == nk_float ? compare_float : 0));
      break;
    }
    case op_compare_strings:
      // The strings stay on the address stack and are compared there; nothing is loaded as a value
      // and the descriptors' sizes are not needed.
      load_as_address(g, e->left);
      load_as_address(g, e->right);
      gen_pcode(g, P_CMP_STR);
      emit_u8(g, e->relation);
      break;
    case op_int_plus: load_as(g, e->left, basic(g, nk_int)); break;
    case op_float_plus: load_as(g, e->left, basic(g, nk_float)); break;
    case op_int_negate: load_as(g, e->left, basic(g, nk_int)); gen_pcode(g, P_NEG4); break;
    case op_float_negate: load_as(g, e->left, basic(g, nk_float)); gen_pcode(g, P_NEG_FLT4); break;
    case op_not: load_as(g, e->left, basic(g, nk_bool)); gen_pcode(g, P_NOT_BOOL); break;
    case op_complement: load_as(g, e->left, basic(g, nk_int)); gen_pcode(g, P_NOT4); break;
    case op_prefix_decrement:
    case op_prefix_increment: {
      value_descriptor d = load_as_address(g, e->left);
      // Two copies of the address are needed: one for the update and one for the load. Updating
      // first makes the loaded value the new one.
      gen_pcode(g, P_DUP_ADDR);
      gen_pcode(g, code == op_prefix_increment ? P_INC4 : P_DEC4);
      load_value(g, basic(g, nk_int), d);
      break;
    }
    case op_postfix_decrement:
    case op_postfix_increment: {
      value_descriptor d = load_as_address(g, e->left);
      gen_pcode(g, P_DUP_ADDR);
      // The load comes before the update, so the old value is already on the value stack when the
      // variable changes. The remaining address copy serves the update.
      load_value(g, basic(g, nk_int), d);
      gen_pcode(g, code == op_postfix_increment ? P_INC4 : P_DEC4);
      break;
    }
    default: {
      const node* type = basic(g, operand_kind(code));
      // Left goes before right; subtraction, division, remainder and shifts depend on this order.
      load_as(g, e->left, type);
      load_as(g, e->right, type);
      gen_pcode(g, binary_opcode(code));
      break;
    }
  }
  // Each case above leaves its result on the value stack, so one descriptor serves them all.
  value_descriptor result;
  result.kind = dk_value;
  return result;
}

// ---- Names ----

value_descriptor generate_parameter(code_generator& g, const expression* e, int64_t offset) {
  const node* p = e->variable;
  if (!held_by_address(p)) {
    // A by-value parameter lives in the integer locals, so the offset can be folded into the
    // local's own address.
    load_int_local(g, int64_t{g.int_local_base} + p->slot + offset);
    return sized_address(p->type);
  }
  // The local cell holds the object's address, not the object. P_VALUE_A4 fetches that address
  // first, and the offset is added afterwards because it counts from the object and not from the
  // cell.
  load_address_local(g, int64_t{g.address_local_base} + p->slot);
  gen_pcode(g, P_VALUE_A4);
  add_address_offset(g, offset);
  value_descriptor d;
  d.kind = dk_address;
  // The size of such a string is known only at run time. generate_call pushes it as an extra value
  // for exactly this kind of formal, and string_slot names the cell where it is found.
  if (p->mode != mode_in && is_unsized_string(p->type)) {
    d.size_mode = size_in_cell;
    d.size_cell = static_cast<int32_t>(g.int_local_base + static_cast<uint32_t>(p->string_slot));
  }
  return d;
}

value_descriptor generate_index(code_generator& g, const expression* e, int64_t offset) {
  const node* array = resolve_type(e->prefix->type);
  const int64_t element_size = size_of_type(array->element);
  value_descriptor inner;
  if (e->index->kind == ek_int) {
    // A constant index becomes part of the offset and needs no P_INDEX. With 8-byte elements,
    // index 3 and an outer offset of 4, the prefix is asked for offset 3 * 8 + 4 = 28.
    inner.offset = e->index->int_value * element_size + offset;
    require_address(generate_expression(g, e->prefix, inner));
  } else {
    // The outer offset goes into the prefix address before indexing. The sum is the same in either
    // order, and this way it can merge with the prefix's own offset.
    inner.offset = offset;
    require_address(generate_expression(g, e->prefix, inner));
    load_as(g, e->index, basic(g, nk_int));
    gen_pcode(g, P_INDEX);
    // Both operands are 24 bits wide, so 16777215 is the largest count or element size that fits.
    // After the error, zeros are still written so that the instruction has its operands.
    if (array->count > 16777215 || element_size > 16777215) {
      code_too_large(g);
      emit_u24(g, 0);
      emit_u24(g, 0);
    } else {
      emit_u24(g, array->count);
      emit_u24(g, element_size);
    }
  }
  return sized_address(e->type);
}

value_descriptor generate_field(code_generator& g, const expression* e, int64_t offset) {
  value_descriptor inner;
  // Offsets add up on the way down: a field at 4 inside a field at 16 reaches the variable as one
  // offset of 20.
  inner.offset = offset + e->field->offset;
  require_address(generate_expression(g, e->prefix, inner));
  return sized_address(e->type);
}

value_descriptor generate_pool_constant(code_generator& g, const expression* e, int64_t offset) {
  gen_pcode(g, P_LOAD_CONST);
  // The position must be taken after the opcode and before the operand, because it has to point at
  // the operand itself. Only the low 16 bits of the pool number are written there.
  g.constant_references.push_back({e->constant, code_position(g)});
  emit_u16(g, static_cast<uint16_t>(e->constant->number & 0xFFFF));
  add_address_offset(g, offset);
  value_descriptor d;
  d.kind = dk_address;
  if (is_string_kind(kind_of_type(e->type))) {
    d.size_mode = size_constant;
    d.size = static_cast<int32_t>(e->constant->bytes.size());
  }
  return d;
}

// ---- Aggregates ----

void generate_aggregate_body(code_generator& g, const expression* e, bool advance);

// Stores one element through the address on top of the address stack. With advance set, the
// address is left just past the element for the next store; without it, the address is used up.
void element_store(code_generator& g, bool advance, const node* type, const expression* value) {
  const node_kind kind = kind_of_type(type);
  const int64_t size = size_of_type(type);
  // A call without a temporary writes straight into the element. It uses up the address it is
  // given, so a copy is kept underneath when advancing and moved on by the element size
  // afterwards.
  if (value->kind == ek_call && value->result_temporary < 0 &&
      (kind == nk_array || kind == nk_struct || is_string_kind(kind))) {
    if (advance) gen_pcode(g, P_DUP_ADDR);
    generate_call(g, value, address_target(type));
    if (advance) add_address_offset(g, size);
    return;
  }
  if (value->kind == ek_fill_aggregate || value->kind == ek_list_aggregate) {
    // Nested aggregates are written in place and follow the same advance rule, so no temporary or
    // block copy is needed.
    generate_aggregate_body(g, value, advance);
    return;
  }
  value_descriptor d = generate_expression(g, value, empty_target());
  if (d.kind == dk_stored) program_error("code generation: element without a value");
  if (!advance) {
    store_value(g, type, d);
    return;
  }
  switch (kind) {
    case nk_bool: load_value(g, type, d); gen_pcode(g, P_STORE_FIELD_I1); break;
    case nk_int: case nk_float: load_value(g, type, d); gen_pcode(g, P_STORE_FIELD_I4); break;
    // The size pushed is that of the destination type, not the length of the source string. The
    // source address is already on the stack from generate_expression.
    case nk_sized_string: push_int_constant(g, size); gen_pcode(g, P_STORE_FIELD_STRING); break;
    case nk_array: case nk_struct: push_int_constant(g, size); gen_pcode(g, P_STORE_FIELD_BLOCK); break;
    default: program_error("code generation: bad element type");
  }
}

std::vector<const node*> fields_in_order(const node* s) {
  std::vector<const node*> fields;
  // The list may hold nodes other than fields. Their relative order is kept because aggregate
  // arguments are matched to fields by position.
  for (const node* n = s->fields->first_node; n; n = n->next) {
    if (n->kind == nk_field) fields.push_back(n);
  }
  return fields;
}

// Writes the aggregate through the address on top of the address stack.
void generate_aggregate_body(code_generator& g, const expression* e, bool advance) {
  const node* type = resolve_type(e->type);
  if (e->kind == ek_fill_aggregate) {
    const int64_t element_size = size_of_type(type->element);
    // The first element is stored through a copy of the address, then P_EXPAND_UNC_AGGREGATE gets
    // the element size and count, such as 4 and 10 for ten ints. A further copy is kept only when
    // the caller needs the address past the whole array.
    gen_pcode(g, P_DUP_ADDR);
    element_store(g, false, type->element, e->element);
    if (advance) gen_pcode(g, P_DUP_ADDR);
    gen_pcode(g, P_EXPAND_UNC_AGGREGATE);
    emit_u32(g, static_cast<uint32_t>(element_size));
    emit_u32(g, type->count);
    if (advance) add_address_offset(g, type->size);
    return;
  }
  const size_t n = e->arguments.size();
  if (type->kind == nk_array) {
    for (size_t i = 0; i < n; i++) {
      // The last element advances only if the caller asked for it, so without advance the final
      // store takes the address off the stack.
      element_store(g, i + 1 < n || advance, type->element, e->arguments[i].value);
    }
    return;
  }
  const std::vector<const node*> fields = fields_in_order(type);
  if (fields.size() != n) program_error("code generation: struct aggregate without all fields");
  int64_t previous_end = 0;
  for (size_t i = 0; i < n; i++) {
    // Skips the gap between fields. If a 1-byte field at 0 is followed by one at 4, the first
    // store leaves the address at 1 and 3 is added here. A zero gap emits nothing.
    add_address_offset(g, fields[i]->offset - previous_end);
    element_store(g, i + 1 < n || advance, fields[i]->type, e->arguments[i].value);
    previous_end = fields[i]->offset + size_of_type(fields[i]->type);
  }
  // Covers the bytes after the last field, so that the address ends at the full struct size and
  // the next array element starts in the right place.
  if (advance) add_address_offset(g, type->size - previous_end);
}

value_descriptor generate_aggregate(code_generator& g, const expression* e, const value_descriptor& target) {
  if (e->result_temporary >= 0) {
    load_int_local(g, int64_t{g.int_local_base} + e->result_temporary);
    // The body uses up one copy of the temporary's address; the other remains as the result. The
    // requested offset is added only after the body, since the aggregate must be written from its
    // start.
    gen_pcode(g, P_DUP_ADDR);
    generate_aggregate_body(g, e, false);
    value_descriptor d = sized_address(e->type);
    add_address_offset(g, target.offset);
    return d;
  }
  require_address(target);
  generate_aggregate_body(g, e, false);
  return {};
}

}  // namespace

// Caller and callee both decide by this test: generate_call chooses between pushing an address and
// a value, and generate_parameter chooses how to read it back. They must stay in step.
bool held_by_address(const node* parameter) { return !parameter->by_value; }

// Describes a destination whose address the caller has already pushed. For string(N) it carries
// the size that generate_call passes on as the limit of the result.
value_descriptor address_target(const node* type) {
  value_descriptor d = sized_address(type);
  return d;
}

value_descriptor generate_expression(code_generator& g, const expression* e, value_descriptor target) {
  // The offset concerns results that have an address. Scalar constants and operations ignore it.
  const int64_t offset = target.offset;
  value_descriptor d;
  switch (e->kind) {
    case ek_bool:
    case ek_int:
      d.kind = dk_int;
      // No code is emitted for a constant yet. A bool is reduced to 0 or 1 here, whatever nonzero
      // value the node holds.
      d.int_value = static_cast<int32_t>(e->kind == ek_bool ? (e->int_value != 0) : e->int_value);
      return d;
    case ek_float:
      d.kind = dk_float;
      d.float_value = static_cast<float>(e->float_value);
      return d;
    case ek_pool: return generate_pool_constant(g, e, offset);
    case ek_operation: return generate_operation(g, e);
    case ek_call: return generate_call(g, e, target);
    case ek_fill_aggregate:
    case ek_list_aggregate: return generate_aggregate(g, e, target);
    case ek_global:
      load_global(g, int64_t{e->variable->address} + offset);
      return sized_address(e->type);
    case ek_local:
      load_int_local(g, int64_t{g.int_local_base} + e->variable->address + offset);
      return sized_address(e->type);
    case ek_parameter: return generate_parameter(g, e, offset);
    case ek_index: return generate_index(g, e, offset);
    case ek_field: return generate_field(g, e, offset);
  }
  program_error("generate_expression: bad expression kind");
}

// Jumps to the label when the condition equals sense and falls through otherwise, leaving no value
// behind. A not operator costs no instruction: it only flips sense.
void generate_condition_jump(code_generator& g, const expression* e, bool sense, int32_t label) {
  if (e->kind == ek_operation && e->operator_code == op_not) {
    generate_condition_jump(g, e->left, !sense, label);
    return;
  }
  const bool is_and = e->kind == ek_operation && e->operator_code == op_and_then;
  const bool is_or = e->kind == ek_operation && e->operator_code == op_or_else;
  if (is_and || is_or) {
    // and with sense true, or with sense false: the left operand may skip.
    if (is_and == sense) {
      const int32_t skip = new_label(g);
      generate_condition_jump(g, e->left, !sense, skip);
      generate_condition_jump(g, e->right, sense, label);
      define_label(g, skip);
    } else {
      // Either operand alone can settle the outcome here, so both jump to the same label. For "a
      // and b" with sense false, a false a jumps at once and otherwise b decides.
      generate_condition_jump(g, e->left, sense, label);
      generate_condition_jump(g, e->right, sense, label);
    }
    return;
  }
  load_as(g, e, basic(g, nk_bool));
  gen_pcode(g, sense ? P_BTRUE : P_BFALSE);
  emit_jump_operand(g, label);
}

value_descriptor generate_call(code_generator& g, const expression* call, value_descriptor target) {
  const node* routine = call->routine;
  const node_kind result = kind_of_type(routine->result_type);
  const bool string_result = result == nk_string || result == nk_sized_string;
  const bool object_result = string_result || result == nk_array || result == nk_struct;
  // The destination address, and for strings its size, go on the stacks before the arguments. This
  // order is part of the calling convention and cannot be moved below the argument loop.
  if (object_result) {
    if (call->result_temporary >= 0) {
      load_int_local(g, int64_t{g.int_local_base} + call->result_temporary);
      if (string_result) push_int_constant(g, string_temporary_size);
    } else {
      require_address(target);
      // The destination address is already pushed and the result is written from its start, so an
      // offset has no place to be applied.
      if (target.offset != 0) program_error("generate_call: offset into a call's target");
      if (string_result) push_size(g, target);
    }
  }
  int64_t value_pushes = 0, address_pushes = 0;
  for (const expression_cell& cell : call->arguments) {
    const node* formal = cell.formal;
    if (held_by_address(formal)) {
      value_descriptor d = load_as_address(g, cell.value);
      address_pushes++;
      // A string that the callee may change is passed with its size, as address plus value. This
      // counts as one push on each stack.
      if (formal->mode != mode_in && is_unsized_string(formal->type)) {
        push_size(g, d);
        value_pushes++;
      }
    } else {
      load_as(g, cell.value, formal->type);
      value_pushes++;
    }
  }
  const int slot = builtin_slot(g.cx.predeclared, routine);
  if (slot < 0) {
    const auto entry = g.function_entry.find(routine);
    // Calls are encoded with a known entry, with no later patching, so a callee must be generated
    // before its callers.
    if (entry == g.function_entry.end()) program_error("generate_call: callee not generated yet");
    gen_pcode(g, P_CALL);
    // Measured from the operand's position, after the opcode. An entry at 100 and an operand at
    // 350 give -250; the range is that of a signed 16-bit operand.
    const int64_t displacement = static_cast<int64_t>(entry->second) - code_position(g);
    if (displacement < -32768 || displacement > 32767) {
      code_too_large(g);
      emit_i16(g, 0);
    } else {
      emit_i16(g, displacement);
    }
    // The parameters leave the caller's depth before the callee's maxima are accounted for, and
    // the results are added last. Changing this order would change the computed stack maxima.
    adjust_stack_depths(g, -int64_t{routine->slot_counts[slot_value_parameters]},
                        -int64_t{routine->slot_counts[slot_address_parameters]});
    account_call_stacks(g, {routine->slot_counts[slot_value_maximum], routine->slot_counts[slot_address_maximum],
                            routine->slot_counts[slot_return_maximum]});
    adjust_stack_depths(g, routine->slot_counts[slot_value_results], routine->slot_counts[slot_address_results]);
  } else {
    const builtin_call_code code = builtin_call_code_of(slot);
    gen_pcode(g, code.opcode, code.extended_index);
    // These built-ins take a varying number of arguments, so a count byte follows: 2 addresses and
    // 3 values give 2 * 16 + 3 = 35. Each count must be below 16 to fit its half. The result's
    // destination is not counted, and the argument pops are accounted for here because the table
    // row holds only the destination letters.
    if (routine->required_arguments != -1) {
      if (value_pushes >= 16 || address_pushes >= 16) program_error("generate_call: count byte out of range");
      emit_u8(g, address_pushes * 16 + value_pushes);
      adjust_stack_depths(g, -value_pushes, -address_pushes);
    }
  }
  value_descriptor d;
  if (object_result) {
    if (call->result_temporary >= 0) {
      // The address pushed before the call is gone by now, so the temporary is addressed again,
      // this time with the caller's offset folded in.
      load_int_local(g, int64_t{g.int_local_base} + call->result_temporary + target.offset);
      d.kind = dk_address;
      if (string_result) {
        d.size_mode = size_constant;
        d.size = string_temporary_size;
      }
    }
  } else if (result != nk_void) {
    d.kind = dk_value;
  }
  return d;
}

void load_value(code_generator& g, const node* type, value_descriptor& d) {
  const node_kind kind = kind_of_type(type);
  if (kind != nk_bool && kind != nk_int && kind != nk_float) program_error("load_value: not a scalar");
  switch (d.kind) {
    case dk_int: push_int_constant(g, d.int_value); break;
    case dk_float: push_float_constant(g, d.float_value); break;
    case dk_value: break;
    case dk_address: gen_pcode(g, kind == nk_bool ? P_VALUE_I1 : P_VALUE_I4); break;
    default: program_error("load_value: no value");
  }
  // Marking the descriptor as a value makes a second load emit nothing. Void results and finished
  // stores have no value and end in the program error above.
  d.kind = dk_value;
}

// The destination address must be on the stack before the source was generated. Scalars are loaded
// first; string(N), arrays and structs are copied from the source address with the destination
// size pushed as a constant.
void store_value(code_generator& g, const node* type, value_descriptor& d) {
  const node* t = resolve_type(const_cast<node*>(type));
  switch (t->kind) {
    case nk_bool: load_value(g, t, d); gen_pcode(g, P_STORE_I1); break;
    case nk_int: case nk_float: load_value(g, t, d); gen_pcode(g, P_STORE_I4); break;
    case nk_string: break;
    case nk_sized_string: push_int_constant(g, t->size); gen_pcode(g, P_STORE_STRING); break;
    case nk_array: case nk_struct: push_int_constant(g, t->size); gen_pcode(g, P_STORE_BLOCK); break;
    default: program_error("store_value: bad type");
  }
  d.kind = dk_stored;
}

void push_size(code_generator& g, const value_descriptor& d) {
  if (d.size_mode == size_constant) {
    push_int_constant(g, d.size);
  } else if (d.size_mode == size_in_cell) {
    // Reads the size that came in with the parameter, so a string handed on to another routine
    // keeps its original limit.
    load_int_local(g, d.size_cell);
    gen_pcode(g, P_VALUE_I4);
  } else {
    program_error("push_size: no size");
  }
}

void push_int_constant(code_generator& g, int64_t v) {
  if (v >= -2 && v <= 16) {
    // The opcodes 0 to 18 are themselves the constants -2 to 16, so 5 is opcode 7. Renumbering
    // them would break this sum.
    gen_pcode(g, static_cast<uint8_t>(v + 2));
  } else if (v >= -128 && v <= 127) {
    gen_pcode(g, P_CTE1);
    emit_i8(g, v);
  } else if (v >= -32768 && v <= 32767) {
    gen_pcode(g, P_CTE2);
    emit_i16(g, v);
  } else if (v >= -8388608 && v <= 8388607) {
    gen_pcode(g, P_CTE3);
    emit_i24(g, v);
  } else {
    // Beyond 24 bits the value is written as its 32-bit pattern; a negative int keeps its two's
    // complement form.
    gen_pcode(g, P_CTE4);
    emit_u32(g, static_cast<uint32_t>(v));
  }
}

void push_float_constant(code_generator& g, float f) {
  if (f == -1.0f) {
    gen_pcode(g, PF_MIN_ONE);
  } else if (f == 0.0f) {
    gen_pcode(g, P_ZERO);
  } else if (f == 1.0f) {
    gen_pcode(g, PF_ONE);
  } else if (f == 2.0f) {
    gen_pcode(g, PF_TWO);
  } else {
    int32_t bits;
    // Other floats are pushed as an integer with the same bits. For 0.5 that is 0x3F000000, or
    // 1056964608, which takes the four-byte form.
    std::memcpy(&bits, &f, 4);
    push_int_constant(g, bits);
  }
}

void load_global(code_generator& g, int64_t o) {
  if (o < 0) program_error("load_global: negative offset");
  if (o < 256) {
    gen_pcode(g, P_LOAD_GLOBAL1);
    emit_u8(g, o);
  } else {
    gen_pcode(g, P_LOAD_GLOBAL2);
    // Global addresses have no form wider than 16 bits. Past that the error is raised and a zero
    // operand keeps the instruction complete.
    if (o >= 65536) code_too_large(g);
    emit_u16(g, o < 65536 ? o : 0);
  }
}

// Chooses the shortest operand that holds the offset: 255 takes one byte, 256 two and 65536 three.
// What is pushed is the local's address, and reading it takes a further instruction.
void load_int_local(code_generator& g, int64_t o) {
  if (o < 0) program_error("load_int_local: negative offset");
  if (o < 256) {
    gen_pcode(g, P_LOAD_LOCAL_I1);
    emit_u8(g, o);
  } else if (o < 65536) {
    gen_pcode(g, P_LOAD_LOCAL_I2);
    emit_u16(g, o);
  } else {
    gen_pcode(g, P_LOAD_LOCAL_I3);
    if (o >= 16777216) code_too_large(g);
    emit_u24(g, o < 16777216 ? o : 0);
  }
}

void load_address_local(code_generator& g, int64_t o) {
  if (o < 0) program_error("load_address_local: negative offset");
  if (o < 256) {
    gen_pcode(g, P_LOAD_LOCAL_A1);
    emit_u8(g, o);
  } else {
    gen_pcode(g, P_LOAD_LOCAL_A2);
    // Address locals stop at a two-byte operand, unlike integer locals, which have a three-byte
    // form.
    if (o >= 65536) code_too_large(g);
    emit_u16(g, o < 65536 ? o : 0);
  }
}

void add_address_offset(code_generator& g, int64_t o) {
  if (o < 0) program_error("add_address_offset: negative offset");
  // Callers add offsets without testing them first and rely on zero producing no code.
  if (o == 0) return;
  if (o < 256) {
    gen_pcode(g, P_ADD_OFFSET_1);
    emit_u8(g, o);
  } else if (o < 65536) {
    gen_pcode(g, P_ADD_OFFSET_2);
    emit_u16(g, o);
  } else {
    gen_pcode(g, P_ADD_OFFSET_3);
    if (o >= 16777216) code_too_large(g);
    emit_u24(g, o < 16777216 ? o : 0);
  }
}

}  // namespace tavrin::script
