// foundation/program_error.h: a broken invariant of the program itself (a
// format that does not match its arguments, a bad key length, a call that
// must not fail). It writes its text to standard error, then a crash report
// whose fault name is the text (crash_report.h), and ends the process as a
// fault does.
#pragma once

namespace tavrin {

[[noreturn]] void program_error(const char* what);

}  // namespace tavrin
