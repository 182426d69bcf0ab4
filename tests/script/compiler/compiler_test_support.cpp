/*
 * Turns script text into what the tests compare: a result string, the bytes of an image, a
 * listing, or the list of corpus cases. UTF-8 text goes through to_source before it reaches
 * compile_script, because the compiler reads UTF-16 that ends in a 0 unit. compile_result also
 * checks the compiler's outputs against each other (return code, image, error line) and returns a
 * text naming the mismatch. load_corpus only splits the case files; it compiles nothing.
 */
#include "compiler_test_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "script/compiler/compiler.h"
#include "script/compiler/image_listing.h"

namespace tavrin::script::testing {

std::u16string to_source(std::string_view utf8) {
  std::u16string out = utf8_to_utf16(utf8);
  out.push_back(0);
  return out;
}

std::string compile_result(const std::u16string& source, bool compiled_by_owner) {
  char line[compile_error_line_size];
  // Filled with nonzero bytes so that the checks below notice any byte the compiler leaves
  // unwritten, after success as well as after an error.
  std::memset(line, 'x', sizeof line);
  std::unique_ptr<compiled_script> image;
  const int32_t rc = compile_script(source, line, nullptr, 0, nullptr, &image, compiled_by_owner);
  if (rc == 0) {
    if (!image) return "result 0 without an image";
    if (std::any_of(line, line + sizeof line, [](char c) { return c != 0; })) return "result 0 with a dirty line";
    const std::string fault = check_image(image->bytes);
    if (!fault.empty()) return "inconsistent image: " + fault;
    return "ok";
  }
  if (rc != -1 || image) return "bad result";
  const size_t length = strnlen(line, sizeof line);
  if (length >= sizeof line) return "error line not terminated";
  for (size_t i = length; i < sizeof line; i++) {
    if (line[i] != 0) return "error line not NUL-padded";
  }
  std::string text(line, length);
  if (text.empty() || text.back() != '\n') return "error line without line feed: " + text;
  text.pop_back();
  return text;
}

std::string compile_result(std::string_view utf8, bool compiled_by_owner) {
  return compile_result(to_source(utf8), compiled_by_owner);
}

std::vector<uint8_t> compile_image(std::string_view utf8) {
  char line[compile_error_line_size];
  std::unique_ptr<compiled_script> image;
  if (compile_script(to_source(utf8), line, nullptr, 0, nullptr, &image) != 0) return {};
  return image->bytes;
}

std::string compile_listing(std::string_view utf8) {
  char line[compile_error_line_size];
  std::unique_ptr<compiled_script> image;
  // The line is taken up to its NUL and so keeps its final line feed, which compile_result strips.
  if (compile_script(to_source(utf8), line, nullptr, 0, nullptr, &image) != 0) return line;
  return list_image(image->bytes);
}

std::vector<corpus_case> load_corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_COMPILER_CASES)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  // A directory iterator gives its entries in no specified order; sorting makes the order of the
  // cases repeatable.
  std::sort(files.begin(), files.end());
  std::vector<corpus_case> cases;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    int number = 0;
    // Null until the first header of each file, so lines before it are dropped. It points into
    // cases, where the next emplace_back may move the elements, but it is set anew right after
    // that.
    corpus_case* current = nullptr;
    while (std::getline(in, text)) {
      number++;
      if (text.starts_with("===")) {
        corpus_case& c = cases.emplace_back();
        c.file = path.filename().string();
        c.line = number;
        // Skips "===" and the one character after it: "=== ok" gives "ok". A header of four
        // characters or fewer expects the empty string.
        c.expected = text.size() > 4 ? text.substr(4) : "";
        current = &c;
      } else if (current) {
        current->script += text + "\n";
      }
    }
  }
  return cases;
}

}  // namespace tavrin::script::testing
