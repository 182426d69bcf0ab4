// script/compiler/statement_code.h: a checked script as p-code: routines in
// declaration order, each with its parameter prologue and its statements,
// a generated START handler when the script has none, and the static
// depths of the three stacks.
#pragma once

#include "script/compiler/emitter.h"

namespace tavrin::script {

void generate_program(code_generator& g);

}  // namespace tavrin::script
