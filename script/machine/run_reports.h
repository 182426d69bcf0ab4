// script/machine/run_reports.h: stopping a script whose run failed.
//
// The report begins with the run's error text ("error: ...\n" written by a
// built-in or the interpreter's own check); the source is then compiled
// again in report mode, which appends the failing line and the variables
// in scope, read from the run's blocks. A report that stays empty is
// "runtime error". The report is stored as a kind-4 container under its own
// signature and named by the item row; the script's state becomes 3, its
// listener and its object's blockings go, and the owner is told: the
// listeners of the object's area get EVENT_TYPE_OBJECT_ITEM_UPDATED, or the
// wearer of a worn object gets the report as an inventory item named "!"
// and the item's name (and the object is then taken off).
//
// Threads: the channel-6 thread inside the tick's transaction.
#pragma once
#include <cstdint>

#include "script/machine/run_pcode.h"
#include "script/machine/script_tables.h"

namespace tavrin {

// Job sizes of what the owner is told.
constexpr uint32_t give_report_item_size = 80;
constexpr uint32_t unwear_object_job_size = 9;

// instance: the failed run's blocks (null: the report holds the error text
// alone). The caller writes the row back.
void stop_failed_script(uint8_t* item_row, const running_script* instance,
                        script::runtime_error_code result, script::event_context& context);

// The wearer's connection slot of a worn object, false when the wearer's
// session is gone.
bool wearer_session(uint32_t object_id, uint32_t& slot);

// EVENT_TYPE_UNWEAR_OBJECT of a worn object to its wearer.
void send_unwear_object(uint32_t object_id);

}  // namespace tavrin
