/*
 * Passes the text as an argument, so percent signs stay literal.
 */
#include "database/crash_report_text.h"

namespace tavrin {

void append_crash_report_text(std::string_view text) { write_crash_report_text("%s", text); }

}  // namespace tavrin
