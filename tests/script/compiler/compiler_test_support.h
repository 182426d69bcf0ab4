// Helpers of the compiler tests: compiling UTF-8 text, and the corpus of
// cases under cases/.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::script::testing {

// UTF-8 to UTF-16, with the terminating 0 unit appended.
std::u16string to_source(std::string_view utf8);

// "ok", or the error line without its padding and final line feed.
std::string compile_result(std::string_view utf8, bool compiled_by_owner = false);
std::string compile_result(const std::u16string& source, bool compiled_by_owner = false);

// The code image, or nothing after a compile error.
std::vector<uint8_t> compile_image(std::string_view utf8);
// The image's listing, or the error line.
std::string compile_listing(std::string_view utf8);

struct corpus_case {
  std::string file;
  int line = 0;  // line of the "===" header
  std::string expected;
  std::string script;
};

std::vector<corpus_case> load_corpus();

}  // namespace tavrin::script::testing
