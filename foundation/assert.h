// foundation/assert.h: TAVRIN_ASSERT(condition) checks a state the program
// relies on (a transaction's state, a session's login state). Test builds
// (TAVRIN_TEST_HOOKS) end the process through program_error when the
// condition is false; release builds compile the check away and do not
// evaluate the condition.
#pragma once

#include "foundation/program_error.h"

#ifdef TAVRIN_TEST_HOOKS
#define TAVRIN_ASSERT(condition)                                                   \
  ((condition) ? static_cast<void>(0)                                              \
               : ::tavrin::program_error("assertion failed: " #condition " at " __FILE__))
#else
#define TAVRIN_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
