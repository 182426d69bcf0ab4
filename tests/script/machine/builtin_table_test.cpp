// The table of built-in bodies: the stack letters the machine pops match
// the compiler's table, and the slots not served yet are exactly those
// listed here (each issue that serves a family shortens the list).
#include <gtest/gtest.h>

#include "machine_test_support.h"
#include "script/compiler/builtin_list.h"
#include "script/compiler/emitter.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/server_builtins.h"

namespace tavrin::script {
namespace {

TEST(BuiltinTable, StackLettersMatchTheCompilersTable) {
  for (int slot = 0; slot < builtin_count; slot++) {
    if (slot == placeholder_slot) continue;
    const bool extended = slot >= first_extended_slot;
    const uint8_t opcode = extended ? static_cast<uint8_t>(P_EXTENDED_FUNCTION) : static_cast<uint8_t>(first_builtin_opcode + slot);
    const int index = extended ? slot - first_extended_slot : -1;
    if (find_count_byte_range(opcode, index)) continue;  // the count byte decides
    const pcode_row& row = pcode_table_row(opcode, index);
    EXPECT_EQ(builtin_stack_letters(slot), row.stack_in) << builtin_name(slot);
  }
}

const char* const slots_not_served_yet = "";

TEST(BuiltinTable, TheSlotsNotServedYetAreListed) {
  std::string empty;
  for (int slot = 0; slot < builtin_count; slot++) {
    if (slot == placeholder_slot || server_builtins().bodies[slot]) continue;
    if (!empty.empty()) empty += " ";
    empty += builtin_name(slot);
  }
  EXPECT_EQ(empty, slots_not_served_yet);
}

TEST(BuiltinTable, AnEmptySlotEndsTheRunWithItsName) {
  script::script_instance instance;
  ASSERT_TRUE(script::testing::load_utf8_script("event start() { start_timer(1, 2.0); }", instance));
  const script::event_outcome outcome = run_event(instance, 0);
  EXPECT_EQ(outcome.result, E_INTERN_ERROR);
  EXPECT_EQ(outcome.error_text, "error: start_timer is not served yet\n");
}

}  // namespace
}  // namespace tavrin::script
