// The fuzzer's program_error: a broken invariant reached from a script text
// is a finding, so it aborts where libFuzzer sees it (the program's own
// crash report writer is not linked into the fuzzer).
#include <cstdio>
#include <cstdlib>

#include "foundation/program_error.h"

namespace tavrin {

void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}

}  // namespace tavrin
