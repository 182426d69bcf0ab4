// The one table of the script machine's steps, each next to the function
// that serves it.
#include "script/machine/machine_bindings.h"

#include "script/machine/chess_games.h"
#include "script/machine/call_preparation.h"
#include "script/machine/clothes_waits.h"
#include "script/machine/event_queues.h"
#include "script/machine/event_runs.h"
#include "script/machine/listeners.h"
#include "script/machine/script_items.h"
#include "script/machine/shot_events.h"
#include "script/machine/tcp_events.h"
#include "script/machine/timers.h"
#include "transport/job_types.h"

namespace tavrin {

static_assert(script_error_line_size == 120, "the hook passes a 120-byte error line");

void bind_script_machine_rows(dispatch_table& table) {
  table.bind(REQUEST_TYPE_SHOT, treat_request_shot);
}

void bind_script_machine_hooks(server_hooks& h) {
  // Script items.
  TAVRIN_BIND_HOOK(h, start_script_item, start_script_item);
  TAVRIN_BIND_HOOK(h, stop_and_deallocate_object_item, stop_and_deallocate_object_item);
  // Event queues.
  TAVRIN_BIND_HOOK(h, queue_event_for_item, script_handles_event);
  TAVRIN_BIND_HOOK(h, count_queued_script_events, last_queued_event_of_row);
  TAVRIN_BIND_HOOK(h, count_script_event, count_script_event);
  TAVRIN_BIND_HOOK(h, queue_script_event, queue_script_event_for_row);
  // The channel-6 tick: queued events, chat lines, TCP input, timers.
  TAVRIN_BIND_HOOK(h, treat_some_events, treat_some_events);
  TAVRIN_BIND_HOOK(h, deliver_chat_lines_to_scripts, treat_listen_lines);
  TAVRIN_BIND_HOOK(h, step_script_tcp_slots, treat_tcp_input);
  TAVRIN_BIND_HOOK(h, treat_elapsed_timers, treat_elapsed_timers);
  // Chess games.
  TAVRIN_BIND_HOOK(h, remove_chess_game, remove_chess_game);
  // Scripts waiting for an avatar's clothes.
  TAVRIN_BIND_HOOK(h, release_clothes_waits, release_clothes_waits);
  script::set_clothes_wait_entry(wait_for_clothes);
}

}  // namespace tavrin
