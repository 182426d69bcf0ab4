// Hostile shapes: every one gives its error line, on a thread with the
// stack of a server thread (1 MiB), under the sanitizers.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "platform/thread.h"

namespace tavrin::script::testing {
namespace {

constexpr size_t server_thread_stack = 1 << 20;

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
  std::string out;
  for (size_t i = 1; i < count; i++) out += std::string(prefix) + std::to_string(i);
  return out;
}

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
  };
  for (const row& r : rows) EXPECT_EQ(compile_on_small_stack(r.text), r.expected) << r.what;
}

}  // namespace
}  // namespace tavrin::script::testing
