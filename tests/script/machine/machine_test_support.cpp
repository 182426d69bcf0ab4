/*
 * Takes a script from UTF-8 text through loading and one event to a single line of text that a
 * test can compare. The expected lines and their scripts can come from case files, read here in a
 * fixed order. A raw_run goes around the loader and sets up the memory blocks for run_pcode from
 * the image's own header.
 */
#include "machine_test_support.h"

#include <filesystem>
#include <fstream>

#include "platform/file.h"

namespace tavrin::script::testing {

bool load_utf8_script(std::string_view utf8, script_instance& instance, std::string* error, bool by_owner) {
  std::u16string source = utf8_to_utf16(utf8);
  // The closing zero unit is part of the source handed to load_script.
  source.push_back(0);
  const std::string fault = load_script(source, instance, by_owner);
  // Written on success too, so an old message in the caller's string is cleared.
  if (error) *error = fault;
  return fault.empty();
}

std::string run_start(std::string_view utf8, uint32_t slice_limit, bool copy_between_runs) {
  script_instance instance;
  std::string error;
  if (!load_utf8_script(utf8, instance, &error)) return "compile: " + error;
  const event_outcome outcome = run_event(instance, 0, slice_limit, copy_between_runs);
  return outcome_line(instance, outcome);
}

std::string outcome_line(const script_instance& instance, const event_outcome& outcome) {
  std::string text = describe_outcome(instance, outcome);
  // Taken off first, or the line would end in " | ". "result SUCCESS\nsaid a\n" becomes "SUCCESS |
  // said a".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string line;
  for (char c : text) line += c == '\n' ? std::string(" | ") : std::string(1, c);
  if (line.rfind("result ", 0) == 0) line.erase(0, 7);
  return line;
}

std::vector<run_case> load_run_cases() {
  std::vector<run_case> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_MACHINE_CASES)) files.push_back(entry.path());
  // The directory gives its entries in no set order.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      number++;
      if (text.rfind("=== ", 0) == 0) {
        cases.push_back({path.filename().string(), number, text.substr(4), ""});
      } else if (!cases.empty() && text.rfind("#", 0) != 0) {
        cases.back().script += text + "\n";
      }
    }
  }
  return cases;
}

}  // namespace tavrin::script::testing

namespace tavrin::script::testing {

raw_run::raw_run(std::vector<uint8_t> code, uint32_t state_size) : image(std::move(code)) {
  // Reads image, since code has been moved from. An image shorter than the header gets no globals,
  // and a larger size is cut to 65536 bytes.
  const uint32_t bss = image.size() >= image_header_size ? get_u32le(image.data() + header_bss_size) : 0;
  globals.assign(std::min<uint32_t>(bss, 65536), 0);
  state.assign(state_size, 0);
  params.assign(param_block_size, 0);
  // With no room for a first entry, the program counter stays 0.
  if (image.size() >= event_table_offset + 2) put_u32le(state.data() + register_pc, get_u16le(image.data() + event_table_offset));
}

runtime_error_code raw_run::run(const run_options& options) {
  return run_pcode({image, globals, state, params}, *context, options);
}

std::string raw_run::error_text() const {
  std::string out;
  for (char16_t unit : context->error_text) {
    if (unit == 0) break;
    // Keeps the low 8 bits, enough for ASCII messages.
    out.push_back(static_cast<char>(unit));
  }
  return out;
}

}  // namespace tavrin::script::testing
