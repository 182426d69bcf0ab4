// tests/support/leaks_ignored.h: TAVRIN_LEAKS_IGNORED(statement) runs a
// statement with LeakSanitizer's counting off (SDL's video start connects to
// D-Bus, whose connection buffer lives as long as the process); without
// AddressSanitizer it runs the statement as it is.
#pragma once

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define TAVRIN_LEAKS_IGNORED(statement) \
  do {                                  \
    __lsan_disable();                   \
    statement;                          \
    __lsan_enable();                    \
  } while (0)
#else
#define TAVRIN_LEAKS_IGNORED(statement) statement
#endif
