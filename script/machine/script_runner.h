// script/machine/script_runner.h: running a compiled script's events in
// memory, outside the server: the blocks of one instance, a `say` that
// keeps the said lines, and runs resumed at once after every time-slice
// return. Used by the scriptrun tool, the tests and the benchmark.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/machine/fused_code.h"
#include "script/machine/run_pcode.h"

namespace tavrin::script {

struct script_instance {
  std::vector<uint8_t> image;
  std::vector<uint8_t> globals;
  std::vector<uint8_t> state;
  std::vector<uint8_t> params;
  std::vector<bool> starts;
  fused_code fused;  // the image's decoded sequences
  std::unique_ptr<event_context> context = std::make_unique<event_context>();
  builtin_table builtins;  // the machine's own, plus the printing say
  std::vector<std::u16string> said;
};

// Compiles UTF-16 source (ending with its 0 unit) and checks the image;
// returns "" and the instance, or the compile error line or image fault.
std::string load_script(std::u16string_view source, script_instance& instance, bool compiled_by_owner = false);

struct event_outcome {
  runtime_error_code result = SUCCESS;
  uint32_t runs = 0;  // calls of run_pcode
  std::string error_text;
};

// Runs one event without parameters from its entry to its end: every
// suspension is resumed at once (with `copy_between_runs`, from copies of
// the blocks, as a stored state would be). An event without a handler
// succeeds at once. `run_limit` bounds the number of runs.
event_outcome run_event(script_instance& instance, uint32_t event_number, uint32_t slice_limit = default_slice_limit,
                        bool copy_between_runs = false, uint32_t run_limit = 100000000);

// "result <NAME>", one "said <text>" line per said line, "globals <hex>"
// (the global memory up to its last non-zero int).
std::string describe_outcome(const script_instance& instance, const event_outcome& outcome);

}  // namespace tavrin::script
