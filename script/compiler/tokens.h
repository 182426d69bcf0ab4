// script/compiler/tokens.h: the tokens of the script language and the token
// record that the lexer fills.
#pragma once
#include <cstdint>

namespace tavrin::script {

// Token numbers are fixed: the parser and the error positions rely on them.
enum token_kind : uint32_t {
  tk_lbrace = 0, tk_rbrace, tk_lparen, tk_rparen, tk_lbracket, tk_rbracket, tk_colon,
  tk_comma, tk_semicolon, tk_tilde, tk_dot, tk_plus, tk_plus_assign, tk_increment,
  tk_minus, tk_minus_assign, tk_decrement, tk_star, tk_star_assign, tk_slash,
  tk_slash_assign, tk_percent, tk_percent_assign, tk_not, tk_not_equal, tk_assign,
  tk_equal, tk_arrow, tk_and, tk_and_and, tk_and_assign, tk_or, tk_or_or, tk_or_assign,
  tk_xor, tk_xor_assign, tk_less, tk_less_equal, tk_shift_left, tk_shift_left_assign,
  tk_greater, tk_greater_equal, tk_shift_right, tk_shift_right_assign,
  tk_identifier = 44, tk_int_literal, tk_float_literal, tk_string_literal,
  kw_abort = 48, kw_all, kw_assert, kw_bool, kw_break, kw_case, kw_clear, kw_const,
  kw_continue, kw_default, kw_else, kw_event, kw_false, kw_float, kw_for, kw_if, kw_int,
  kw_is, kw_null, kw_out, kw_ref, kw_return, kw_string, kw_struct, kw_switch, kw_true,
  kw_type, kw_void, kw_while,
  tk_end = 77,
};
static_assert(kw_while == 76 && tk_end == 77);

constexpr int identifier_max_units = 128;
constexpr int string_literal_max_units = 1024;

struct source_position {
  uint32_t column = 0;
  uint32_t line = 0;
};

struct token {
  token_kind kind = tk_lbrace;
  source_position position;
  // By kind: identifier and string texts (length units of `text`), the
  // 64-bit integer, the single-precision float.
  int64_t int_value = 0;
  float float_value = 0;
  uint32_t length = 0;
  char16_t text[string_literal_max_units];
};

}  // namespace tavrin::script
