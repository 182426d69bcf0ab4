// script/compiler/code_image.h: the code image around the generated code:
// the reserved head (header and event entry table), the constants placed
// behind the code, the header values with the memory limits, and the trim
// to a multiple of 16 bytes.
#pragma once
#include <cstdint>

#include "script/compiler/emitter.h"

namespace tavrin::script {

// E: the highest event with a handler plus one, rounded up to even, at least 2.
uint32_t event_entry_count(const std::array<bool, event_count>& defined);

void reserve_image_head(code_generator& g);
// Appends the referenced constants, longest first (equal lengths in creation
// order), each at the first equal run of the constant region when there is
// one, and patches every reference.
void place_constants(code_generator& g, const source_position& end_of_text);
void finish_code_image(code_generator& g, const source_position& end_of_text);

}  // namespace tavrin::script
