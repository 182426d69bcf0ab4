// Hostile shapes: every one gives its error line, on a thread with the
// stack of a server thread (1 MiB), under the sanitizers.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "platform/thread.h"

namespace tavrin::script::testing {
namespace {

constexpr size_t server_thread_stack = 1 << 20;

// The text is converted on the calling thread, so the small stack carries only compile_result. If
// the lambda never runs, the result stays "not run" and can't be taken for a compiler result.
std::string compile_on_small_stack(const std::string& text) {
  const std::u16string source = to_source(text);
  std::string result = "not run";
  EXPECT_TRUE(run_on_thread_with_stack(server_thread_stack, [&] { result = compile_result(source); }));
  return result;
}

std::string repeated(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; i++) out += piece;
  return out;
}

// ", a1, a2, ..." up to count - 1.
std::string numbered(std::string_view prefix, size_t count) {
  // Starts at 1 because the callers write number 0 themselves: "int a0" + numbered(", a", 3)
  // declares a0, a1 and a2.
  std::string out;
  for (size_t i = 1; i < count; i++) out += std::string(prefix) + std::to_string(i);
  return out;
}

// Line i + 1 declares ti from the type before it. With the step "[1]" each line adds one array
// level: t1 is t0[1], t2 is t1[1]. With an empty step the chain grows but the nesting doesn't.
std::string chained_types(size_t count, std::string_view step) {
  std::string out = "type t0 is int;\n";
  for (size_t i = 1; i < count; i++) {
    out += "type t" + std::to_string(i) + " is t" + std::to_string(i - 1) + std::string(step) + ";\n";
  }
  return out;
}

std::string chained_structs(size_t count) {
  std::string out = "struct s0 { int a; }\n";
  for (size_t i = 1; i < count; i++) {
    out += "struct s" + std::to_string(i) + " { s" + std::to_string(i - 1) + " a; }\n";
  }
  return out;
}

TEST(HostileInput, DeepAndLongShapesGiveTheirErrorLine) {
  struct row {
    const char* what;
    std::string text;
    std::string expected;
  };
  const row rows[] = {
      {"a megabyte of suffixes after a type", "int" + repeated("[1]", 350000) + " x;",
       "line 1 col 196 : semantic error : type is nested too deeply"},
      {"a megabyte of suffixes after a name", "int x" + repeated("[1]", 350000) + ";",
       "line 1 col 5 : semantic error : type is nested too deeply"},
      {"100,000 named types of named types", chained_types(100000, "") + "t99999 x;", "ok"},
      {"100,000 named types of arrays", chained_types(100000, "[1]"),
       "line 66 col 16 : semantic error : type is nested too deeply"},
      {"100,000 structs in structs", chained_structs(100000),
       "line 65 col 8 : semantic error : type is nested too deeply"},
      {"64 levels are allowed", "int x" + repeated("[1]", 64) + ";", "ok"},
      {"a megabyte of prefix operators", "int x = " + repeated("- ", 500000) + "1;",
       "line 1 col 207 : syntax error : expression is too complex"},
      {"99 prefix operators", "int x = " + repeated("- ", 99) + "1;", "ok"},
      {"100,000 fields", "struct s { int a0" + numbered(", a", 100000) + "; }", "ok"},
      {"100,000 locals", "void f() { bool b0" + numbered(", b", 100000) + "; }", "ok"},
      {"a megabyte of negations", "event start() { bool b = " + repeated("!", 1000000) + "true; }",
       "line 1 col 125 : syntax error : expression is too complex"},
      {"a megabyte of parentheses", "int x = " + repeated("(", 1000000) + "1;",
       "line 1 col 109 : syntax error : expression is too complex"},
      {"a chain of 100,000 operands", "event start() { int x = 1; x = x" + repeated(" + x", 100000) + "; }",
       "line 1 col 4030 : syntax error : expression is too complex"},
      {"a chain of 100,000 constants", "const int x = 1" + repeated(" + 1", 100000) + ";", "ok"},
      {"a megabyte of nested blocks", "event start() " + repeated("{", 1000000),
       "line 1 col 272 : syntax error : statements are nested too deeply"},
      {"nested unbraced ifs", "event start() { bool b = true; int x; " + repeated("if (b) ", 200000) + "x = 1; }",
       "line 1 col 1831 : syntax error : statements are nested too deeply"},
      {"nested whiles", "event start() { bool b = true; int x; " + repeated("while (b) ", 200000) + "x = 1; }",
       "line 1 col 2599 : syntax error : statements are nested too deeply"},
      {"32,768 string constants", "event start() { string(1) s; " + repeated("s = \"a\"; ", 32768) + "}",
       "line 1 col 294937 : memory error : too many large constants"},
      {"255 nested blocks", "event start() " + repeated("{", 256) + repeated("}", 256), "ok"},
  };
  // Rows are checked with EXPECT, so one failing shape doesn't hide the results of the others.
  for (const row& r : rows) EXPECT_EQ(compile_on_small_stack(r.text), r.expected) << r.what;
}

// A body of 10,000 locals each assigned in both branches of an if; the
// time it takes is measured by the benchmark.
TEST(HostileInput, TenThousandLocalsAndIfs) {
  std::string body = "void f(bool c) {\nint sum; int late;\n";
  for (int i = 0; i < 10000; i++) body += "int v" + std::to_string(i) + ";\n";
  for (int i = 0; i < 10000; i++) {
    const std::string v = "v" + std::to_string(i);
    body += "if (c) " + v + " = 1; else " + v + " = 2;\n";
  }
  // Its code is far beyond the 64 KiB of an image.
  EXPECT_EQ(compile_on_small_stack(body + "sum = v0 + v9999; }"),
            "line 20004 col 1 : memory error : out of memory : script code + constants + global v");
  // v5 may be read by += because both branches and the earlier if assign it; late is declared but
  // never assigned, and its use at column 49 is the error. In this and the line above, the message
  // after the category ends mid-word, at 50 characters.
  EXPECT_EQ(compile_on_small_stack(body + "if (c) v5 = 3; else { clear v4; } v5 += 1; v1 = late; }"),
            "line 20003 col 49 : semantic error : local variable 'late' used without having been ini");
}

}  // namespace
}  // namespace tavrin::script::testing
