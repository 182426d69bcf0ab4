// What the declarations leave in the nodes: layouts, offsets, parameter
// storage and the bases of the local areas.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "script/compiler/front_end.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script::testing {
namespace {

// Holds the source beside the context read from it, so both live equally long in a test.
struct read_result {
  std::u16string source;
  std::unique_ptr<compile_context> cx;
  node* global(std::u16string_view name) const { return find_member(cx->program_node->globals, name); }
};

read_result read(std::string_view text) {
  read_result r;
  r.source = to_source(text);
  r.cx = read_script(r.source);
  EXPECT_TRUE(r.cx->compile_ok) << r.cx->error_line;
  return r;
}

// Resolves the type first, so the fields come from the resolved type even when a test passes a
// node that only leads to it.
node* member(node* type, std::u16string_view name) {
  node* found = find_member(resolve_type(type)->fields, name);
  EXPECT_NE(found, nullptr);
  return found;
}

node* predeclared_type(std::u16string_view name) {
  return find_member(predeclared().outermost->first_frame, name);
}

TEST(Declarations, Layouts) {
  const read_result r = read(
      "struct abc { bool a; int b; bool c; }\n"
      "struct bs { bool a; string(1) s; }\n"
      "struct two { bool a; bool b; }\n"
      "bool g1; int g2; string(32) g3; bool g4; float g5; two g6; vector g7;\n"
      "int[3][4] by_type; int by_name[3][4]; string(8)[4] strings;\n");
  struct row {
    const char* what;
    uint32_t actual, expected;
  };
  node* sitter = predeclared_type(u"sitter");
  node* particles = predeclared_type(u"particule_parameters");
  node* by_type = resolve_type(r.global(u"by_type")->type);
  node* by_name = resolve_type(r.global(u"by_name")->type);
  // A member goes at the next multiple of its alignment, and the size is rounded up to the largest
  // one: in abc, b moves from 1 to 4, c is at 8, and 9 bytes become 12. A string(n) takes 2 + 2n
  // bytes aligned to 2, so g3 covers 8 to 74 and g4 follows at once. g7 moves from 82 to 84 and
  // ends at 96, the last term of the globals size. A suffix after a type wraps what stands to its
  // left, so int[3][4] is 4 arrays of 3, while x[3][4] is 3 arrays of 4 as in C.
  const row rows[] = {
      {"sitter.avatar", member(sitter, u"avatar")->offset, 0},
      {"sitter.mesh_nr", member(sitter, u"mesh_nr")->offset, 16},
      {"sitter.position", member(sitter, u"position")->offset, 20},
      {"sitter.rotation", member(sitter, u"rotation")->offset, 32},
      {"sitter size", sitter->size, 44},
      {"particule_parameters.texture", member(particles, u"texture")->offset, 80},
      {"particule_parameters.life", member(particles, u"life")->offset, 212},
      {"vector size", predeclared_type(u"vector")->size, 12},
      {"vector alignment", predeclared_type(u"vector")->alignment, 4},
      {"abc.b", member(r.global(u"abc"), u"b")->offset, 4},
      {"abc.c", member(r.global(u"abc"), u"c")->offset, 8},
      {"abc size", r.global(u"abc")->size, 12},
      {"bs.s", member(r.global(u"bs"), u"s")->offset, 2},
      {"bs size", r.global(u"bs")->size, 6},
      {"two size", r.global(u"two")->size, 2},
      {"two alignment", r.global(u"two")->alignment, 1},
      {"g1", r.global(u"g1")->address, 0},
      {"g2", r.global(u"g2")->address, 4},
      {"g3", r.global(u"g3")->address, 8},
      {"g4", r.global(u"g4")->address, 74},
      {"g5", r.global(u"g5")->address, 76},
      {"g6", r.global(u"g6")->address, 80},
      {"g7", r.global(u"g7")->address, 84},
      {"int[3][4] count", by_type->count, 4},
      {"int[3][4] element count", resolve_type(by_type->element)->count, 3},
      {"x[3][4] count", by_name->count, 3},
      {"x[3][4] element count", resolve_type(by_name->element)->count, 4},
      {"string(8)[4] size", resolve_type(r.global(u"strings")->type)->size, 72},
      {"globals size", r.cx->globals_size, 48 + 48 + 72 + 96},
  };
  for (const row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}

// Parameters are spread over two areas, each with its own running byte offset. Those with by_value
// 1 go to the value area; arrays, strings, out and ref parameters go to the address area at 4
// bytes each.
TEST(Declarations, ParameterSlots) {
  const std::u16string source = to_source("void f(int[3] a, int n, out int o, ref string s, string t, bool b) { o = n; }");
  const auto cx = read_script(source);
  ASSERT_TRUE(cx->compile_ok) << cx->error_line;
  node* f = find_member(cx->program_node->globals, u"f");
  struct row {
    const char16_t* name;
    uint8_t by_value;
    uint32_t slot;
    int32_t string_slot;
  };
  // The value area holds n at 0, the string slot of s at 4 and b at 8; the address area holds a,
  // o, s and t at 0, 4, 8 and 12. Only the ref string has a string slot, and -1 marks its absence.
  // The plain string t has none.
  const row rows[] = {
      {u"a", 0, 0, -1}, {u"n", 1, 0, -1}, {u"o", 0, 4, -1}, {u"s", 0, 8, 4}, {u"t", 0, 12, -1}, {u"b", 1, 8, -1},
  };
  for (const row& row : rows) {
    node* p = find_member(f->parameters, row.name);
    // Stops the test here, since the lines below dereference p.
    ASSERT_NE(p, nullptr);
    // The standard library has no usable output of char16_t to a narrow stream, so the name is
    // shown as a char; the names are single ASCII letters.
    EXPECT_EQ(p->by_value, row.by_value) << static_cast<char>(row.name[0]);
    EXPECT_EQ(p->slot, row.slot) << static_cast<char>(row.name[0]);
    EXPECT_EQ(p->string_slot, row.string_slot) << static_cast<char>(row.name[0]);
  }
  EXPECT_EQ(f->slot_counts[0], 3u);  // n, b and the string slot of s
  EXPECT_EQ(f->slot_counts[1], 4u);  // a, o, s, t
  // Two slots of 4 bytes and the one byte of b: the size isn't rounded up to a multiple of 4.
  EXPECT_EQ(f->value_area_size, 9u);
  EXPECT_EQ(f->address_area_size, 16u);
}

// The bodies don't get separate stretches of memory: g and f both start at 0. Laid end to end the
// three would need 8 + 4 + 400 = 412 bytes, but locals_size is 400, the size of the largest.
TEST(Declarations, LocalAreasArePlacedFromZero) {
  const std::u16string source = to_source(
      "void g() { int[2] x; }\n"
      "void f() { int y; }\n"
      "event start() { int[100] big; }\n");
  const auto cx = read_script(source);
  ASSERT_TRUE(cx->compile_ok) << cx->error_line;
  node* g = find_member(cx->program_node->globals, u"g");
  node* f = find_member(cx->program_node->globals, u"f");
  node* start = find_member(cx->program_node->globals, u"start");
  EXPECT_EQ(g->value_area_base, 0u);
  EXPECT_EQ(g->value_area_size, 8u);
  EXPECT_EQ(f->value_area_base, 0u);
  EXPECT_EQ(start->value_area_size, 400u);
  EXPECT_EQ(cx->locals_size, 400u);
  EXPECT_EQ(find_member(g->body, u"x")->address, 0u);
  // Each body ends with its implicit return.
  EXPECT_EQ(g->body->last_node->kind, nk_return);
}

}  // namespace
}  // namespace tavrin::script::testing
