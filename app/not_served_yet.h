// app/not_served_yet.h: everything the server does not serve yet, in one
// place: the dispatch rows (by job type and by the name of the handler that
// will serve it) and the start-up steps of subsystems that are not built. A
// subsystem that lands binds its real handlers from its own folder and
// removes their names here.
//
// The stand-in of a row accepts the job (0); the first job of each type is
// traced. Its rows admit logged-in sessions only (the dispatcher drops any
// other sender as for an unexpected job). The start-up steps do nothing.
//
// Called by the start-up on the main thread before the channel threads.
#pragma once
#include <cstdint>

#include "server/core/dispatch_table.h"

namespace tavrin {

// ROW(job type, handler name)
#define TAVRIN_NOT_SERVED_ROWS(ROW)

// Binds the stand-in to every row above.
void bind_not_served_rows(dispatch_table& table);

// The stand-in of a row (what bind_not_served_rows binds).
int32_t not_served_yet(const dispatch_row& row, uint8_t channel, uint32_t session);

}  // namespace tavrin
