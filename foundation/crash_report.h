// foundation/crash_report.h: crash reports, the text file
// "CRASH-REPORT.TXT" next to the executable.
//
// install_crash_handler makes every fatal fault of the process (an access
// violation, a stack overflow, a division by zero, an illegal instruction,
// a misaligned access, running out of heap memory) write a report and end
// the process: the date, the application, its command line and build date,
// the fault, the call stack (with files and lines when the symbol file
// "<executable>.dbg" is present; recursion collapsed), the registers and the
// loaded modules. Reports append, so successive crashes follow one another.
// Only the first faulting thread reports; any other waits.
//
// Options (both roles set both):
//   write_report  the report goes to the file; otherwise it goes nowhere
//   fatal_box     afterwards the one-line summary is shown on standard
//                 error and the fault's signal is raised again with its
//                 default action; otherwise the process exits with -1
//
// write_crash_report_text appends one diagnostic text to the same file
// (never ends the process). program_error (program_error.h) writes a
// report whose fault name is its text.
//
// Threads: install on the main thread before any other starts; every other
// thread calls prepare_thread_fault_stack (platform/fault_signals.h) first.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format.h"
#include "foundation/str_desc.h"

namespace tavrin {

struct crash_options {
  bool write_report = true;
  bool fatal_box = true;
};

void install_crash_handler(const crash_options& options);

// The report file's path: the executable's folder, or the folder set below.
std::string crash_report_path();
// Makes reports go to another folder (tests); an empty folder restores the default.
void set_crash_report_folder(std::string_view folder);

// Appends one text to the report file, creating it when missing; failures
// to open or write are ignored. Any thread.
void append_crash_report_file(std::string_view text);

// Formats like write_trace and appends the text. A format that does not
// match its arguments is a program error.
void write_crash_report_args(std::string_view format, const fmt_arg* args, size_t count);
template <class... Args>
void write_crash_report_text(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    write_crash_report_args(format, nullptr, 0);
  } else {
    const fmt_arg array[] = {make_fmt_arg(args)...};
    write_crash_report_args(format, array, sizeof...(Args));
  }
}

// Server: creates "CRASH-REPORTS" in the current folder and turns on the
// storage of the reports that clients send.
void create_crash_report_folder();
bool crash_report_storage_enabled();
// Turns the storage off again (tests).
void disable_crash_report_storage();

// Writes the report of a program error (its text as the fault name) and
// ends the process as a fault does. Called by program_error only: the
// report's faulting address is where program_error was called.
[[noreturn]] void report_program_error(const char* what);

}  // namespace tavrin
