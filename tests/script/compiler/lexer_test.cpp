// The lexer on its own: token kinds, values, positions and the error line of
// each edge case.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler_test_support.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"

namespace tavrin::script::testing {
namespace {

// A copy of one token. cx.current_token is overwritten by the next call of next_token, so the text
// is kept as a string of its own.
struct lexed {
  token_kind kind;
  uint32_t column, line;
  int64_t int_value = 0;
  float float_value = 0;
  std::u16string text;
};

struct lex_result {
  std::vector<lexed> tokens;  // up to and including the end
  std::string error;          // the error line without its line feed, or ""
};

// Runs the lexer from start_lexer to end_lexer without a parser. An error doesn't end the loop, so
// a test sees the tokens that follow it as well as the error line.
lex_result lex(const std::u16string& source) {
  compile_context cx(predeclared());
  start_lexer(cx, source);
  lex_result result;
  // Bounds the loop, so that a lexer that never reaches tk_end fails a comparison instead of
  // hanging the test.
  for (int guard = 0; guard < 1000; guard++) {
    next_token(cx);
    const token& t = cx.current_token;
    result.tokens.push_back({t.kind, t.position.column, t.position.line, t.int_value, t.float_value,
                             std::u16string(t.text, t.length)});
    if (t.kind == tk_end) break;
  }
  end_lexer(cx);
  if (!cx.compile_ok) {
    result.error.assign(cx.error_line, strnlen(cx.error_line, sizeof cx.error_line));
    // Drops the line feed; pop_back on an empty string would be undefined behaviour, hence the
    // check.
    if (!result.error.empty()) result.error.pop_back();
  }
  return result;
}

lex_result lex(std::string_view utf8) { return lex(to_source(utf8)); }

std::vector<token_kind> kinds_of(const lex_result& r) {
  std::vector<token_kind> kinds;
  for (const lexed& t : r.tokens) kinds.push_back(t.kind);
  return kinds;
}

TEST(Lexer, KindsOfOperatorsAndKeywords) {
  struct row {
    const char* text;
    std::vector<token_kind> kinds;
  };
  const row rows[] = {
      {"{}()[]:,;~.", {tk_lbrace, tk_rbrace, tk_lparen, tk_rparen, tk_lbracket, tk_rbracket, tk_colon, tk_comma,
                       tk_semicolon, tk_tilde, tk_dot, tk_end}},
      {"+ += ++ - -= -- * *= / /= % %= ! !=",
       {tk_plus, tk_plus_assign, tk_increment, tk_minus, tk_minus_assign, tk_decrement, tk_star, tk_star_assign,
        tk_slash, tk_slash_assign, tk_percent, tk_percent_assign, tk_not, tk_not_equal, tk_end}},
      {"= == => & && &= | || |= ^ ^=",
       {tk_assign, tk_equal, tk_arrow, tk_and, tk_and_and, tk_and_assign, tk_or, tk_or_or, tk_or_assign, tk_xor,
        tk_xor_assign, tk_end}},
      {"< <= << <<= > >= >> >>= <<<",
       {tk_less, tk_less_equal, tk_shift_left, tk_shift_left_assign, tk_greater, tk_greater_equal, tk_shift_right,
        tk_shift_right_assign, tk_shift_left, tk_less, tk_end}},
      {"abort all assert bool break case clear const continue default else event false float for",
       {kw_abort, kw_all, kw_assert, kw_bool, kw_break, kw_case, kw_clear, kw_const, kw_continue, kw_default, kw_else,
        kw_event, kw_false, kw_float, kw_for, tk_end}},
      {"if int is null out ref return string struct switch true type void while",
       {kw_if, kw_int, kw_is, kw_null, kw_out, kw_ref, kw_return, kw_string, kw_struct, kw_switch, kw_true, kw_type,
        kw_void, kw_while, tk_end}},
      {"While If a_1 _x X9 iff", {tk_identifier, tk_identifier, tk_identifier, tk_identifier, tk_identifier,
                                  tk_identifier, tk_end}},
      {"0X10 1e5 .5", {tk_int_literal, tk_identifier, tk_int_literal, tk_identifier, tk_dot, tk_int_literal, tk_end}},
      {"/* a /* b */ c */", {tk_identifier, tk_star, tk_slash, tk_end}},
      {"a\t\r\x01 b // c\nd", {tk_identifier, tk_identifier, tk_identifier, tk_end}},
  };
  for (const row& r : rows) {
    const lex_result result = lex(r.text);
    EXPECT_EQ(kinds_of(result), r.kinds) << r.text;
    EXPECT_EQ(result.error, "") << r.text;
  }
}

TEST(Lexer, LiteralValuesAndErrors) {
  struct row {
    const char* text;
    token_kind kind;
    int64_t int_value;
    float float_value;
    const char* error;
  };
  // Hex literals of up to 64 bits keep their low 32 bits as a signed number: 0xFFFFFFFF is -1 and
  // 0x1_0000_0000 is 0. After an error the token still has its kind and the value reached so far:
  // 9223372036854775808 keeps all digits but the last. A single underscore may stand between
  // digits, so 1_2.2_5e+0_1 is 12.25 * 10 = 122.5. 1.0e39 is beyond the range of a float; 1.0e-50
  // underflows, but 0.0e-50 is plain zero. An exponent of 600 counts as overflow with either sign.
  const row rows[] = {
      {"1_000", tk_int_literal, 1000, 0, ""},
      {"9223372036854775807", tk_int_literal, INT64_MAX, 0, ""},
      {"9223372036854775808", tk_int_literal, 922337203685477580, 0, "line 1 col 1 : lexical error : overflow"},
      {"0xFFFFFFFF", tk_int_literal, -1, 0, ""},
      {"0x8000_0000", tk_int_literal, INT32_MIN, 0, ""},
      {"0x1_0000_0000", tk_int_literal, 0, 0, ""},
      {"0x7fffffff", tk_int_literal, INT32_MAX, 0, ""},
      {"0x10000000000000000", tk_int_literal, 0, 0, "line 1 col 1 : lexical error : overflow"},
      {"1__0", tk_int_literal, 1, 0, "line 1 col 1 : lexical error : syntax error"},
      {"1_", tk_int_literal, 1, 0, "line 1 col 1 : lexical error : syntax error"},
      {"0x", tk_int_literal, 0, 0, "line 1 col 1 : lexical error : syntax error"},
      {"1.5", tk_float_literal, 0, 1.5f, ""},
      {"0.001", tk_float_literal, 0, 0.001f, ""},
      {"1.0e10", tk_float_literal, 0, 1.0e10f, ""},
      {"1.5E-3", tk_float_literal, 0, 1.5e-3f, ""},
      {"1_2.2_5e+0_1", tk_float_literal, 0, 122.5f, ""},
      {"3.14159265358979323846264338", tk_float_literal, 0, 3.14159265f, ""},
      {"123456789012345678901234.0", tk_float_literal, 0, 1.2345679e23f, ""},
      {"0.0e-50", tk_float_literal, 0, 0, ""},
      {"1.", tk_float_literal, 0, 0, "line 1 col 1 : lexical error : syntax error"},
      {"1.e5", tk_float_literal, 0, 0, "line 1 col 1 : lexical error : syntax error"},
      {"1.0e", tk_float_literal, 0, 0, "line 1 col 1 : lexical error : syntax error"},
      {"1.0e39", tk_float_literal, 0, 1.0f, "line 1 col 1 : lexical error : overflow"},
      {"1.0e600", tk_float_literal, 0, 1.0f, "line 1 col 1 : lexical error : overflow"},
      {"1.0e-600", tk_float_literal, 0, 1.0f, "line 1 col 1 : lexical error : overflow"},
      {"1.0e-50", tk_float_literal, 0, 0, "line 1 col 1 : lexical error : underflow"},
  };
  for (const row& r : rows) {
    const lex_result result = lex(r.text);
    // The literal and the end token; without them the index below would be out of range.
    ASSERT_GE(result.tokens.size(), 2u) << r.text;
    const lexed& t = result.tokens[0];
    EXPECT_EQ(t.kind, r.kind) << r.text;
    // Only the value that belongs to the kind is compared; the other column of the row is filler.
    if (r.kind == tk_int_literal) {
      EXPECT_EQ(t.int_value, r.int_value) << r.text;
    } else {
      // Exact equality is intended: the lexer must round to the same float as the C++ literal in
      // the row.
      EXPECT_EQ(t.float_value, r.float_value) << r.text;
    }
    EXPECT_EQ(result.error, r.error) << r.text;
  }
}

TEST(Lexer, StringsIdentifiersAndPositions) {
  // One character over the limit. The token is still delivered, cut to 128 characters, and the
  // error points at its start, column 3.
  const std::string long_name(129, 'n');
  lex_result r = lex("a " + long_name);
  EXPECT_EQ(r.error, "line 1 col 3 : lexical error : identifier exceeds 128 characters");
  EXPECT_EQ(r.tokens[1].text, std::u16string(128, u'n'));
  EXPECT_EQ(lex(std::string(128, 'n')).error, "");

  const std::string text_1024(1024, 's');
  r = lex("\"" + text_1024 + "\"");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens[0].text.size(), 1024u);
  // 1026 characters between the quotes: the token keeps the first 1024, and the leading space puts
  // the error at column 2.
  r = lex(" \"" + text_1024 + "xy\"");
  EXPECT_EQ(r.error, "line 1 col 2 : lexical error : string literal is too long (max 1024 characters)");
  EXPECT_EQ(r.tokens[0].text, std::u16string(1024, u's'));

