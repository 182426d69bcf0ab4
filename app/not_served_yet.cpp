#include "app/not_served_yet.h"

#include <cstring>
#include <set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "server/services/chat_relay.h"
#include "server/core/sessions.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

critical_section traced_lock;
std::set<uint32_t> traced_types;  // guarded by traced_lock

// True the first time a type is seen.
bool first_of_type(uint32_t type) {
  section_guard guard(traced_lock);
  return traced_types.insert(type).second;
}

// What every not-served step does: nothing, whatever it is handed.
constexpr auto nothing = [](auto...) {};

// The stand-in of the script machine's event test: no script handles any
// event. Only running scripts are offered events, so the trace stays short.
bool no_script_handles_event(uint32_t event, const uint8_t* item_row) {
  write_trace("script event %u for object %u item %u: no script machine to run it\n", event,
              get_u32le(item_row), get_u32le(item_row + 4));
  return false;
}

}  // namespace

int32_t not_served_yet(const dispatch_row& row, uint8_t channel, uint32_t session) {
  if (first_of_type(row.type)) {
    const job_type_row* known = find_job_type(row.type);
    std::string name = known ? std::string(known->name) : std::to_string(row.type);
    write_trace("channel=%u  session=%d : %s is not served yet\n", uint32_t(channel),
                int32_t(session), name.c_str());
  }
  return 0;
}

void bind_not_served_rows(dispatch_table& table) {
#define TAVRIN_BIND_NOT_SERVED_ROW(type, handler) table.bind_stand_in(type, not_served_yet);
  TAVRIN_NOT_SERVED_ROWS(TAVRIN_BIND_NOT_SERVED_ROW)
#undef TAVRIN_BIND_NOT_SERVED_ROW
}

void bind_not_served_hooks(server_hooks& h) {
  // Channel 0.
  TAVRIN_BIND_HOOK(h, mix_voice, nothing);
  // Channel 6; the long tasks report their work complete.
  TAVRIN_BIND_HOOK(h, treat_some_events, nothing);
  // No script machine takes the chat lines: each tick drops them.
  TAVRIN_BIND_HOOK(h, deliver_chat_lines_to_scripts, [] { take_script_chat_lines(); });
  TAVRIN_BIND_HOOK(h, step_script_tcp_slots, nothing);
  TAVRIN_BIND_HOOK(h, treat_elapsed_timers, nothing);
  // The script machine: no compiled entry for any event (each event offered
  // to a running script is traced); the queueing itself succeeds.
  TAVRIN_BIND_HOOK(h, queue_event_for_item, no_script_handles_event);
  TAVRIN_BIND_HOOK(h, count_queued_script_events, [](const uint8_t*) { return 0xFFFFFFFFu; });
  TAVRIN_BIND_HOOK(h, count_script_event, nothing);
  TAVRIN_BIND_HOOK(h, queue_script_event,
                   [](const uint8_t*, uint32_t, uint32_t, const uint8_t*, bool, bool) {
                     return true;
                   });
}

void clean_scheduler_queue() {}
void prepare_script_tables() {}
void allocate_all_running_scripts() {}
void remove_attachment_items() {}
void clear_script_queues() {}
void load_emoticon_sheet() {}
void build_emoticon_order() {}

}  // namespace tavrin
