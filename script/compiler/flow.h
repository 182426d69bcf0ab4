// script/compiler/flow.h: flow analysis of a routine's body: locals and
// `out` parameters read before they have a value, and `out` parameters
// left without a value on a path out of the routine.
//
// A state holds, for each variable of the routine, whether it is declared
// on the current path, has a value on every path, or is no longer
// tracked; it is kept as bitsets, so copying and merging a state at each
// branch costs a few words per 64 variables.
#pragma once

#include "script/compiler/compile_context.h"

namespace tavrin::script {

void analyse_flow(compile_context& cx, const frame* parameters, const frame* body);

}  // namespace tavrin::script
