#include "foundation/program_error.h"

#include <cstdio>
#include <cstdlib>

namespace tavrin {

void program_error(const char* what) {
  std::fprintf(stderr, "fatal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tavrin
