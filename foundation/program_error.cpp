/*
 * Reports a fatal message, flushing standard error before the crash report begins.
 */
#include "foundation/program_error.h"

#include <cstdio>

#include "foundation/crash_report.h"

namespace tavrin {

void program_error(const char* what) {
  std::fprintf(stderr, "fatal error: %s\n", what);
  std::fflush(stderr);
  report_program_error(what);
}

}  // namespace tavrin
