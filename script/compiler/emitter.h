// script/compiler/emitter.h: the layer between code generation and the
// bytes of a code image: the growing code buffer with its operand writers,
// the instruction table with its stack check, the static depths of the
// three stacks, and the labels of the routine being generated.
//
// Every instruction goes through gen_pcode, which checks it against its
// table row: a generator that pops what it never pushed is a program
// error. Ranges that a script can reach (jump displacements, local offsets)
// are not program errors: they end the compilation with the memory error
// "code too large" at the statement being generated.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/compiler/compile_context.h"
#include "script/compiler/pcode_format.h"

namespace tavrin::script {

struct stack_counts {
  int64_t value = 0;
  int64_t address = 0;
  int64_t returns = 0;
};

struct code_label {
  bool defined = false;
  uint32_t position = 0;
  std::vector<uint32_t> pending;  // positions of jump operands waiting for it
};

// A reference of code to a pool constant: the position of a P_LOAD_CONST
// operand.
struct constant_reference {
  pool_constant* constant = nullptr;
  uint32_t position = 0;
};

struct code_generator {
  explicit code_generator(compile_context& context) : cx(context) {}
  compile_context& cx;

  std::vector<uint8_t> code;  // code.size() is the code position

  stack_counts depth;
  stack_counts routine_maximum;
  stack_counts program_maximum;

  std::vector<code_label> labels;
  uint32_t pending_total = 0;

  // Generation state of the routine being generated.
  node* current_routine = nullptr;
  uint32_t int_local_base = 0;
  uint32_t address_local_base = 0;
  uint32_t statement_line = 0;
  const node* statement_node = nullptr;  // the statement being generated

  struct report_state* report = nullptr;  // report mode only

  std::array<bool, event_count> event_defined = {};
  std::array<uint32_t, event_count> event_entry = {};
  std::unordered_map<const node*, uint32_t> function_entry;
  std::vector<constant_reference> constant_references;
};

uint32_t code_position(const code_generator& g);

// The memory error "code too large" at the statement being generated.
void code_too_large(code_generator& g);
bool generation_ok(const code_generator& g);

void gen_pcode(code_generator& g, uint8_t opcode, int32_t extended_index = -1);
void emit_u8(code_generator& g, int64_t v);
void emit_i8(code_generator& g, int64_t v);
void emit_u16(code_generator& g, int64_t v);
void emit_i16(code_generator& g, int64_t v);
void emit_u24(code_generator& g, int64_t v);
void emit_i24(code_generator& g, int64_t v);
void emit_u32(code_generator& g, uint32_t v);
void emit_bytes(code_generator& g, const void* bytes, size_t count);
void patch_u16(code_generator& g, uint32_t position, uint16_t value);
void patch_bytes(code_generator& g, const void* bytes, size_t count, uint32_t position);

void reset_stack_depths(code_generator& g);
void adjust_stack_depths(code_generator& g, int64_t value_delta, int64_t address_delta);
void account_call_stacks(code_generator& g, const stack_counts& callee_maximum);
void update_stack_maxima(code_generator& g);
stack_counts merge_stack_maxima(code_generator& g);

int32_t new_label(code_generator& g);
void emit_jump_operand(code_generator& g, int32_t label);
void define_label(code_generator& g, int32_t label);
bool labels_resolved(const code_generator& g);
void release_labels(code_generator& g);

// The stack letters of an instruction: a core row, or the row derived from
// a built-in's declaration (destination letters only when its last
// arguments may be left out).
struct pcode_row {
  std::string stack_in;
  std::string stack_out;
};
const pcode_row& pcode_table_row(uint8_t opcode, int32_t extended_index);
// The row of a built-in by its declaration.
pcode_row derive_builtin_row(const node* function);

}  // namespace tavrin::script
