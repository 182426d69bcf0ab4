// script/compiler/lexer.h: cuts the UTF-16 source of a script into tokens.
//
// One token of lookahead, positions counted in UTF-16 units from 1. After a
// lexical error the lexer reports it, recovers locally and still returns a
// token, so the parser always sees a well-formed stream.
#pragma once
#include <string_view>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// `source` ends with the 0 unit (a program error otherwise).
void start_lexer(compile_context& cx, std::u16string_view source);
void next_token(compile_context& cx);
void peek_token(compile_context& cx);
void end_lexer(compile_context& cx);

// Whether the current token is of that kind.
bool at(const compile_context& cx, token_kind kind);
// Consumes a token of that kind, or reports the syntax error at the
// current token.
void require(compile_context& cx, token_kind kind, std::string_view message);

}  // namespace tavrin::script
