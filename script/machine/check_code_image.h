// script/machine/check_code_image.h: the machine's check of a code image
// before it is first run.
//
// An image is checked once when it is interned: the compiler's consistency
// check (header fields, entries and jump targets on instruction starts,
// constants, count bytes), then the machine's own limits: every opcode at
// most 254 and every extended index at most 66, the three stacks and the
// registers inside their blocks apart from each other, at most 16384 return
// cells, code + globals + parameters at most 64 KiB and the state at most
// 1 MiB, and the stack depths of every routine (stack_depths.h). The instruction starts are handed back as a bit set for run_pcode.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::script {

constexpr uint32_t return_cell_limit = 16384;

// "" for an image the machine runs, else the first fault; `starts` (when
// given) receives one bit per code byte, set at each instruction start.
// The length of the instruction at `at`, or 0 when it does not decode.
uint32_t instruction_length(std::span<const uint8_t> image, uint32_t at);

std::string check_code_image(std::span<const uint8_t> image, std::vector<bool>* starts = nullptr);

// The instruction starts of an image that passed the check (as
// check_code_image hands them back).
std::vector<bool> instruction_starts(std::span<const uint8_t> image);

}  // namespace tavrin::script
