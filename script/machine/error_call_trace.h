// script/machine/error_call_trace.h: where a script's run stopped on a
// run-time error, as code positions for the error report.
//
// The interpreter's state block begins with four saved u32 registers: pc,
// the value-stack count, the return-stack count and the address-stack
// count. The return stack (u32 return positions, at most 16384 of them)
// lies in the state block at the code image's return-stack offset. A call
// is an opcode byte and a 16-bit operand and pushes the position after the
// operand, so each pending call is at its return position minus 3; the
// failing instruction holds the byte at pc minus 1.
//
// The trace lists the pending calls from the oldest up, then the failing
// position: n + 1 signed 32-bit code positions. Nothing past the block or
// past 16384 entries is read. Plain value code: any thread.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {

constexpr uint32_t return_stack_limit = 16384;

std::vector<int32_t> build_error_call_trace(std::span<const uint8_t> state_block,
                                            uint32_t return_stack_offset);

}  // namespace tavrin
