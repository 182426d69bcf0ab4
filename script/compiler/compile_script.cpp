#include <cstring>

#include "foundation/program_error.h"
#include "script/compiler/compile_context.h"
#include "script/compiler/compile_errors.h"
#include "script/compiler/compiler.h"
#include "script/compiler/declarations.h"
#include "script/compiler/lexer.h"
#include "script/compiler/predeclared.h"

namespace tavrin::script {

static_assert(compile_error_line_size == error_line_size);

int32_t compile_script(std::u16string_view source, char (&error_line_out)[compile_error_line_size],
                       runtime_error_context* runtime_context, int32_t runtime_error_code,
                       std::u16string* report_text, std::unique_ptr<compiled_script>* image_out) {
  if (runtime_context) program_error("compile_script: report mode is not supported");
  (void)runtime_error_code;
  (void)report_text;
  if (source.empty() || source.back() != 0) program_error("compile_script: the source must end with 0");

  auto cx = std::make_unique<compile_context>(predeclared());
  predeclare(*cx);
  start_lexer(*cx, source);
  next_token(*cx);
  parse_declarations(*cx);
  if (cx->current_token.kind != tk_end) syntax_error(*cx, "unrecognized declaration", cx->current_token.position);
  end_lexer(*cx);
  if (!cx->allocation_records.empty()) program_error("compile_script: allocation records left");

  if (cx->compile_ok) {
    std::memset(error_line_out, 0, compile_error_line_size);
    if (image_out) *image_out = std::make_unique<compiled_script>();
    return 0;
  }
  if (image_out) image_out->reset();
  std::memcpy(error_line_out, cx->error_line, compile_error_line_size);
  return -1;
}

}  // namespace tavrin::script
