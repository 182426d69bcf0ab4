/*
 * Runs the lexer and the declaration parser over one source and returns the filled context. The
 * names are predeclared before the program's node becomes the enclosing scope, and one token is
 * read before parsing starts.
 */
#include "script/compiler/front_end.h"

#include "foundation/program_error.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/declarations.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"

namespace tavrin::script {

std::unique_ptr<compile_context> read_script(std::u16string_view source, bool compiled_by_owner) {
  auto cx = std::make_unique<compile_context>(predeclared());
  predeclare(*cx);
  cx->enclosing = cx->program_node;
  cx->compiled_by_owner = compiled_by_owner;
  start_lexer(*cx, source);
  next_token(*cx);
  parse_declarations(*cx);
  if (cx->current_token.kind != tk_end) syntax_error(*cx, "unrecognized declaration", cx->current_token.position);
  // Saved before end_lexer, which resets the current token and its position.
  cx->end_of_text = cx->current_token.position;
  end_lexer(*cx);
  if (!cx->allocation_records.empty()) program_error("read_script: allocation records left");
  return cx;
}

}  // namespace tavrin::script
