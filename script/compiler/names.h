// script/compiler/names.h: the lowest level of expressions: what a name
// denotes, index and field selection, postfix steps, calls with their
// arguments, brace aggregates, and the scratch slots of temporaries.
#pragma once

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// The current token is an identifier.
expression* parse_name(compile_context& cx);
// The current token is the opening brace; `expected` types the aggregate.
expression* parse_aggregate(compile_context& cx, node* expected);
// A call with an array, struct or string result gets a scratch slot for it.
void reserve_call_temporary(compile_context& cx, expression* e);
// A fill or list aggregate gets a scratch slot as large as its type.
void reserve_aggregate_temporary(compile_context& cx, expression* e);

}  // namespace tavrin::script
