// script/compiler/nodes.h: the compiler's one record for types, declarations
// and statements (`node`), the per-block list with its name tree (`frame`),
// and the chain of blocks that lookup walks (`scope`).
//
// Nodes and frames live in the arena of their compilation (or, for the
// predeclared names, in the process's predeclared arena) and are released
// with it; no node owns another's memory.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/interval_set.h"
#include "script/compiler/tokens.h"

namespace tavrin::script {

enum node_kind : uint32_t {
  nk_bool = 0, nk_int = 1, nk_float = 2, nk_string = 3, nk_sized_string = 4, nk_array = 5,
  nk_struct = 6, nk_named_type = 7, nk_void = 8,
  nk_field = 10, nk_constant = 11, nk_global = 12, nk_local = 13, nk_parameter = 14,
  nk_function = 15, nk_event = 16, nk_program = 17,
  nk_clear = 19, nk_assignment = 20, nk_step = 21, nk_call = 22, nk_return = 23,
  nk_break = 24, nk_continue = 25, nk_abort = 26, nk_assert = 27, nk_block = 28, nk_if = 29,
  nk_switch = 30, nk_while = 31, nk_for = 32,
};

inline bool is_type_kind(uint32_t kind) { return kind <= nk_named_type; }
inline bool is_statement_kind(uint32_t kind) { return kind >= nk_clear && kind <= nk_for; }

enum parameter_mode : uint32_t { mode_in = 0, mode_out = 1, mode_ref = 2 };

struct frame;
struct expression;

// One group of a switch: its labels in reverse source order (none for the
// default group) and its statements.
struct case_group {
  bool is_default = false;
  std::vector<int64_t> labels;
  frame* statements = nullptr;
};

// Slot counters of a routine: [0] value-area slots of parameters and result,
// [1] address-area slots, [3] 1 for a bool, int or float result; the others
// belong to code generation.
constexpr int slot_counter_count = 9;

struct node {
  node_kind kind = nk_bool;
  std::u16string name;  // empty: unnamed
  node* next = nullptr;
  uint32_t serial = 0;
  bool in_progress = false;  // on the compilation's in-progress list
  uint32_t flow_index = 0;   // a variable's place in the flow states of its routine

  // Types. Size, alignment and nesting depth are computed once, when the
  // type is made. `target` of a named type is the type it finally stands
  // for (never itself a named type).
  uint32_t max_length = 0;
  node* element = nullptr;
  uint32_t count = 0;
  frame* fields = nullptr;
  node* target = nullptr;
  uint32_t size = 0;
  uint32_t alignment = 1;
  uint32_t nesting = 0;

  // Fields, constants, variables, parameters.
  node* type = nullptr;
  uint32_t offset = 0;
  expression* initial_value = nullptr;
  source_position position;
  uint32_t address = 0;
  uint32_t line = 0;
  parameter_mode mode = mode_in;
  uint8_t by_value = 0;
  uint32_t slot = 0;
  int32_t string_slot = -1;

  // Functions and events.
  node* result_type = nullptr;
  frame* parameters = nullptr;
  frame* body = nullptr;
  int32_t required_arguments = -1;
  uint32_t value_area_size = 0;
  uint32_t address_area_size = 0;
  int32_t result_address_slot = -1;
  int32_t result_string_slot = -1;
  interval_set value_area_occupancy;
  interval_set address_area_occupancy;
  uint32_t value_area_base = 0;
  uint32_t address_area_base = 0;
  uint32_t event_number = 0;
  uint32_t slot_counts[slot_counter_count] = {};

  // Program.
  frame* globals = nullptr;

  // Statements (`line` above is the line they are attributed to).
  expression* object = nullptr;     // clear, assignment target
  expression* source = nullptr;     // assignment value, step operation, call, return value
  expression* condition = nullptr;  // assert, if, while, for; the selector of a switch
  int32_t assignment_code = 0;
  node* enclosing = nullptr;        // innermost statement, routine or program around it
  frame* inner = nullptr;           // block
  frame* then_frame = nullptr;
  frame* else_frame = nullptr;
  frame* init_frame = nullptr;
  frame* condition_frame = nullptr;
  frame* step_frame = nullptr;      // while and for use `body`
  std::vector<case_group> groups;   // switch
  int32_t label_count = 0;
  bool has_break = false;           // a break leaves this loop

  // Report mode only: the frame that holds this node (none for the program).
  frame* containing_frame = nullptr;
};

struct frame {
  node* first_node = nullptr;
  node* last_node = nullptr;
  // Ordinal, case-sensitive order of UTF-16 code units; the views point into
  // the nodes' names.
  std::map<std::u16string_view, node*> names;
  frame* next_frame = nullptr;
  node* owner = nullptr;  // report mode only: the node that owns the frame
};

struct scope {
  frame* first_frame = nullptr;
  frame* last_frame = nullptr;
  scope* outer = nullptr;
};

}  // namespace tavrin::script
