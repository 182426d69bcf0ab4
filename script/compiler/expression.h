// script/compiler/expression.h: a node of an expression tree.
//
// Constants (kinds 0 to 3) carry their value; strings, arrays and structs
// are pool constants. Expressions live in the arena of their compilation;
// `tree_depth` bounds every walk over a tree.
#pragma once
#include <cstdint>
#include <vector>

#include "script/compiler/tokens.h"

namespace tavrin::script {

struct node;
struct expression;
struct pool_constant;

enum expression_kind : int32_t {
  ek_bool = 0, ek_int = 1, ek_float = 2, ek_pool = 3, ek_operation = 4, ek_call = 5,
  ek_fill_aggregate = 6, ek_list_aggregate = 7, ek_global = 8, ek_local = 9,
  ek_parameter = 10, ek_index = 11, ek_field = 12,
};

enum expression_access : int32_t { access_constant = 0, access_read = 1, access_write = 2 };

// Operator codes of operations.
enum operator_code : int32_t {
  op_and_then = 0, op_or_else = 1, op_bool_and = 2, op_bool_or = 3, op_bool_xor = 4,
  op_int_and = 5, op_int_or = 6, op_int_xor = 7, op_compare = 8, op_compare_strings = 9,
  op_shift_left = 10, op_shift_right = 11, op_int_add = 12, op_int_subtract = 13,
  op_int_multiply = 14, op_int_divide = 15, op_int_remainder = 16, op_float_add = 17,
  op_float_subtract = 18, op_float_multiply = 19, op_float_divide = 20, op_int_plus = 21,
  op_int_negate = 22, op_float_plus = 23, op_float_negate = 24, op_not = 25,
  op_complement = 26, op_prefix_decrement = 27, op_prefix_increment = 28,
  op_postfix_decrement = 29, op_postfix_increment = 30,
};

// Relation masks of comparisons.
enum relation_mask : int32_t { rel_less = 1, rel_equal = 2, rel_greater = 4 };

struct expression_cell {
  expression* value = nullptr;
  source_position position;
  node* formal = nullptr;  // the parameter of a call argument
};

struct expression {
  expression_kind kind = ek_int;
  node* type = nullptr;
  int32_t is_value = 1;
  expression_access access = access_constant;
  source_position position;  // the expression's first token
  uint32_t tree_depth = 1;

  int64_t int_value = 0;  // also the bool value
  double float_value = 0;
  pool_constant* constant = nullptr;

  int32_t operator_code = 0;
  int32_t relation = 0;
  expression* left = nullptr;
  expression* right = nullptr;

  node* routine = nullptr;
  std::vector<expression_cell> arguments;  // also the elements of a list aggregate
  int32_t result_temporary = -1;           // also the temporary of an aggregate
  expression* element = nullptr;           // fill aggregate

  node* variable = nullptr;
  source_position use_position;

  expression* prefix = nullptr;
  expression* index = nullptr;
  node* field = nullptr;
};

inline bool is_constant(const expression* e) { return e->kind <= ek_pool; }

}  // namespace tavrin::script
