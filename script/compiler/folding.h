// script/compiler/folding.h: operations on constants, done while parsing.
//
// Int folding is exact in 64 bits and never overflows a C++ type: an
// overflow is the semantic error "overflow" and the value 0. Whether a
// constant fits 32 bits is tested only where it is used.
#pragma once
#include <cstdint>
#include <string_view>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// 64-bit arithmetic with overflow detection: false and a result of 0 on
// overflow (division: also for a divisor of 0 and INT64_MIN / -1).
bool checked_add(int64_t a, int64_t b, int64_t& result);
bool checked_subtract(int64_t a, int64_t b, int64_t& result);
bool checked_multiply(int64_t a, int64_t b, int64_t& result);
bool checked_divide(int64_t a, int64_t b, int64_t& result);
bool checked_remainder(int64_t a, int64_t b, int64_t& result);

// -1, 0 or 1 by UTF-16 units as unsigned numbers; a proper prefix is less.
int compare_texts(std::u16string_view a, std::u16string_view b);

// Both operands are constants and no error has occurred. `op` is the
// operator token; errors are reported at `position`.
expression* fold_binary(compile_context& cx, token_kind op, expression* left, expression* right,
                        const source_position& position);
// A prefix operator on a constant, in place.
void fold_prefix(compile_context& cx, token_kind op, expression* operand, const source_position& position);

}  // namespace tavrin::script
