// script/compiler/compiler.h: the script compiler's one entry.
//
// compile_script turns the UTF-16 source of an object script into a code
// image, or into one line naming the first error:
//   "line %d col %d : %s : %.50s\n", NUL-padded to 120 bytes,
// with the column counted in UTF-16 units from 1 and one of the categories
// "lexical error", "syntax error", "semantic error", "memory error" and
// "compiler error". Any input gets a result or such a line, never a crash.
//
// Every compilation keeps its state to itself, so compilations may run on
// several threads at once; the predeclared names are built by the first one.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrin::script {

constexpr int compile_error_line_size = 120;

// The code image: header, event entry table, p-code and constants
// (layout in pcode_format.h).
struct compiled_script {
  std::vector<uint8_t> bytes;
};

// Report mode of a failed run (runtime_report.h): the failed run's blocks
// and the code positions to report.
struct runtime_error_context;

// `source` ends with the 0 unit (a program error otherwise). Returns 0 and
// the image, or -1 with `image_out` null and the error line copied to
// `error_line_out`. With a `runtime_context` the compilation runs in report
// mode: after a successful parse it appends to `report_text` the header
// with the name of `runtime_error_code` and the variables at each listed
// position; the image is the same as without it. `compiled_by_owner` is true when the object's owner
// starts the script; only then may it call set_avatar_rank.
int32_t compile_script(std::u16string_view source, char (&error_line_out)[compile_error_line_size],
                       runtime_error_context* runtime_context, int32_t runtime_error_code,
                       std::u16string* report_text, std::unique_ptr<compiled_script>* image_out,
                       bool compiled_by_owner = false);

}  // namespace tavrin::script
