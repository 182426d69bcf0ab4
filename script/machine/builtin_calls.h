// script/machine/builtin_calls.h: calling a built-in: its arguments popped
// by its declaration, defaults of left-out arguments, and its body found by
// slot in a builtin_table.
//
// Stack layout of a call, deepest first: for a string result its
// destination (A) and size in bytes (V); for a record result its
// destination (A); then the arguments in declaration order, int, float and
// bool by value (V), everything else by address (A), a written unsized
// string followed by its size (V). A count byte, when the built-in takes
// one, says how many value (low four bits) and address (high four bits)
// arguments were passed; the missing ones are the trailing ones of each kind.
#pragma once
#include <cstdint>
#include <string>

#include "script/machine/machine.h"

namespace tavrin::script {

constexpr int builtin_argument_limit = 16;

struct builtin_args {
  int slot = 0;
  // Value arguments in declaration order; those left out hold their defaults.
  uint32_t values[builtin_argument_limit] = {};
  uint32_t value_count = 0;  // passed
  uint32_t addresses[builtin_argument_limit] = {};
  uint32_t address_sizes[builtin_argument_limit] = {};  // size of a written unsized string, else 0
  uint32_t address_count = 0;                           // passed
  uint32_t destination = 0;                             // result destination, when there is one
  uint32_t destination_size = 0;                        // its size in bytes, for a string result
  // Made by the machine before the body runs (call_preparation.h).
  float swapped_vector[3] = {};  // set_mesh_position: the vector as x, z, y
  uint32_t ambient_flag = 0;     // start_ambiant_sound 1, play_sound 0
  std::u16string joined_text;    // display_menu: the passed menu texts joined
};

// What the stacks carry for one built-in, from its declaration.
enum class builtin_result : uint8_t { none, value, string, record };
struct builtin_declaration {
  builtin_result result = builtin_result::none;
  uint8_t parameter_count = 0;
  bool by_value[builtin_argument_limit] = {};
  bool with_size[builtin_argument_limit] = {};  // a written unsized string: its size follows
  int32_t value_defaults[builtin_argument_limit] = {};
};
const builtin_declaration& declaration_of(int slot);

// The stack letters of a call without a count byte, as the compiler's table
// writes them ("ai" for a string result's destination and size, ...).
std::string builtin_stack_letters(int slot);

// The cells a call takes from each stack (count_byte -1: none); false when
// the count byte names more arguments than the built-in declares.
bool builtin_cell_counts(int slot, int count_byte, uint32_t& value_cells, uint32_t& address_cells);

// Pops the arguments of a call; false after a failed internal check (the
// stacks are then unchanged).
bool pop_builtin_args(machine& m, int slot, int count_byte, builtin_args& args);

// Value arguments as the types they hold.
inline int32_t int_arg(const builtin_args& a, int i) { return static_cast<int32_t>(a.values[i]); }
inline float float_arg(const builtin_args& a, int i) { return as_float(a.values[i]); }

// Ends a run with `code` after writing "error: <text>\n".
runtime_error_code fail_with(machine& m, runtime_error_code code, std::string_view text);

// The families of the machine's own built-ins fill their slots.
void add_text_builtins(builtin_table& table);
void add_conversion_builtins(builtin_table& table);
void add_number_builtins(builtin_table& table);
void add_date_key_builtins(builtin_table& table);
void add_event_accessor_builtins(builtin_table& table);

}  // namespace tavrin::script
