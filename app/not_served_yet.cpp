/*
 * Answers jobs that have no real handler yet by accepting them, and traces the first one of each
 * type. The set of types already seen is shared by all callers under a lock.
 */
#include "app/not_served_yet.h"

#include <cstring>
#include <set>
#include <vector>

#include "foundation/trace.h"
#include "platform/sync.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

critical_section traced_lock;
std::set<uint32_t> traced_types;  // guarded by traced_lock

// True the first time a type is seen.
bool first_of_type(uint32_t type) {
  section_guard guard(traced_lock);
  // The insertion reports whether the type was new, so testing and marking happen in one step
  // under the lock.
  return traced_types.insert(type).second;
}

}  // namespace

int32_t not_served_yet(const dispatch_row& row, uint8_t channel, uint32_t session) {
  if (first_of_type(row.type)) {
    const job_type_row* known = find_job_type(row.type);
    // A type missing from the job table is traced by its number.
    std::string name = known ? std::string(known->name) : std::to_string(row.type);
    write_trace("channel=%u  session=%d : %s is not served yet\n", uint32_t(channel),
                int32_t(session), name.c_str());
  }
  return 0;
}

// The row list is empty, so the macro expands to no bindings and the parameter goes unused.
void bind_not_served_rows([[maybe_unused]] dispatch_table& table) {
#define TAVRIN_BIND_NOT_SERVED_ROW(type, handler) table.bind_stand_in(type, not_served_yet);
  TAVRIN_NOT_SERVED_ROWS(TAVRIN_BIND_NOT_SERVED_ROW)
#undef TAVRIN_BIND_NOT_SERVED_ROW
}

}  // namespace tavrin
