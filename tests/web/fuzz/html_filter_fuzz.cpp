// libFuzzer target: the posted HTML filter on any bytes. It must never
// crash or trip a sanitizer; its output is at most a fixed multiple of its
// input, reads as sound filtered HTML (tests/web/html_filter_cases.h), and
// filtering it again changes nothing.
//
// Built with clang by the test build (target html_filter_fuzz) and run by
// ctest briefly. A longer run by hand, from the build folder:
//   ./tests/web/html_filter_fuzzer -max_total_time=600 -max_len=4096 corpus_dir
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/web/html_filter_cases.h"
#include "web/html_filter.h"
#include "web/picture_links.h"

namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
// Without a link template the filter never reads link rows.
bool read_forum_link_row(uint64_t, uint8_t*) { std::abort(); }
bool read_usable_forum_link(uint32_t, uint64_t, uint8_t*) { std::abort(); }
uint64_t take_over_forum_picture(uint8_t*, const uint8_t*) { std::abort(); }
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string once = tavrin::filter_posted_html(text, nullptr, 0);
  if (once.size() > 16 * size + 64) std::abort();
  std::string problem = tavrin::test::check_filtered_text(once);
  if (!problem.empty()) {
    std::fprintf(stderr, "unsound output: %s\n", problem.c_str());
    std::abort();
  }
  if (tavrin::filter_posted_html(once, nullptr, 0) != once) std::abort();
  return 0;
}