  // A backslash isn't an escape in a script string, so the quote after it closes the first
  // literal, whose text is a and one backslash. Letters outside ASCII are allowed inside strings,
  // though not as tokens, as the "ab é" case below shows.
  r = lex("\"a\\\" \"é\"");
  EXPECT_EQ(r.tokens[0].text, u"a\\");
  EXPECT_EQ(r.tokens[1].text, u"é");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(lex("x \"ab\ncd\"").error, "line 1 col 3 : lexical error : string literal not closed");
  EXPECT_EQ(lex("x \"a\tb\" y").error, "line 1 col 3 : lexical error : string literal contains control characters");
  r = lex("x \"a\tb\" y");
  EXPECT_EQ(r.tokens.back().line, 2u);
  EXPECT_EQ(r.tokens[2].kind, tk_identifier);
  EXPECT_EQ(lex("ab é").error, "line 1 col 4 : lexical error : illegal token");
  EXPECT_EQ(lex("\n  /* x\n\n").error, "line 2 col 3 : lexical error : comment not closed");

  // Tabs count one column; the end of a text of two lines is at line 3.
  r = lex("\tab\n  cd");
  EXPECT_EQ(r.tokens[0].column, 2u);
  EXPECT_EQ(r.tokens[1].column, 3u);
  EXPECT_EQ(r.tokens[1].line, 2u);
  EXPECT_EQ(r.tokens[2].kind, tk_end);
  EXPECT_EQ(r.tokens[2].column, 1u);
  EXPECT_EQ(r.tokens[2].line, 3u);

