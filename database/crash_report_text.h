// database/crash_report_text.h: appends diagnostic texts to the crash-report
// file "CRASH-REPORT.TXT" next to the executable (created when missing).
// It stands in for the process's crash-report writer until that exists, and
// keeps the same file and the same append-only behaviour. A failure to open
// or write the file is ignored: a report must never make things worse.
// Any thread; each call appends its whole text at once.
#pragma once
#include <string>
#include <string_view>

namespace tavrin {

void append_crash_report_text(std::string_view text);

// The report file's path: the executable's folder, or the folder set below.
std::string crash_report_path();
// Makes reports go to another folder (tests); an empty folder restores the default.
void set_crash_report_folder(std::string_view folder);

}  // namespace tavrin
