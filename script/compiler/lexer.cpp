/*
 * Cuts a UTF-16 text into tokens, one at a time. start_lexer takes the source, next_token puts the
 * next token into cx.current_token, peek_token fills a single lookahead token, and end_lexer drops
 * the source again. All reading state lies in the context: the read index, the index of the last
 * line feed, and the current line, which is kept in the position of the current token. The 0 unit
 * that ends the source lets the code look one unit past any non-zero unit without a bounds test.
 */
#include "script/compiler/lexer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/format.h"
#include "foundation/program_error.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/single_precision.h"

namespace tavrin::script {

namespace {

struct keyword {
  std::u16string_view text;
  token_kind kind;
};

// Keywords by their first letter; scanned only for identifiers that begin
// with a lower-case letter.
const std::vector<keyword>& keyword_bucket(char16_t first) {
  static const std::vector<keyword> buckets[26] = {
      /* a */ {{u"abort", kw_abort}, {u"all", kw_all}, {u"assert", kw_assert}},
      /* b */ {{u"bool", kw_bool}, {u"break", kw_break}},
      /* c */ {{u"case", kw_case}, {u"clear", kw_clear}, {u"const", kw_const}, {u"continue", kw_continue}},
      /* d */ {{u"default", kw_default}},
      /* e */ {{u"else", kw_else}, {u"event", kw_event}},
      /* f */ {{u"false", kw_false}, {u"float", kw_float}, {u"for", kw_for}},
      /* g */ {}, /* h */ {},
      /* i */ {{u"if", kw_if}, {u"int", kw_int}, {u"is", kw_is}},
      /* j */ {}, /* k */ {}, /* l */ {}, /* m */ {},
      /* n */ {{u"null", kw_null}},
      /* o */ {{u"out", kw_out}},
      /* p */ {}, /* q */ {},
      /* r */ {{u"ref", kw_ref}, {u"return", kw_return}},
      /* s */ {{u"string", kw_string}, {u"struct", kw_struct}, {u"switch", kw_switch}},
      /* t */ {{u"true", kw_true}, {u"type", kw_type}},
      /* u */ {},
      /* v */ {{u"void", kw_void}},
      /* w */ {{u"while", kw_while}},
      /* x */ {}, /* y */ {}, /* z */ {},
  };
  return buckets[first - u'a'];
}

// The underscore counts as a letter, so identifiers may begin with it; letters outside ASCII do
// not count.
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hex_digit_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

char16_t unit_at(const compile_context& cx, uint32_t index) { return cx.source[index]; }
bool is_last_unit(const compile_context& cx, uint32_t index) { return index + 1 == cx.source.size(); }

// Columns count from 1: line_start_index is the index of the preceding line feed, or -1 on the
// first line, so a line feed at 10 gives the unit at 11 the column 11 - 10 = 1.
source_position position_at(const compile_context& cx, uint32_t index) {
  return {static_cast<uint32_t>(static_cast<int64_t>(index) - cx.line_start_index),
          cx.current_token.position.line};
}

void clear_token(token& t) {
  // text is left as it is; the length of 0 set below marks it as empty.
  t.kind = tk_lbrace;
  t.position = {};
  t.int_value = 0;
  t.float_value = 0;
  t.length = 0;
}

// The read position passes a line feed.
void count_line_feed(compile_context& cx, uint32_t index) {
  cx.line_start_index = static_cast<int32_t>(index);
  cx.current_token.position.line++;
}

void read_identifier(compile_context& cx, token& t) {
  const uint32_t start = cx.read_index;
  uint32_t end = start;
  while (is_letter(unit_at(cx, end)) || is_digit(unit_at(cx, end))) end++;
  cx.read_index = end;
  const std::u16string_view run = cx.source.substr(start, end - start);
  if (run[0] >= u'a' && run[0] <= u'z') {
    // The whole run is compared, so iffy does not match if. A keyword token carries no text.
    for (const keyword& k : keyword_bucket(run[0])) {
      if (k.text == run) {
        t.kind = k.kind;
        return;
      }
    }
  }
  t.kind = tk_identifier;
  size_t kept = run.size();
  // read_index is already past the whole run, so the part cut off is not read as another token.
  if (kept > identifier_max_units) {
    lexical_error(cx, format_string("identifier exceeds %d characters", identifier_max_units), t.position);
    kept = identifier_max_units;
  }
  std::memcpy(t.text, run.data(), kept * sizeof(char16_t));
  t.length = static_cast<uint32_t>(kept);
}

// Digits with single `_` separators from read_index on. Each digit goes to
// `take`. Returns false when a `_` is not followed by a digit (the run then
// stops after the `_`).
template <class IsDigit, class Take>
bool read_digit_run(compile_context& cx, IsDigit is_digit_unit, Take take) {
  while (is_digit_unit(unit_at(cx, cx.read_index))) {
    take(unit_at(cx, cx.read_index));
    cx.read_index++;
    // 1_000 hands over 1, 0, 0, 0; in 1__0 the second _ ends the run with false. A run without a
    // digit returns true, so callers that need one must test for it.
    if (unit_at(cx, cx.read_index) == u'_') {
      cx.read_index++;
      if (!is_digit_unit(unit_at(cx, cx.read_index))) return false;
    }
  }
  return true;
}

void read_hexadecimal(compile_context& cx, token& t) {
  cx.read_index += 2;  // 0x
  int64_t value = 0;
  bool overflow = false;
  bool any = false;
  const bool well_formed = read_digit_run(
      cx, [](char16_t c) { return hex_digit_value(c) >= 0; },
      [&](char16_t c) {
        any = true;
        const int digit = hex_digit_value(c);
        if (overflow) return;
        // The bound is 2^59 - 1, the largest value that still fits after multiplying by 16 and
        // adding a digit: with f it leads to 0x7fffffffffffffff. After an overflow the digits are
        // still consumed, so the literal is passed as a whole.
        if (value > 576460752303423487LL || value * 16 > INT64_MAX - digit) {
          overflow = true;
          return;
        }
        value = value * 16 + digit;
      });
  t.kind = tk_int_literal;
  // Only the low 32 bits are kept, read as signed: 0xFFFFFFFF becomes -1 and 0x7FFFFFFF stays
  // 2147483647.
  t.int_value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
  // A bare 0x is caught by any, since an empty run counts as well formed.
  if (!any || !well_formed) {
    lexical_error(cx, "syntax error", t.position);
  } else if (overflow) {
    lexical_error(cx, "overflow", t.position);
  }
}

void read_decimal(compile_context& cx, token& t) {
  int64_t value = 0;
  bool overflow = false;
  const bool well_formed = read_digit_run(cx, is_digit, [&](char16_t c) {
    const int digit = c - u'0';
    if (overflow) return;
    // Tested before multiplying, so the arithmetic itself cannot overflow: 922337203685477580
    // accepts a 7 as next digit, giving INT64_MAX, but not an 8.
    if (value > 922337203685477580LL || value * 10 > INT64_MAX - digit) {
      overflow = true;
      return;
    }
    value = value * 10 + digit;
  });
  t.kind = tk_int_literal;
  t.int_value = value;
  if (!well_formed) {
    lexical_error(cx, "syntax error", t.position);
  } else if (overflow) {
    lexical_error(cx, "overflow", t.position);
  }
}

// 10^m for 0 <= m < 512 by the binary powers 10^1 .. 10^256.
double power_of_ten(int m) {
  static const double powers[9] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
  double result = 1.0;
  // Each set bit of m multiplies in its power: 300 = 256 + 32 + 8 + 4 takes four products. From m
  // = 309 on the result is infinity.
  for (int k = 0; k < 9; k++) {
    if (m & (1 << k)) result *= powers[k];
  }
  return result;
}

// Faults are gathered while reading and reported once at the end, in the order bad, overflow,
// underflow.
struct float_reader {
  bool bad = false;
  bool overflow = false;
  bool underflow = false;
};

// Collects up to 18 significant digits as an integer and then scales it by a power of ten, instead
// of rounding at each digit. The result is computed as a double and narrowed to single precision
// last.
void read_float(compile_context& cx, token& t) {
  float_reader r;
  int64_t mantissa = 0;
  int significant = 0;      // digits added to the mantissa
  int integer_digits = 0;   // significant integer digits read
  int fraction_digits = 0;  // fraction digits, skipped zeros included
  int leading_fraction_zeros = 0;
  bool seen_point = false;

  auto at = [&]() { return unit_at(cx, cx.read_index); };
  auto skip_separator = [&]() {
    if (at() == u'_') {
      cx.read_index++;
      if (!is_digit(at())) r.bad = true;
    }
  };

  // Leading zeros of the integer part.
  while (at() == u'0') {
    cx.read_index++;
    skip_separator();
  }
  if (at() == u'.') {
    cx.read_index++;
    seen_point = true;
    if (!is_digit(at())) r.bad = true;
    while (at() == u'0') {
      cx.read_index++;
      fraction_digits++;
      leading_fraction_zeros++;
      skip_separator();
    }
  }
  // The remaining digits and at most one point.
  bool ends_badly = false;
  for (;;) {
    const char16_t c = at();
    if (is_digit(c)) {
      // 18 digits stay below 10^18 and fit int64_t; later ones are counted but not added.
      if (significant < 18) {
        mantissa = mantissa * 10 + (c - u'0');
        significant++;
        if (seen_point) {
          fraction_digits++;
        } else {
          integer_digits++;
        }
      } else if (seen_point) {
        fraction_digits++;
      } else {
        integer_digits++;
      }
      cx.read_index++;
      ends_badly = false;
      if (at() == u'_') {
        cx.read_index++;
        ends_badly = true;
        if (!is_digit(at())) break;
      }
    } else if (c == u'.' && !seen_point) {
      seen_point = true;
      cx.read_index++;
      ends_badly = !is_digit(at());
      if (ends_badly) break;
    } else {
      break;
    }
  }
  // At least one digit must follow the point, so "1." is malformed while "1.0" is not.
  if (ends_badly || fraction_digits == 0) r.bad = true;

  // Exponent.
  int exponent = 0;
  if (at() == u'e' || at() == u'E') {
    cx.read_index++;
    bool negative = false;
    if (at() == u'-' || at() == u'+') {
      negative = at() == u'-';
      cx.read_index++;
    }
    if (!is_digit(at())) r.bad = true;
    const bool well_formed = read_digit_run(cx, is_digit, [&](char16_t c) {
      // Stops growing at 512, so a long run of digits cannot overflow: the most it can reach is
      // 511 * 10 + 9 = 5119.
      if (exponent < 512) exponent = exponent * 10 + (c - u'0');
    });
    if (!well_formed) r.bad = true;
    if (exponent >= 512) r.overflow = true;
    if (negative) exponent = -exponent;
  }

  // Integer digits beyond the 18 kept still scale the value; fraction
  // digits beyond them do not.
  int64_t e10 = static_cast<int64_t>(exponent) + integer_digits - significant - leading_fraction_zeros;
  // The value is mantissa * 10^e10: 12.5e3 gives 125 and 3 + 2 - 3 - 0 = 2, hence 12500; 0.05
  // gives 5 and 0 + 0 - 1 - 1 = -2.
  double value = 0;
  if (!r.bad && !r.overflow) {
    int64_t m = e10 < 0 ? -e10 : e10;
    bool divide_more = false;
    // 10^m is infinite above m = 308, and dividing by it would give 0, so a factor of 10^128 is
    // taken out first: for 10^-320 the mantissa is divided by 10^128 and then by 10^192.
    if (e10 < 0 && m > 256) {
      m -= 128;
      divide_more = true;
    }
    if (m >= 512) {
      r.overflow = true;
    } else if (e10 >= 0) {
      value = static_cast<double>(mantissa) * power_of_ten(static_cast<int>(m));
      if (!std::isfinite(value)) r.overflow = true;
    } else {
      value = static_cast<double>(mantissa);
      if (divide_more) value /= 1e128;
      value /= power_of_ten(static_cast<int>(m));
      if (value == 0 && mantissa != 0) r.underflow = true;
    }
  }
  float single = 0;
  if (!r.bad && !r.overflow && !r.underflow) {
    // The underflow test is repeated, because a small value such as 1.0e-60 that a double still
    // holds can become 0 as a single.
    if (!to_single(value, single)) {
      r.overflow = true;
    } else if (single == 0 && mantissa != 0) {
      r.underflow = true;
    }
  }
  t.kind = tk_float_literal;
  if (r.bad) {
    lexical_error(cx, "syntax error", t.position);
    single = 0;
  } else if (r.overflow) {
    lexical_error(cx, "overflow", t.position);
    single = 1.0f;
  } else if (r.underflow) {
    lexical_error(cx, "underflow", t.position);
    single = 0;
  }
  t.float_value = single;
}

void read_number(compile_context& cx, token& t) {
  if (unit_at(cx, cx.read_index) == u'0' && unit_at(cx, cx.read_index + 1) == u'x') {
    read_hexadecimal(cx, t);
    return;
  }
  // Looks ahead without moving read_index. Only a point makes a float: 1e5 is read as the int 1
  // and the identifier e5.
  uint32_t end = cx.read_index;
  while (is_digit(unit_at(cx, end)) || unit_at(cx, end) == u'_') end++;
  if (unit_at(cx, end) == u'.') {
    read_float(cx, t);
  } else {
    read_decimal(cx, t);
  }
}

// There are no escape sequences: units are copied as they stand up to the next quote.
void read_string_literal(compile_context& cx, token& t) {
  t.kind = tk_string_literal;
  t.length = 0;
  cx.read_index++;  // opening quote
  bool too_long_reported = false;
  for (;;) {
    const char16_t c = unit_at(cx, cx.read_index);
    // The line end is not consumed, so that skip_blanks counts it.
    if (c == 0 || c == u'\r' || c == u'\n') {
      lexical_error(cx, "string literal not closed", t.position);
      return;
    }
    if (c == u'"') {
      cx.read_index++;
      return;
    }
    if (c < 32) {
      lexical_error(cx, "string literal contains control characters", t.position);
      // Skips to the closing quote or the end of the line, so the rest of the literal is not read
      // as tokens; the text collected so far stays in the token.
      for (;;) {
        const char16_t skipped = unit_at(cx, cx.read_index);
        if (skipped == 0 || skipped == u'\n') return;
        cx.read_index++;
        if (skipped == u'"') return;
      }
    }
    if (t.length < string_literal_max_units) {
      t.text[t.length++] = c;
    } else if (!too_long_reported) {
      too_long_reported = true;
      lexical_error(cx, format_string("string literal is too long (max %d characters)", string_literal_max_units),
                    t.position);
    }
    cx.read_index++;
  }
}

// Skips a block comment whose `/` is at read_index.
void skip_block_comment(compile_context& cx) {
  // Taken before line feeds in the comment change the line, so that an unclosed comment is
  // reported where it begins.
  const source_position start = position_at(cx, cx.read_index);
  // Both units are passed at once, so the opening star cannot serve as part of the closing pair.
  // Comments do not nest.
  cx.read_index += 2;
  for (;;) {
    const char16_t c = unit_at(cx, cx.read_index);
    if (c == 0) {
      // Only the last unit ends the text; read_index stays on it, so next_token then makes the end
      // token.
      if (is_last_unit(cx, cx.read_index)) {
        lexical_error(cx, "comment not closed", start);
        return;
      }
      lexical_error(cx, "illegal character", position_at(cx, cx.read_index));
    } else if (c == u'\n') {
      count_line_feed(cx, cx.read_index);
    } else if (c == u'*' && unit_at(cx, cx.read_index + 1) == u'/') {
      cx.read_index += 2;
      return;
    }
    cx.read_index++;
  }
}

// Stops in front of the line feed, which skip_blanks then counts.
void skip_line_comment(compile_context& cx) {
  while (unit_at(cx, cx.read_index) != 0 && unit_at(cx, cx.read_index) != u'\n') cx.read_index++;
}

// The operator at read_index, longest first.
token_kind read_operator(compile_context& cx, bool& recognised) {
  recognised = true;
  const char16_t c = unit_at(cx, cx.read_index);
  const char16_t n = unit_at(cx, cx.read_index + 1);
  auto take = [&](int units, token_kind kind) {
    cx.read_index += units;
    return kind;
  };
  switch (c) {
    case u'{': return take(1, tk_lbrace);
    case u'}': return take(1, tk_rbrace);
    case u'(': return take(1, tk_lparen);
    case u')': return take(1, tk_rparen);
    case u'[': return take(1, tk_lbracket);
    case u']': return take(1, tk_rbracket);
    case u':': return take(1, tk_colon);
    case u',': return take(1, tk_comma);
    case u';': return take(1, tk_semicolon);
    case u'~': return take(1, tk_tilde);
    case u'.': return take(1, tk_dot);
    case u'+': return n == u'+' ? take(2, tk_increment) : n == u'=' ? take(2, tk_plus_assign) : take(1, tk_plus);
    case u'-': return n == u'-' ? take(2, tk_decrement) : n == u'=' ? take(2, tk_minus_assign) : take(1, tk_minus);
    case u'*': return n == u'=' ? take(2, tk_star_assign) : take(1, tk_star);
    case u'%': return n == u'=' ? take(2, tk_percent_assign) : take(1, tk_percent);
    case u'!': return n == u'=' ? take(2, tk_not_equal) : take(1, tk_not);
    case u'^': return n == u'=' ? take(2, tk_xor_assign) : take(1, tk_xor);
    case u'/': return n == u'=' ? take(2, tk_slash_assign) : take(1, tk_slash);
    case u'=': return n == u'=' ? take(2, tk_equal) : n == u'>' ? take(2, tk_arrow) : take(1, tk_assign);
    case u'&': return n == u'&' ? take(2, tk_and_and) : n == u'=' ? take(2, tk_and_assign) : take(1, tk_and);
    case u'|': return n == u'|' ? take(2, tk_or_or) : n == u'=' ? take(2, tk_or_assign) : take(1, tk_or);
    case u'<':
      if (n == u'=') return take(2, tk_less_equal);
      // The third unit may be read because n is not the terminating 0.
      if (n == u'<') return unit_at(cx, cx.read_index + 2) == u'=' ? take(3, tk_shift_left_assign) : take(2, tk_shift_left);
      return take(1, tk_less);
    case u'>':
      if (n == u'=') return take(2, tk_greater_equal);
      if (n == u'>') return unit_at(cx, cx.read_index + 2) == u'=' ? take(3, tk_shift_right_assign) : take(2, tk_shift_right);
      return take(1, tk_greater);
    default:
      recognised = false;
      return tk_end;
  }
}

// Skips blanks, line feeds, stray 0 units and control codes. True when the
// end of the text was reached (the end token is then made).
bool skip_blanks(compile_context& cx, token& t) {
  for (;;) {
    const char16_t c = unit_at(cx, cx.read_index);
    if (c == u'\n') {
      count_line_feed(cx, cx.read_index);
    } else if (c == 0) {
      if (is_last_unit(cx, cx.read_index)) {
        t.kind = tk_end;
        t.position.column = 1;
        t.position.line = ++cx.current_token.position.line;
        return true;
      }
      lexical_error(cx, "illegal character", position_at(cx, cx.read_index));
    } else if (c > 32) {
      return false;
    }
    cx.read_index++;
  }
}

}  // namespace

void start_lexer(compile_context& cx, std::u16string_view source) {
  if (cx.source_held) program_error("start_lexer: a source is already held");
  if (source.empty() || source.back() != 0) program_error("start_lexer: the source must end with 0");
  // Only a view is held, so the caller's text must stay alive until end_lexer.
  cx.source = source;
  cx.source_held = true;
  cx.read_index = 0;
  cx.line_start_index = -1;
  cx.lookahead_held = false;
  clear_token(cx.current_token);
  clear_token(cx.lookahead_token);
  cx.current_token.position = {1, 1};
}

void next_token(compile_context& cx) {
  if (cx.lookahead_held) {
    cx.current_token = cx.lookahead_token;
    cx.lookahead_held = false;
    return;
  }
  token& t = cx.current_token;
  for (;;) {
    if (skip_blanks(cx, t)) return;
    // t is the current token itself, and its line is the running line counter. position_at takes
    // the line from there, so the position must not be cleared between tokens.
    t.position = position_at(cx, cx.read_index);
    t.length = 0;
    t.int_value = 0;
    t.float_value = 0;
    const char16_t c = unit_at(cx, cx.read_index);
    if (is_letter(c)) {
      read_identifier(cx, t);
      return;
    }
    if (is_digit(c)) {
      read_number(cx, t);
      return;
    }
    if (c == u'"') {
      read_string_literal(cx, t);
      return;
    }
    if (c == u'/' && unit_at(cx, cx.read_index + 1) == u'*') {
      skip_block_comment(cx);
      continue;
    }
    if (c == u'/' && unit_at(cx, cx.read_index + 1) == u'/') {
      skip_line_comment(cx);
      continue;
    }
    bool recognised = false;
    const token_kind kind = read_operator(cx, recognised);
    if (recognised) {
      t.kind = kind;
      return;
    }
    lexical_error(cx, "illegal token", t.position);
    // Passes this one unit and tries again, so each illegal unit is reported on its own.
    cx.read_index++;
  }
}

void peek_token(compile_context& cx) {
  if (cx.lookahead_held) return;
  // The token is read through current_token and then swapped out. This also puts back the older
  // line number; the newer one waits in the lookahead token, and next_token takes it over before
  // reading on.
  const token saved = cx.current_token;
  next_token(cx);
  cx.lookahead_token = cx.current_token;
  cx.current_token = saved;
  cx.lookahead_held = true;
}

// Clears the current token too, so whatever is needed of it must be taken before. Afterwards
// start_lexer may be called again.
void end_lexer(compile_context& cx) {
  if (!cx.source_held) program_error("end_lexer: no source is held");
  cx.source = {};
  cx.source_held = false;
  cx.read_index = 0;
  cx.line_start_index = -1;
  cx.lookahead_held = false;
  clear_token(cx.current_token);
  clear_token(cx.lookahead_token);
}

bool at(const compile_context& cx, token_kind kind) { return cx.current_token.kind == kind; }

// On a mismatch the token is not consumed and stays current.
void require(compile_context& cx, token_kind kind, std::string_view message) {
  if (at(cx, kind)) {
    next_token(cx);
  } else {
    syntax_error(cx, message, cx.current_token.position);
  }
}

}  // namespace tavrin::script
