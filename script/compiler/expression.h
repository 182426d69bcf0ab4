// script/compiler/expression.h: a node of an expression tree.
//
// Constants (kinds 0 to 3) carry their value; a string constant keeps its
// code units here. Expressions live in the arena of their compilation.
#pragma once
#include <cstdint>
#include <string>

#include "script/compiler/tokens.h"

namespace tavrin::script {

struct node;

enum expression_kind : int32_t {
  ek_bool = 0, ek_int = 1, ek_float = 2, ek_pool = 3, ek_operation = 4, ek_call = 5,
  ek_fill_aggregate = 6, ek_list_aggregate = 7, ek_global = 8, ek_local = 9,
  ek_parameter = 10, ek_index = 11, ek_field = 12,
};

enum expression_access : int32_t { access_constant = 0, access_read = 1, access_write = 2 };

struct expression {
  expression_kind kind = ek_int;
  node* type = nullptr;
  int32_t is_value = 1;
  expression_access access = access_constant;
  source_position position;  // the expression's first token
  int64_t int_value = 0;     // also the bool value
  double float_value = 0;
  std::u16string text;       // a string constant
  node* variable = nullptr;  // kinds 8 to 10
};

inline bool is_constant(const expression* e) { return e->kind <= ek_pool; }

}  // namespace tavrin::script
