// database/crash_report_text.h: appends diagnostic texts (corrupted block
// dumps) to the process's crash-report file through write_crash_report_text
// (foundation/crash_report.h), which also owns the file's path. A failure to
// open or write the file is ignored: a report must never make things worse.
// Any thread; each call appends its whole text at once.
#pragma once
#include <string_view>

#include "foundation/crash_report.h"

namespace tavrin {

void append_crash_report_text(std::string_view text);

}  // namespace tavrin
