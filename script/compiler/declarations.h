// script/compiler/declarations.h: the declarations of a script: named
// types, structs, constants, global and local variables, functions and
// events with their parameters.
#pragma once

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// The top-level loop; stops at the first token that starts no declaration.
void parse_declarations(compile_context& cx);
// Constants, structs, named types and variables at the head of a body.
void parse_local_declarations(compile_context& cx);
bool ends_with_return(const frame* f);

}  // namespace tavrin::script
