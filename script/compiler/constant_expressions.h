// script/compiler/constant_expressions.h: the values that declarations read:
// initial values, array bounds and string capacities.
//
// A value is a literal (`true`, `false`, a number or a string), a named
// constant, or a number behind any count of `-` and `+` signs; a name that
// denotes a variable gives a non-constant expression that the caller
// refuses with its own message.
#pragma once
#include <cstdint>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

expression* parse_value(compile_context& cx);
// "overflow" when an int constant is outside 32 bits or a float constant is
// not finite in single precision.
void check_constant_range(compile_context& cx, const source_position& position, const expression* e);
// A constant int expression: its low 32 bits, or 0 after an error.
int32_t parse_int_constant(compile_context& cx);
// `(` constant `)`; called with the current token on `(`.
int32_t parse_parenthesised_int_constant(compile_context& cx);

}  // namespace tavrin::script
