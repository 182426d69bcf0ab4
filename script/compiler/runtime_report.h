// script/compiler/runtime_report.h: the report of a failed run.
//
// The code image keeps no names or lines, so the script is compiled again
// in report mode: while the emitter produces the instruction that covers
// the failing position (and the P_CALL of each active call), the report
// dumps the variables in scope there, read from the failed run's blocks.
// The blocks come back from stored rows: every value that does not lie
// inside its block prints "<undefined>", never a crash.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

// The four blocks of a failed run, as they were left.
struct failed_run {
  std::span<const uint8_t> code;
  std::span<const uint8_t> globals;
  std::span<const uint8_t> state;
  std::span<const uint8_t> params;
};

// The run-time error context of compile_script's report mode.
struct runtime_error_context {
  failed_run run;
  std::vector<uint32_t> positions;  // one per active call, the failing position last
};

// From the saved registers and the return stack: each return position - 3
// from the outermost call up, then pc - 1. Only return cells inside the
// state block and the stack's capacity are read.
std::vector<uint32_t> build_error_positions(const failed_run& run);

// The report is cut at this many units, with a last line saying so.
constexpr size_t report_unit_limit = 262144;

struct code_generator;

struct report_state {
  const runtime_error_context* context = nullptr;
  int32_t error_code = 0;
  std::u16string* text = nullptr;
  bool cut = false;
  uint32_t previous_start = 0;
  const node* saved_statement = nullptr;
  uint32_t saved_line = 0;
};

// Report mode after a successful parse: links every node to its frame and
// every frame to its owner, and appends the header.
void begin_report(compile_context& cx, report_state& report);
// The emitter's hook, at the start of every instruction and once after the
// last one: reports the listed positions inside the previous instruction.
void report_positions(code_generator& g);

}  // namespace tavrin::script
