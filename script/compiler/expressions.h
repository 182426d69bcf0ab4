// script/compiler/expressions.h: the expression parser, seven levels of
// precedence, folding constants on the spot.
//
// Depth is bounded twice: at most 100 nested operands (parentheses,
// arguments, indexes, aggregate values and prefix operators) are parsed at
// once, and no built tree is deeper than 1000 levels, so every later walk
// over a tree stays shallow.
#pragma once
#include <cstdint>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

constexpr int32_t max_expression_depth = 100;
constexpr uint32_t max_tree_depth = 1000;

expression* new_expression(compile_context& cx, expression_kind kind, node* type, const source_position& position);
// An int constant 1: what a parse operation returns after an error.
expression* error_expression(compile_context& cx);
expression* bool_constant(compile_context& cx, bool value, const source_position& position);
expression* int_constant(compile_context& cx, int64_t value, const source_position& position);
expression* float_constant(compile_context& cx, double value, const source_position& position);
expression* pool_expression(compile_context& cx, pool_constant* c, node* type, const source_position& position);

expression* parse_expression(compile_context& cx, node* expected);
// "overflow" when an int constant is outside 32 bits or a float constant is
// not finite in single precision.
void check_constant_range(compile_context& cx, const source_position& position, const expression* e);
// A constant int expression: its low 32 bits, or 0 after an error.
int32_t parse_int_constant(compile_context& cx);
// `(` constant `)`; called with the current token on `(`.
int32_t parse_parenthesised_int_constant(compile_context& cx);

// The depth of a tree whose children are already built; "expression is too
// complex" at `position` beyond the limit.
bool accept_tree_depth(compile_context& cx, expression* e, const source_position& position);

// The resolved kind of an expression's type.
node_kind kind_of(const expression* e);
inline bool is_string_kind(node_kind kind) { return kind == nk_string || kind == nk_sized_string; }

}  // namespace tavrin::script
