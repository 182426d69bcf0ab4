// The call trace of a failed run, read from a hand-made state block.
#include "script/machine/error_call_trace.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/bytes.h"

namespace tavrin {
namespace {

// A state block: the registers, filler up to `offset`, then the return stack.
std::vector<uint8_t> state_block(uint32_t pc, uint32_t saved_count,
                                 const std::vector<uint32_t>& stack, uint32_t offset) {
  // The block ends right after the last stack cell, so a larger saved count points past its end.
  // `offset` has to be at least 16, because the four registers fill bytes 0 to 15.
  std::vector<uint8_t> block(offset + 4 * stack.size(), 0xEE);
  put_u32le(block.data(), pc);
  put_u32le(block.data() + 4, 2);  // value stack
  put_u32le(block.data() + 8, saved_count);
  put_u32le(block.data() + 12, 1);  // address stack
  for (size_t i = 0; i < stack.size(); ++i) put_u32le(block.data() + offset + 4 * i, stack[i]);
  return block;
}

// A saved return address is traced as the address less 3, and the failing position as pc less 1:
// cell 40 gives 37 and pc 500 gives 499.
TEST(ErrorCallTrace, CallsFromTheOldestThenTheFailingPosition) {
  struct row {
    const char* what;
    uint32_t pc, saved_count;
    std::vector<uint32_t> stack;
    uint32_t offset;
    std::vector<int32_t> trace;
    // The last row's block is 16 + 2 * 4 = 24 bytes long, so offset 64 lies outside it and just
    // the failing position remains.
    uint32_t given_offset = 0;  // handed to the call when not 0
  };
  const row rows[] = {
      {"no pending call", 120, 0, {}, 32, {119}},
      {"three calls", 500, 3, {40, 213, 371}, 48, {37, 210, 368, 499}},
      {"a call at the code's start", 10, 1, {3}, 16, {0, 9}},
      {"cells past the saved count are not read", 77, 1, {90, 91}, 32, {87, 76}},
      {"a count past the block reads only the block", 9, 5, {30, 60}, 32, {27, 57, 8}},
      {"an offset past the block: no calls", 9, 2, {30, 60}, 16, {8}, 64},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> block = state_block(r.pc, r.saved_count, r.stack, r.offset);
    EXPECT_EQ(build_error_call_trace(block, r.given_offset ? r.given_offset : r.offset), r.trace);
  }
}

TEST(ErrorCallTrace, NeverMoreThan16384Calls) {
  // Cell i holds 100 + i, so a traced value tells which cell it came from.
  std::vector<uint32_t> stack(16400);
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = uint32_t(100 + i);
  std::vector<uint8_t> block = state_block(5000, 16400, stack, 16);
  std::vector<int32_t> trace = build_error_call_trace(block, 16);
  // 16384 calls plus the failing position. The oldest calls are kept: the trace starts with cell 0
  // (100 - 3 = 97) and leaves out the newest 16 cells.
  ASSERT_EQ(trace.size(), 16385u);
  EXPECT_EQ(trace[0], 97);
  EXPECT_EQ(trace[16383], 100 + 16383 - 3);
  EXPECT_EQ(trace.back(), 4999);
}

}  // namespace
}  // namespace tavrin
