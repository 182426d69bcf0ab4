/*
 * Runs one compilation from source text to image: parse, generate code, place the constants, then
 * fill in the header. Each stage runs only while compile_ok holds, and a failure in any of them
 * ends in the shared exit that returns -1 with the error line.
 */
#include <cstring>

#include "foundation/program_error.h"
#include "script/compiler/code_image.h"
#include "script/compiler/compiler.h"
#include "script/compiler/front_end.h"
#include "script/compiler/runtime_report.h"
#include "script/compiler/statement_code.h"

namespace tavrin::script {

// The error line is copied between the two buffers at full length, so their sizes must match.
static_assert(compile_error_line_size == error_line_size);

int32_t compile_script(std::u16string_view source, char (&error_line_out)[compile_error_line_size],
                       runtime_error_context* runtime_context, int32_t runtime_error_code,
                       std::u16string* report_text, std::unique_ptr<compiled_script>* image_out,
                       bool compiled_by_owner) {
  if (source.empty() || source.back() != 0) program_error("compile_script: the source must end with 0");
  if (runtime_context && !report_text) program_error("compile_script: report mode without a report text");

  const std::unique_ptr<compile_context> cx = read_script(source, compiled_by_owner);
  if (cx->compile_ok) {
    const source_position end_of_text = cx->end_of_text;
    code_generator g(*cx);
    report_state report;
    if (runtime_context) {
      report.context = runtime_context;
      report.error_code = runtime_error_code;
      report.text = report_text;
      // The report starts only after a successful parse and before generation, which reaches it
      // through g.report.
      begin_report(*cx, report);
      g.report = &report;
    }
    generate_program(g);
    if (g.report && cx->compile_ok) report_positions(g);  // the last instruction
    g.report = nullptr;
    // Constants need the complete code in front of them, and the header needs the size with the
    // constants included.
    if (cx->compile_ok) place_constants(g, end_of_text);
    if (cx->compile_ok) finish_code_image(g, end_of_text);
    if (cx->compile_ok) {
      std::memset(error_line_out, 0, compile_error_line_size);
      if (image_out) {
        *image_out = std::make_unique<compiled_script>();
        (*image_out)->bytes = std::move(g.code);
      }
      return 0;
    }
  }
  // A failed compilation also drops any image the caller's pointer held before.
  if (image_out) image_out->reset();
  std::memcpy(error_line_out, cx->error_line, compile_error_line_size);
  return -1;
}

}  // namespace tavrin::script