  // A 0 unit before the end is an illegal character; lexing goes on.
  std::u16string with_zero = u"a ";
  // The 0 is pushed separately because inside the literal it would end the string built from it.
  with_zero.push_back(0);
  with_zero += u" b";
  with_zero.push_back(0);
  r = lex(with_zero);
  EXPECT_EQ(r.error, "line 1 col 3 : lexical error : illegal character");
  // The illegal 0 unit gives no token of its own, and the last 0 gives the end.
  EXPECT_EQ(kinds_of(r), (std::vector<token_kind>{tk_identifier, tk_identifier, tk_end}));
}

// Peeking twice must not skip a token: the next next_token still gives "second", with its own line
// and column, and the one after that gives "third" at column 2 + 6 + 1 + 1 = 10.
TEST(Lexer, PeekKeepsTheCurrentToken) {
  const std::u16string source = to_source("first\n  second third");
  compile_context cx(predeclared());
  start_lexer(cx, source);
  next_token(cx);
  peek_token(cx);
  peek_token(cx);
  EXPECT_EQ(std::u16string(cx.current_token.text, cx.current_token.length), u"first");
  EXPECT_EQ(cx.current_token.position.line, 1u);
  next_token(cx);
  EXPECT_EQ(std::u16string(cx.current_token.text, cx.current_token.length), u"second");
  EXPECT_EQ(cx.current_token.position.column, 3u);
  EXPECT_EQ(cx.current_token.position.line, 2u);
  next_token(cx);
  EXPECT_EQ(cx.current_token.position.column, 10u);
  end_lexer(cx);
}

}  // namespace
}  // namespace tavrin::script::testing
