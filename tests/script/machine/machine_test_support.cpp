#include "machine_test_support.h"

#include "platform/file.h"

namespace tavrin::script::testing {

bool load_utf8_script(std::string_view utf8, script_instance& instance, std::string* error) {
  std::u16string source = utf8_to_utf16(utf8);
  source.push_back(0);
  const std::string fault = load_script(source, instance);
  if (error) *error = fault;
  return fault.empty();
}

std::string run_start(std::string_view utf8, uint32_t slice_limit, bool copy_between_runs) {
  script_instance instance;
  std::string error;
  if (!load_utf8_script(utf8, instance, &error)) return "compile: " + error;
  const event_outcome outcome = run_event(instance, 0, slice_limit, copy_between_runs);
  std::string text = describe_outcome(instance, outcome);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string line;
  for (char c : text) line += c == '\n' ? std::string(" | ") : std::string(1, c);
  if (line.rfind("result ", 0) == 0) line.erase(0, 7);
  return line;
}

}  // namespace tavrin::script::testing
