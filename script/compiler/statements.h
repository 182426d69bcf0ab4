// script/compiler/statements.h: the statements of bodies and blocks, each
// made into a node declared in the current frame.
//
// Statements nest at most 256 deep, so every walk over them stays shallow.
#pragma once

#include "script/compiler/compile_context.h"

namespace tavrin::script {

constexpr uint32_t max_statement_depth = 256;

// Reads statements until `}`, the end of the text or the first error.
void parse_statements(compile_context& cx);
bool ends_with_jump(const frame* f);

}  // namespace tavrin::script
