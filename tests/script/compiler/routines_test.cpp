// Calls between routines: the owner rule, and local areas placed clear of
// everything a routine calls.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "script/compiler/front_end.h"
#include "script/compiler/symbols.h"

namespace tavrin::script::testing {
namespace {

// Compiles small scripts and looks at what calls do to them: whether a call is allowed at all, and
// where the locals of each routine are placed. The first test needs only the result line, while
// the second reads the areas off the routine nodes after read_script.
TEST(Routines, OnlyTheOwnerMaySetAnAvatarRank) {
  const std::string script = "event start() { key k = {all => 0}; set_avatar_rank(k, 3); }";
  EXPECT_EQ(compile_result(script, true), "ok");
  // Column 52 is the opening parenthesis after set_avatar_rank, counted from 1.
  EXPECT_EQ(compile_result(script, false), "line 1 col 52 : semantic error : can only be compiled by object owner");
}

// A base lies past the area of the routine called: g takes 8 bytes at 0, so f starts at 8, h at 12
// and start at 16. Routines that call nothing start at 0. The two blocks of sibling never live
// together, so 100 bytes serve both, and that is also the furthest end of all areas.
TEST(Routines, CallersAreClearOfTheirCallees) {
  const std::u16string source = to_source(
      "void g() { int[2] x; x = {1, 2}; }\n"
      "void f() { int y = 1; g(); }\n"
      "void h() { int z = 2; f(); }\n"
      "void other() { bool b = true; }\n"
      "event start() { int[3] s = {1, 2, 3}; h(); other(); }\n"
      "void sibling() { { int[25] a = {all => 0}; } { int[25] b = {all => 1}; } }\n");
  const auto cx = read_script(source);
  ASSERT_TRUE(cx->compile_ok) << cx->error_line;
  auto routine = [&](std::u16string_view name) { return find_member(cx->program_node->globals, name); };
  struct row {
    const char* what;
    uint32_t actual, expected;
  };
  const row rows[] = {
      {"g base", routine(u"g")->value_area_base, 0},
      {"f base", routine(u"f")->value_area_base, 8},
      {"h base", routine(u"h")->value_area_base, 12},
      {"other base", routine(u"other")->value_area_base, 0},
      {"start base", routine(u"start")->value_area_base, 16},
      {"start size", routine(u"start")->value_area_size, 12},
      {"sibling blocks share their offsets", routine(u"sibling")->value_area_size, 100},
      {"locals size", cx->locals_size, 100},
  };
  for (const row& r : rows) EXPECT_EQ(r.actual, r.expected) << r.what;
}

}  // namespace
}  // namespace tavrin::script::testing
