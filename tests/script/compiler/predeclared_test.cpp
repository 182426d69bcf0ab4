// The predeclared names: built-ins by slot, their call codes, the events.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "script/compiler/front_end.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"
#include "script/compiler/types.h"

namespace tavrin::script::testing {
namespace {

// Checks the names that exist before a script is read: the function in each built-in slot, the
// opcode a slot is called with, and the events with their parameter types. Nodes are reached
// through predeclared(), whose outermost frame holds types as well as functions, so this helper
// finds both. The last test reads scripts on top of those names and checks that their own nodes
// are numbered the same way each time.
node* builtin(std::u16string_view name) { return find_member(predeclared().outermost->first_frame, name); }

int parameter_count(const node* f) {
  int count = 0;
  // Only nk_parameter nodes count, so a node of another kind in the same list does not change the
  // result.
  for (const node* p = f->parameters->first_node; p; p = p->next) count += p->kind == nk_parameter;
  return count;
}

TEST(Predeclared, BuiltinsBySlot) {
  const predeclared_names& names = predeclared();
  for (int slot = 0; slot < builtin_count; slot++) {
    const node* f = names.builtin_slots[static_cast<size_t>(slot)];
    ASSERT_NE(f, nullptr) << slot;
    EXPECT_EQ(f->kind, nk_function);
    // The lookup must also work backwards: the node found in a slot has to answer with that same
    // slot.
    EXPECT_EQ(builtin_slot(names, f), slot);
  }
  struct row {
    const char16_t* name;
    int slot;
    int32_t required;
    int parameters;
  };
  const row rows[] = {
      {u"$concat", 0, -1, 2}, {u"say", 1, -1, 1},  {u"itos", 2, 1, 3},     {u"chr", 11, 1, 16},
      {u"mid", 15, 2, 3},     {u"min", 28, 2, 8},  {u"tcp_send", 151, -1, 1}, {u"sudoku", 156, -1, 3},
      {u"camera_focus_check", 219, -1, 2}, {u"new_teleport_invite_code", 222, -1, 0},
      {u"unwear_object", 179, 0, 2},
  };
  for (const row& r : rows) {
    const node* f = builtin(r.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(builtin_slot(names, f), r.slot);
    EXPECT_EQ(f->required_arguments, r.required);
    EXPECT_EQ(parameter_count(f), r.parameters);
  }
  EXPECT_EQ(resolve_type(builtin(u"sudoku")->result_type)->kind, nk_void);
  const node* get_sitter = builtin(u"get_sitter");
  const node* out_sitter = get_sitter->parameters->first_node;
  EXPECT_EQ(out_sitter->mode, mode_out);
  EXPECT_EQ(out_sitter->by_value, 0);
  EXPECT_EQ(out_sitter->string_slot, -1);
  EXPECT_EQ(find_member(builtin(u"itos")->parameters, u"value")->by_value, 1);
  EXPECT_EQ(find_member(builtin(u"itos")->parameters, u"filler")->by_value, 0);
  EXPECT_EQ(find_member(builtin(u"next_avatar")->parameters, u"snr")->mode, mode_ref);
}

TEST(Predeclared, CallCodes) {
  EXPECT_EQ(builtin_call_code_of(0).opcode, 99);
  // Up to here the opcode is the slot plus 99: 151 gives 250 and 154 gives 253.
  EXPECT_EQ(builtin_call_code_of(151).opcode, 250);
  EXPECT_EQ(builtin_call_code_of(151).extended_index, -1);
  EXPECT_EQ(builtin_call_code_of(154).opcode, 253);
  EXPECT_EQ(builtin_call_code_of(156).opcode, 254);
  // From slot 156 on, the slots asked here share opcode 254 and differ by an index of slot minus
  // 156: 219 gives 63 and 222 gives 66.
  EXPECT_EQ(builtin_call_code_of(156).extended_index, 0);
  EXPECT_EQ(builtin_call_code_of(219).extended_index, 63);
  EXPECT_EQ(builtin_call_code_of(222).extended_index, 66);
}

TEST(Predeclared, Events) {
  const predeclared_names& names = predeclared();
  EXPECT_EQ(find_event(names, u"start"), 0);
  EXPECT_EQ(find_event(names, u"Camera_Focus"), 29);
  // One letter short must not match, so a prefix is not enough.
  EXPECT_EQ(find_event(names, u"camera_focu"), -1);
  EXPECT_EQ(names.events[29].parameter_types.size(), 5u);
  EXPECT_EQ(names.events[26].parameter_types.size(), 4u);
  EXPECT_EQ(names.events[16].parameter_types[0], builtin(u"vehicle_change"));
}

TEST(Predeclared, ScriptsAreNumberedAlike) {
  const std::u16string source = to_source("int a; struct s { int x; } void f(int p) { int q; }");
  const auto first = read_script(source);
  // A failed read between two good ones shows that its nodes leave no trace in the numbers of the
  // next script.
  const auto failed = read_script(to_source("int b; int c; }"));
  const auto second = read_script(source);
  ASSERT_TRUE(first->compile_ok);
  EXPECT_FALSE(failed->compile_ok);
  const node* a = first->program_node->globals->first_node;
  const node* b = second->program_node->globals->first_node;
  for (; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(a->serial, b->serial);
    EXPECT_EQ(a->name, b->name);
  }
  // Both lists must run out together; the loop alone would accept one that is longer.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(first->program_node->serial, predeclared().next_serial);
}

}  // namespace
}  // namespace tavrin::script::testing
