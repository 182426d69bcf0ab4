/*
 * Turns the first error of a compilation into a fixed-size, NUL-padded line in the context. The
 * category functions only choose the label and pass on to compile_error_line, which also clears
 * compile_ok to stop the later stages.
 */
#include "script/compiler/compile_errors.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/format.h"
#include "foundation/program_error.h"

namespace tavrin::script {

void compile_error_line(compile_context& cx, std::string_view category, std::string_view message,
                        const source_position& position) {
  // Follow-on errors are dropped here, so callers may report without testing compile_ok first.
  if (!cx.compile_ok) return;
  cx.compile_ok = false;
  const int32_t line = static_cast<int32_t>(position.line);
  const int32_t column = static_cast<int32_t>(position.column);
  // The precision cuts the message to 50 characters: the image-too-large text ends at "global v",
  // while the 45 characters about local variables fit whole.
  std::string text = format_string("line %d col %d : %s : %.50s\n", line, column, category, message);
  if (text.empty()) program_error("compile_error_line: format failed");
  // At most 119 characters and a NUL; the numbers are small enough that
  // only a pathological position could come near the limit.
  const size_t size = std::min(text.size(), static_cast<size_t>(error_line_size - 1));
  // The whole buffer is cleared because compile_script copies all of it, and the last byte must
  // stay NUL.
  std::memset(cx.error_line, 0, sizeof cx.error_line);
  std::memcpy(cx.error_line, text.data(), size);
}

void lexical_error(compile_context& cx, std::string_view message, const source_position& position) {
  compile_error_line(cx, "lexical error", message, position);
}
void syntax_error(compile_context& cx, std::string_view message, const source_position& position) {
  compile_error_line(cx, "syntax error", message, position);
}
void semantic_error(compile_context& cx, std::string_view message, const source_position& position) {
  compile_error_line(cx, "semantic error", message, position);
}
void memory_error(compile_context& cx, std::string_view message, const source_position& position) {
  compile_error_line(cx, "memory error", message, position);
}
void compiler_error(compile_context& cx, std::string_view message, const source_position& position) {
  compile_error_line(cx, "compiler error", message, position);
}

}  // namespace tavrin::script
