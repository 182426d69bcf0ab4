// libFuzzer target: compile_script on any text.
//
// Each input byte becomes one UTF-16 code unit and the 0 unit is appended.
// The compiler must return 0, or -1 with an error line of at most 119
// characters, ending in a line feed, NUL-padded to 120 bytes, in one of the
// five categories; a compiled image must pass the image check; any crash, leak or sanitizer report is a fault.
//
// Before fuzzing, the binary compiles every corpus case and compares the
// SHA-256 of each image with the pinned digests (the file named by
// TAVRIN_COMPILER_DIGESTS), so that a clang build makes the same bytes as
// the gcc build of the tests; it stops at the first difference.
//
// Built with clang by the test build (target compile_fuzz, binary
// compile_fuzzer) and run by ctest for 20 seconds, seeded by the corpus
// cases and guided by a dictionary of the language's tokens. A longer run
// by hand, from the build folder:
//   ./tests/script/compiler/compile_fuzzer -dict=<source>/tests/script/compiler/fuzz/tokens.dict \
//       -max_total_time=3600 corpus_dir
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "script/compiler/compiler.h"
#include "script/compiler/image_listing.h"
#include "compiler_test_support.h"

namespace {

bool has_known_category(std::string_view line) {
  static const char* const categories[] = {" : lexical error : ", " : syntax error : ", " : semantic error : ",
                                           " : memory error : ", " : compiler error : "};
  if (!line.starts_with("line ")) return false;
  for (const char* category : categories) {
    if (line.find(category) != std::string_view::npos) return true;
  }
  return false;
}

void check_error_line(const char (&line)[tavrin::script::compile_error_line_size]) {
  const size_t length = strnlen(line, sizeof line);
  if (length == 0 || length > 119 || line[length - 1] != '\n') std::abort();
  for (size_t i = length; i < sizeof line; i++) {
    if (line[i] != 0) std::abort();
  }
  if (!has_known_category(std::string_view(line, length))) std::abort();
}

std::string hex_digest(const std::vector<uint8_t>& bytes) {
  uint8_t digest[32];
  SHA256(bytes.data(), bytes.size(), digest);  // OpenSSL, an independent digest
  std::string out;
  for (uint8_t b : digest) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

void check_pinned_digests() {
  std::map<std::string, std::string> pinned;
  std::ifstream in(TAVRIN_COMPILER_DIGESTS);
  for (std::string where, digest; in >> where >> digest;) pinned[where] = digest;
  size_t checked = 0;
  for (const auto& c : tavrin::script::testing::load_corpus()) {
    if (c.expected != "ok") continue;
    const std::string where = c.file + ":" + std::to_string(c.line);
    if (pinned[where] != hex_digest(tavrin::script::testing::compile_image(c.script))) {
      std::fprintf(stderr, "image of %s differs from its pinned digest\n", where.c_str());
      std::abort();
    }
    checked++;
  }
  if (checked == 0 || checked != pinned.size()) {
    std::fprintf(stderr, "pinned digests do not match the corpus\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_pinned_digests();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string source(data, data + size);
  source.push_back(0);
  char line[tavrin::script::compile_error_line_size];
  std::memset(line, 'x', sizeof line);
  std::unique_ptr<tavrin::script::compiled_script> image;
  const int32_t result = tavrin::script::compile_script(source, line, nullptr, 0, nullptr, &image);
  if (result == 0) {
    if (!image) std::abort();
    if (!tavrin::script::check_image(image->bytes).empty()) std::abort();
    for (char c : line) {
      if (c != 0) std::abort();
    }
  } else if (result == -1) {
    if (image) std::abort();
    check_error_line(line);
  } else {
    std::abort();
  }
  return 0;
}
