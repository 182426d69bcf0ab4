// foundation/program_error.h: a broken invariant of the program itself (a
// format that does not match its arguments, a bad key length, a call that
// must not fail). It ends the process; the crash report is written there
// once crash reports exist.
#pragma once

namespace tavrin {

[[noreturn]] void program_error(const char* what);

}  // namespace tavrin
