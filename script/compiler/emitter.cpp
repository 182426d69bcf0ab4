/*
 * Appends pcode to g.code while modelling how deep the run-time stacks grow. gen_pcode writes an
 * opcode and applies its row from a table of stack effects, built once from the core rows and the
 * builtin declarations; operands follow through the emit functions. The depths feed per-routine
 * maxima, which are merged into program maxima, so a routine starts with reset_stack_depths and
 * ends with merge_stack_maxima. Jumps go through labels whose operands are patched once the target
 * is known. Internal inconsistencies are program errors, while code too large for a jump is
 * reported to the script's author.
 */
#include "script/compiler/emitter.h"

#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/runtime_report.h"
#include "script/compiler/types.h"

namespace tavrin::script {

namespace {

constexpr size_t code_capacity_limit = 2147483644;

// Grows the buffer by at least 4096 bytes at a time, so single-byte writes seldom reallocate. With
// a capacity of 4096 and 4094 bytes used, a request for 4 more reserves 8192.
void ensure_code_room(code_generator& g, size_t n) {
  if (g.code.size() + n >= code_capacity_limit) program_error("code buffer too large");
  if (g.code.capacity() < g.code.size() + n) {
    g.code.reserve(g.code.capacity() + std::max<size_t>(4096, n));
  }
}

// Writes the low width bytes of value, low byte first: 0x1234 in width 2 becomes 34 12.
void append(code_generator& g, uint64_t value, int width) {
  ensure_code_room(g, static_cast<size_t>(width));
  for (int i = 0; i < width; i++) g.code.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Both bounds are allowed. A failure is an error of the compiler and not of the script, hence no
// source position.
void check_range(int64_t v, int64_t low, int64_t high, const char* writer) {
  if (v < low || v > high) program_error(writer);
}

bool is_scalar_kind(node_kind k) { return k == nk_bool || k == nk_int || k == nk_float; }

struct pcode_table {
  std::array<pcode_row, 255> rows;
  std::array<pcode_row, extended_function_count> extended_rows;
};

const pcode_table& table() {
  // Built on the first call and shared by later ones. Opcodes with neither a core row nor a
  // builtin keep an empty row, which changes no depth.
  static const pcode_table t = [] {
    pcode_table built;
    for (int op = 0; op < 255; op++) {
      if (core_rows[static_cast<size_t>(op)].stack_in) {
        built.rows[static_cast<size_t>(op)] = {core_rows[static_cast<size_t>(op)].stack_in,
                                               core_rows[static_cast<size_t>(op)].stack_out};
      }
    }
    const predeclared_names& names = predeclared();
    for (int slot = 0; slot < builtin_count; slot++) {
      if (slot == placeholder_slot) continue;
      const pcode_row row = derive_builtin_row(names.builtin_slots[static_cast<size_t>(slot)]);
      // Slots below first_extended_slot have an opcode each; the rest share P_EXTENDED_FUNCTION
      // and are told apart by an index counted from 0.
      if (slot < first_extended_slot) {
        built.rows[static_cast<size_t>(first_builtin_opcode + slot)] = row;
      } else {
        built.extended_rows[static_cast<size_t>(slot - first_extended_slot)] = row;
      }
    }
    return built;
  }();
  return t;
}

[[noreturn]] void missing_argument(char letter, uint8_t opcode) {
  if (letter == 'a') {
    write_trace("\nastack argument missing (pcode=%s) !\n", opcode_names[opcode]);
  } else {
    write_trace("\nistack argument missing (pcode=%s) !\n", opcode_names[opcode]);
  }
  program_error("stack argument missing");
}

}  // namespace

// Derives the stack effect of a call from the declaration, where 'a' is an address and 'i' a
// value. Results returned through memory come first as inputs, and a scalar result is the only
// output. A function that returns a string and takes an in int and a ref unsized string gets
// stack_in "ai" + "i" + "ai" and an empty stack_out.
pcode_row derive_builtin_row(const node* function) {
  pcode_row row;
  const node_kind result = resolve_type(function->result_type)->kind;
  if (result == nk_string || result == nk_sized_string) row.stack_in += "ai";
  if (result == nk_array || result == nk_struct) row.stack_in += "a";
  if (is_scalar_kind(result)) row.stack_out = "i";
  if (function->required_arguments != -1) return row;
  for (const node* p = function->parameters->first_node; p; p = p->next) {
    if (p->kind != nk_parameter) continue;
    if (p->by_value) {
      row.stack_in += "i";
      continue;
    }
    row.stack_in += "a";
    if (p->mode != mode_in && is_unsized_string(p->type)) row.stack_in += "i";
  }
  return row;
}

const pcode_row& pcode_table_row(uint8_t opcode, int32_t extended_index) {
  // A negative index selects the row of the opcode itself.
  if (opcode == P_EXTENDED_FUNCTION && extended_index >= 0) {
    if (extended_index >= extended_function_count) program_error("pcode_table: extended index out of range");
    return table().extended_rows[static_cast<size_t>(extended_index)];
  }
  return table().rows[opcode];
}

uint32_t code_position(const code_generator& g) { return static_cast<uint32_t>(g.code.size()); }

// Reported as a memory error at the line of the statement being generated; it clears compile_ok,
// which generation_ok reads.
void code_too_large(code_generator& g) {
  memory_error(g.cx, "code too large", source_position{1, g.statement_line});
}

bool generation_ok(const code_generator& g) { return g.cx.compile_ok; }

void gen_pcode(code_generator& g, uint8_t opcode, int32_t extended_index) {
  if (opcode == P_EXTENDED_FUNCTION && (extended_index < 0 || extended_index > 65535)) {
    program_error("gen_pcode: extended index out of range");
  }
  const pcode_row& row = pcode_table_row(opcode, extended_index);
  // Runs before the opcode is appended, while code_position still gives the opcode's own place.
  if (g.report) report_positions(g);
  append(g, opcode, 1);
  if (opcode == P_EXTENDED_FUNCTION) append(g, static_cast<uint32_t>(extended_index), 2);
  // Inputs are taken off before outputs are added, and the maxima are updated only at the end.
  // From depth 3, an opcode with two inputs and one output goes to 1 and then 2, and raises no
  // maximum.
  for (char letter : row.stack_in) {
    int64_t& d = letter == 'a' ? g.depth.address : g.depth.value;
    if (letter != 'a' && letter != 'i') {
      write_trace("\nbad parameter in table pcode_table[]\n");
      program_error("bad parameter in table pcode_table[]");
    }
    if (d <= 0) missing_argument(letter, opcode);
    d--;
  }
  for (char letter : row.stack_out) {
    if (letter != 'a' && letter != 'i') {
      write_trace("\nargument error in table pcode_table[]\n");
      program_error("argument error in table pcode_table[]");
    }
    (letter == 'a' ? g.depth.address : g.depth.value)++;
  }
  update_stack_maxima(g);
}

void emit_u8(code_generator& g, int64_t v) {
  check_range(v, 0, 255, "emit_u8: out of range");
  append(g, static_cast<uint64_t>(v), 1);
}
// Negative values are stored in two's complement: -2 becomes FE.
void emit_i8(code_generator& g, int64_t v) {
  check_range(v, -128, 127, "emit_i8: out of range");
  append(g, static_cast<uint64_t>(v), 1);
}
void emit_u16(code_generator& g, int64_t v) {
  check_range(v, 0, 65535, "emit_u16: out of range");
  append(g, static_cast<uint64_t>(v), 2);
}
void emit_i16(code_generator& g, int64_t v) {
  check_range(v, -32768, 32767, "emit_i16: out of range");
  append(g, static_cast<uint64_t>(v), 2);
}
void emit_u24(code_generator& g, int64_t v) {
  check_range(v, 0, 16777215, "emit_u24: out of range");
  append(g, static_cast<uint64_t>(v), 3);
}
// The low three bytes are kept, so -2 becomes FE FF FF and the reader has to extend the sign from
// bit 23.
void emit_i24(code_generator& g, int64_t v) {
  check_range(v, -8388608, 8388607, "emit_i24: out of range");
  append(g, static_cast<uint64_t>(v), 3);
}
void emit_u32(code_generator& g, uint32_t v) { append(g, v, 4); }

void emit_bytes(code_generator& g, const void* bytes, size_t count) {
  ensure_code_room(g, count);
  const auto* p = static_cast<const uint8_t*>(bytes);
  g.code.insert(g.code.end(), p, p + count);
}

void patch_u16(code_generator& g, uint32_t position, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  patch_bytes(g, bytes, 2, position);
}

// Overwrites bytes already emitted and never lengthens the code, so room for a patch must be
// written first.
void patch_bytes(code_generator& g, const void* bytes, size_t count, uint32_t position) {
  if (static_cast<size_t>(position) + count > g.code.size()) program_error("patch_bytes: outside the code");
  std::memcpy(g.code.data() + position, bytes, count);
}

// Clears the current depths and the routine's maxima; program_maximum is left alone, as it gathers
// over routines.
void reset_stack_depths(code_generator& g) {
  g.depth = {};
  g.routine_maximum = {};
}

void update_stack_maxima(code_generator& g) {
  g.routine_maximum.value = std::max(g.routine_maximum.value, g.depth.value);
  g.routine_maximum.address = std::max(g.routine_maximum.address, g.depth.address);
  g.routine_maximum.returns = std::max(g.routine_maximum.returns, g.depth.returns);
}

// Corrects the depths by hand where the table rows do not describe the change. The check precedes
// the update, so a negative depth does not reach the maxima.
void adjust_stack_depths(code_generator& g, int64_t value_delta, int64_t address_delta) {
  g.depth.value += value_delta;
  g.depth.address += address_delta;
  if (g.depth.value < 0 || g.depth.address < 0) program_error("adjust_stack_depths: negative depth");
  update_stack_maxima(g);
}

// Adds the callee's needs on top of the caller's present depth, plus one return entry for the
// call, and then restores the depth because the callee gives it all back. With a value depth of 2,
// a callee that needs 5 raises the caller's maximum to at least 7.
void account_call_stacks(code_generator& g, const stack_counts& callee) {
  const stack_counts saved = g.depth;
  g.depth.value += callee.value;
  g.depth.address += callee.address;
  g.depth.returns += callee.returns + 1;
  update_stack_maxima(g);
  g.depth = saved;
}

// Returns the routine's own maxima, in the form account_call_stacks takes for a callee.
stack_counts merge_stack_maxima(code_generator& g) {
  g.program_maximum.value = std::max(g.program_maximum.value, g.routine_maximum.value);
  g.program_maximum.address = std::max(g.program_maximum.address, g.routine_maximum.address);
  g.program_maximum.returns = std::max(g.program_maximum.returns, g.routine_maximum.returns);
  return g.routine_maximum;
}

int32_t new_label(code_generator& g) {
  g.labels.emplace_back();
  return static_cast<int32_t>(g.labels.size() - 1);
}

namespace {

code_label& label_at(code_generator& g, int32_t label) {
  if (label < 0 || static_cast<size_t>(label) >= g.labels.size()) program_error("unknown label");
  return g.labels[static_cast<size_t>(label)];
}

// Writes target - position at position; false when it does not fit.
bool patch_jump(code_generator& g, uint32_t position, uint32_t target) {
  // Counted from the operand's first byte, not from the end of the instruction: an operand at 100
  // with its target at 90 holds -10.
  const int64_t displacement = static_cast<int64_t>(target) - position;
  if (displacement < -32768 || displacement > 32767) return false;
  patch_u16(g, position, static_cast<uint16_t>(displacement));
  return true;
}

}  // namespace

void emit_jump_operand(code_generator& g, int32_t label) {
  code_label& l = label_at(g, label);
  const uint32_t position = code_position(g);
  // The zero reserves the two bytes; patch_jump fills them now for a known target, or define_label
  // does so later.
  emit_i16(g, 0);
  if (l.defined) {
    if (!patch_jump(g, position, l.position)) code_too_large(g);
    return;
  }
  // A forward jump: the operand's place is remembered until the label is defined.
  l.pending.push_back(position);
  g.pending_total++;
}

// Binds the label to the current position and fills in the jumps waiting for it: an operand at 10
// and a label at 50 give 40. A label can be bound once only, since operands already patched would
// keep the old target.
void define_label(code_generator& g, int32_t label) {
  code_label& l = label_at(g, label);
  if (l.defined) program_error("define_label: label defined twice");
  l.defined = true;
  l.position = code_position(g);
  for (uint32_t position : l.pending) {
    if (!patch_jump(g, position, l.position)) code_too_large(g);
  }
  g.pending_total -= static_cast<uint32_t>(l.pending.size());
  l.pending.clear();
  l.pending.shrink_to_fit();
}

// Counts waiting jumps, not labels, so an undefined label that no jump uses does not matter.
bool labels_resolved(const code_generator& g) { return g.pending_total == 0; }

// Label numbers start again from 0 afterwards, so numbers obtained earlier must not be used any
// more.
void release_labels(code_generator& g) {
  g.labels.clear();
  g.pending_total = 0;
}

}  // namespace tavrin::script
