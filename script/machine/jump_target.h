// script/machine/jump_target.h: where the 16-bit displacement after a jump
// or call opcode leads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

namespace tavrin::script {

// The jump target of the displacement after the opcode at `pc` (the
// caller checks that its two bytes lie in the code), when it lies inside
// the code; else -1.
inline int64_t jump_target(const uint8_t* code, size_t code_size, size_t pc) {
  const int64_t target = static_cast<int64_t>(pc) + 1 + get_i16le(code + pc + 1);
  return target >= 0 && target < static_cast<int64_t>(code_size) ? target : -1;
}

}  // namespace tavrin::script
