// The time slice: straight-line bytes counted at every taken transfer,
// suspension after the transfer that passes 4000, charged calls, and the
// retry of a call that must wait.
#include <gtest/gtest.h>

#include "machine_test_support.h"
#include "script/machine/builtin_calls.h"
#include "test_assembler.h"

namespace tavrin::script::testing {
namespace {

// A round of `size` bytes from the loop head up to and including the
// opcode of the backward jump: the global int 0 counts the rounds.
std::vector<uint8_t> counting_loop(uint32_t size) {
  test_assembler a;
  a.label(1).op(P_LOAD_GLOBAL1).byte(0).op(P_INC4);
  for (uint32_t filler = 3; filler + 1 < size; filler += 2) a.op(P_ONE).op(P_ASSERT);
  a.jump(P_GOTO, 1);
  return a.image();
}

TEST(TimeSlice, LoopsSuspendOnTheJumpThatPassesTheLimitAtTheLoopHead) {
  struct row {
    uint32_t round_size;
    uint32_t rounds_in_first_run;  // jumps taken, the last one suspending
  } rows[] = {{100, 41}, {4, 1001}, {2000, 3}, {4001, 1}};
  for (const row& r : rows) {
    raw_run run(counting_loop(r.round_size));
    const uint32_t head = run.reg(register_pc);
    EXPECT_EQ(run.run(), E_TIME_SLICE_EXHAUSTED) << r.round_size;
    EXPECT_EQ(run.global_int(0), r.rounds_in_first_run) << r.round_size;
    EXPECT_EQ(run.reg(register_pc), head) << r.round_size;
    // Every later run starts with a fresh count.
    EXPECT_EQ(run.run(), E_TIME_SLICE_EXHAUSTED);
    EXPECT_EQ(run.global_int(0), 2 * r.rounds_in_first_run);
  }
}

TEST(TimeSlice, AJumpToItselfSuspendsAtItself) {
  test_assembler a;
  a.label(1).jump(P_GOTO, 1);
  raw_run run(a.image());
  const uint32_t start = run.reg(register_pc);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(run.run(), E_TIME_SLICE_EXHAUSTED);
    EXPECT_EQ(run.reg(register_pc), start);
  }
}

TEST(TimeSlice, StraightLineCodeLongerThanTheSliceEndsInOneRun) {
  test_assembler a;
  for (int i = 0; i < 2100; i++) a.op(P_ONE).op(P_ASSERT);
  a.op(P_RETURN);
  const uint32_t end = a.here();
  raw_run run(a.image());
  EXPECT_EQ(run.run(), SUCCESS);
  EXPECT_EQ(run.reg(register_pc), end);  // just past the P_RETURN
  EXPECT_EQ(run.reg(register_value_height), 0u);
  EXPECT_EQ(run.reg(register_return_height), 0u);
  EXPECT_EQ(run.reg(register_address_height), 0u);
}

runtime_error_code charging_body(machine& m, const builtin_args&) {
  m.slice_used += give_inventory_charge;
  push_value(m, 1);
  return SUCCESS;
}

TEST(TimeSlice, FourChargedCallsSuspendAtTheNextJump) {
  test_assembler a;
  a.label(1).op(P_FRND).op(P_ASSERT).op(P_LOAD_GLOBAL1).byte(0).op(P_INC4).jump(P_GOTO, 1);
  builtin_table table = machine_builtins();
  table.bodies[P_FRND - first_builtin_opcode] = charging_body;
  run_options options;
  options.builtins = &table;
  raw_run run(a.image());
  EXPECT_EQ(run.run(options), E_TIME_SLICE_EXHAUSTED);
  EXPECT_EQ(run.global_int(0), 4u);
}

int waits_left = 0;
runtime_error_code waiting_abs(machine& m, const builtin_args& args) {
  if (waits_left > 0) {
    waits_left--;
    return E_WAITING_FOR_CLOTHES;
  }
  push_value(m, static_cast<uint32_t>(std::abs(int_arg(args, 0))));
  return SUCCESS;
}

TEST(TimeSlice, ACallThatMustWaitIsMadeAgainWithItsArguments) {
  test_assembler a;
  a.op(P_LOAD_GLOBAL1).byte(0).op(P_CTE1).byte(0xF9);  // -7
  const uint32_t call_at = a.here();
  a.op(P_ABS).op(P_STORE_I4).op(P_RETURN);
  builtin_table table = machine_builtins();
  table.bodies[P_ABS - first_builtin_opcode] = waiting_abs;
  run_options options;
  options.builtins = &table;
  raw_run run(a.image());
  waits_left = 2;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(run.run(options), E_WAITING_FOR_CLOTHES);
    EXPECT_EQ(run.reg(register_pc), call_at);
    EXPECT_EQ(run.reg(register_value_height), 1u);
    EXPECT_EQ(run.reg(register_address_height), 1u);
  }
  EXPECT_EQ(run.run(options), SUCCESS);
  EXPECT_EQ(run.global_int(0), 7u);
}

}  // namespace
}  // namespace tavrin::script::testing
