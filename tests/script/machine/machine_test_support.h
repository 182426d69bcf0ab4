// Helpers of the machine tests: compiling UTF-8 text into a running
// instance and describing one event's run on one line.
#pragma once
#include <string>
#include <string_view>
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/bytes.h"

#include "script/machine/script_runner.h"

namespace tavrin::script::testing {

// The instance of a UTF-8 script; fails the test on a compile error.
bool load_utf8_script(std::string_view utf8, script_instance& instance, std::string* error = nullptr,
                      bool by_owner = false);

// Runs START and describes the outcome on one line: "RESULT | said a |
// said b | globals 0a000000" (see describe_outcome).
std::string run_start(std::string_view utf8, uint32_t slice_limit = default_slice_limit, bool copy_between_runs = false);

// The run cases of cases/*.txt: "=== <expected outcome>" above each script.
struct run_case {
  std::string file;
  int line = 0;
  std::string expected;
  std::string script;
};
std::vector<run_case> load_run_cases();

// describe_outcome on one line, as run_start gives it.
std::string outcome_line(const script_instance& instance, const event_outcome& outcome);

}  // namespace tavrin::script::testing

namespace tavrin::script::testing {

// The blocks of an image run directly, without the image check: the state
// starts at the first entry with empty stacks.
struct raw_run {
  std::vector<uint8_t> image;
  std::vector<uint8_t> globals;
  std::vector<uint8_t> state;
  std::vector<uint8_t> params;
  std::unique_ptr<event_context> context = std::make_unique<event_context>();

  explicit raw_run(std::vector<uint8_t> code, uint32_t state_size = state_block_size);
  runtime_error_code run(const run_options& options = {});
  uint32_t reg(uint32_t offset) const { return get_u32le(state.data() + offset); }
  uint32_t global_int(uint32_t offset) const { return get_u32le(globals.data() + offset); }
  // The error text up to its end, in 8 bits.
  std::string error_text() const;
};

}  // namespace tavrin::script::testing
