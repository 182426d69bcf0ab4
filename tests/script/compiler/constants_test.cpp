// Constants in the pool: their bytes in the run-time layout.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "script/compiler/constant_pool.h"
#include "script/compiler/front_end.h"
#include "script/compiler/symbols.h"

namespace tavrin::script::testing {
namespace {

// Returns a copy of the pool bytes behind a global constant. It applies to constants whose initial
// value went into the pool (ek_pool), such as arrays, structs and strings.
std::vector<uint8_t> bytes_of_constant(const compile_context& cx, std::u16string_view name) {
  const node* n = find_member(cx.program_node->globals, name);
  EXPECT_NE(n, nullptr);
  EXPECT_EQ(n->initial_value->kind, ek_pool);
  return n->initial_value->constant->bytes;
}

TEST(Constants, AggregatesAndStringsInTheirRunTimeLayout) {
  const std::u16string source = to_source(
      "const int[5] zeros = {all => 0};\n"
      "const int[2] pair = {1, -2};\n"
      "struct mixed { bool a; int b; string(3) s; }\n"
      "const mixed m = mixed{a => true, b => 258, s => \"hi\"};\n"
      "const string joined = \"ab\" + \"c\";\n"
      "const int[2] second = {pair[1], 7};\n");
  const auto cx = read_script(source);
  ASSERT_TRUE(cx->compile_ok) << cx->error_line;
  EXPECT_EQ(bytes_of_constant(*cx, u"zeros"), std::vector<uint8_t>(20, 0));
  // Elements are 4 bytes each, low byte first, so -2 is FE FF FF FF.
  EXPECT_EQ(bytes_of_constant(*cx, u"pair"), (std::vector<uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  // a takes byte 0 and three zero bytes pad b to offset 4, where 258 = 0x0102 is stored as 2, 1,
  // 0, 0. s starts at 8 with its 16-bit length 2, then 'h' and 'i'; the unused third unit is zero,
  // which makes 16 bytes.
  EXPECT_EQ(bytes_of_constant(*cx, u"m"),
            (std::vector<uint8_t>{1, 0, 0, 0, 2, 1, 0, 0, 2, 0, 'h', 0, 'i', 0, 0, 0}));
  EXPECT_EQ(bytes_of_constant(*cx, u"joined"), (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0}));
  // pair[1] is replaced by its value -2 while compiling, so the bytes hold no reference to pair.
  EXPECT_EQ(bytes_of_constant(*cx, u"second"), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}));
  EXPECT_EQ(find_member(cx->program_node->globals, u"joined")->initial_value->constant->alignment, 2);
}

}  // namespace
}  // namespace tavrin::script::testing
