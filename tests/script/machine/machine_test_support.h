// Helpers of the machine tests: compiling UTF-8 text into a running
// instance and describing one event's run on one line.
#pragma once
#include <string>
#include <string_view>

#include "script/machine/script_runner.h"

namespace tavrin::script::testing {

// The instance of a UTF-8 script; fails the test on a compile error.
bool load_utf8_script(std::string_view utf8, script_instance& instance, std::string* error = nullptr);

// Runs START and describes the outcome on one line: "RESULT | said a |
// said b | globals 0a000000" (see describe_outcome).
std::string run_start(std::string_view utf8, uint32_t slice_limit = default_slice_limit, bool copy_between_runs = false);

}  // namespace tavrin::script::testing
