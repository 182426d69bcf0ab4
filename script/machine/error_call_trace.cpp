/*
 * Turns the saved registers and return stack of a stopped run into a list of code positions,
 * limiting the saved count to the entries the block can hold.
 */
#include "script/machine/error_call_trace.h"

#include <algorithm>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

constexpr uint32_t saved_pc = 0;
constexpr uint32_t saved_return_count = 8;
constexpr uint32_t saved_registers_size = 16;
constexpr int32_t call_size = 3;

}  // namespace

std::vector<int32_t> build_error_call_trace(std::span<const uint8_t> state_block,
                                            uint32_t return_stack_offset) {
  std::vector<int32_t> trace;
  if (state_block.size() < saved_registers_size) return trace;
  const size_t room = return_stack_offset <= state_block.size()
                          ? (state_block.size() - return_stack_offset) / 4
                          : 0;
  // The smallest of the three wins: a saved count of 10 with 12 bytes left after the offset reads
  // 3 entries. An offset past the block makes room 0, which leaves just the failing position.
  const size_t count = std::min<size_t>(
      {get_u32le(state_block.data() + saved_return_count), return_stack_limit, room});
  trace.reserve(count + 1);
  const uint8_t* stack = state_block.data() + return_stack_offset;
  for (size_t i = 0; i < count; ++i) trace.push_back(int32_t(get_u32le(stack + 4 * i) - call_size));
  trace.push_back(int32_t(get_u32le(state_block.data() + saved_pc)) - 1);
  return trace;
}

}  // namespace tavrin
