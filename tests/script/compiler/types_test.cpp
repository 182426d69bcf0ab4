// Type compatibility in both senses, read off declared globals.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "script/compiler/front_end.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script::testing {
namespace {

// Declares one global for each type of interest, reads the script once and then compares the types
// pairwise, in the strict or the loose sense. Each row gives the two types, the sense and the
// expected answer. The types come from the globals' nodes, so named types are compared as the
// compiler itself sees them.
TEST(Types, Compatibility) {
  const std::u16string source = to_source(
      "struct p { int a; } struct q { int a; }\n"
      "type alias is p; type ints is int[3];\n"
      "p vp; q vq; alias va; int[3] i3; ints named3; int[4] i4;\n"
      "string(8)[2] s8; string(9)[2] s9; string(8) t8; string(9) t9; key k; int[4] four;\n"
      "int[3][2] nested_a; int[3][2] nested_b; float f; int i; bool b;\n");
  const auto cx = read_script(source);
  ASSERT_TRUE(cx->compile_ok) << cx->error_line;
  auto type = [&](std::u16string_view name) { return find_member(cx->program_node->globals, name)->type; };
  // The string type without a length comes from the predeclared types, as the script above
  // declares no such global.
  node* unsized = predeclared().basic[nk_string];
  struct row {
    const char* what;
    node* a;
    node* b;
    bool strict, compatible;
  };
  // Structs match by declaration, not by fields, while a named type matches what it names.
  // Different string lengths pass only in the loose sense, and not even there as array elements:
  // string(8) goes with string(9), but string(8)[2] does not go with string(9)[2].
  const row rows[] = {
      {"struct with itself through a named type", type(u"vp"), type(u"va"), true, true},
      {"structs with the same fields", type(u"vp"), type(u"vq"), false, false},
      {"int[3] and a named int[3]", type(u"i3"), type(u"named3"), true, true},
      {"int[3] and int[4]", type(u"i3"), type(u"i4"), false, false},
      {"string(8)[2] and string(9)[2]", type(u"s8"), type(u"s9"), false, false},
      {"string(8) and string(9), loose", type(u"t8"), type(u"t9"), false, true},
      {"string(8) and string(9), strict", type(u"t8"), type(u"t9"), true, false},
      {"string and string(8), loose", unsized, type(u"t8"), false, true},
      {"string and string(8), strict", unsized, type(u"t8"), true, false},
      {"string(8) and string, loose", type(u"t8"), unsized, false, true},
      {"key and int[4]", type(u"k"), type(u"four"), false, true},
      {"int[3][2] twice", type(u"nested_a"), type(u"nested_b"), true, true},
      {"int and float", type(u"i"), type(u"f"), false, false},
      {"bool and int", type(u"b"), type(u"i"), false, false},
  };
  for (const row& r : rows) EXPECT_EQ(are_types_compatible(*cx, r.a, r.b, r.strict), r.compatible) << r.what;
  // The mismatches above must only be answered, not recorded as compile errors in the context.
  EXPECT_TRUE(cx->compile_ok);
}

}  // namespace
}  // namespace tavrin::script::testing
