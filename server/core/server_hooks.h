// server/core/server_hooks.h: the steps that the server core calls in the
// layers above it (the services, the world, the script machine, voice)
// and that those layers call in each other.
//
// One list, TAVRIN_SERVER_HOOKS, gives every step with its result and
// parameters; it expands into the server_hooks struct of pointers, beside
// the two ordered lists of steps that end a session on each channel. The
// channel threads (server/core/channel_threads.h) read their steps from a
// server_hooks too, so a test swaps steps in a local copy. The
// subsystem that owns a step binds it at start-up (bind_hook); the start-up
// binds a stand-in to every step that is not served yet, so the server core
// never names a higher subsystem. A step left unbound or bound twice is a
// program error at start-up.
//
// The hooks are bound on the main thread before the channel threads start
// and are read-only afterwards. Each step runs on the thread named at its
// group; its stand-in gives the neutral answer named there.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "foundation/program_error.h"
#include "foundation/str_desc.h"

namespace tavrin {

struct dispatch_outcome;

// HOOK(result, name, parameters)
#define TAVRIN_SERVER_HOOKS(HOOK)                                                            \
  /* Every channel: a received job goes to the dispatcher (server/core/ */                   \
  /* dispatch.h); the channel-6 tick and event runs stand inside one */                      \
  /* database transaction (server/core/server_transaction.h). */                             \
  HOOK(dispatch_outcome, dispatch_job,                                                       \
       (uint8_t channel, uint32_t session, const std::vector<uint8_t>& job))                 \
  HOOK(void, begin_transaction, ())                                                          \
  HOOK(void, end_transaction, ())                                                            \
  /* Channel 0: the avatar and vehicle move relays every 16 ms (one step */                  \
  /* that runs the relays' tasks in their order) and the voice mixer every */                \
  /* 40 ms. */                                                                               \
  HOOK(void, relay_send_moves, ())                                                           \
  HOOK(void, mix_voice, ())                                                                  \
  /* Channel 2: the session activity pass once a second. */                                  \
  HOOK(void, run_activity_pass, ())                                                          \
  /* Channel 6: queued script events, and the 112-ms world tick: its */                      \
  /* opening steps in this order (journal, chat lines, script TCP slots, */                  \
  /* timers), the minute tasks, the long tasks (periodic_cleanup_server */                   \
  /* and sweep_sea_objects give true when their work is complete), the */                    \
  /* scripted object moves, particle stops and vehicle moves made durable */                 \
  /* before the events, the server messages after them, and the avatar */                    \
  /* appearance after the tick's transaction; the ready-to-send steps */                     \
  /* (more: whether there is more to send). */                                               \
  HOOK(void, treat_some_events, ())                                                          \
  HOOK(void, flush_journal, ())                                                              \
  HOOK(void, deliver_chat_lines_to_scripts, ())                                              \
  HOOK(void, step_script_tcp_slots, ())                                                      \
  HOOK(void, treat_elapsed_timers, ())                                                       \
  HOOK(void, expire_member_bans, ())                                                         \
  HOOK(void, expire_loaded_areas, (uint32_t now))                                            \
  HOOK(bool, periodic_cleanup_server, ())                                                    \
  HOOK(bool, sweep_sea_objects, ())                                                          \
  HOOK(void, run_object_moves, ())                                                           \
  HOOK(void, stop_due_particles, ())                                                         \
  HOOK(void, flush_vehicle_moves, ())                                                        \
  HOOK(void, step_avatar_appearance, ())                                                     \
  HOOK(int32_t, reply_load_containers, (uint8_t channel, uint32_t session, bool& more))      \
  HOOK(int32_t, reply_enter_multiple_areas, (uint8_t channel, uint32_t session, bool& more)) \
  /* The 247-byte enter information of a domain for a session. */                           \
  HOOK(void, domain_enter_info, (uint8_t out[247], uint32_t domain_id, uint32_t session))    \
  /* Channel 7: the webcam relay after every pass and the ready-to-send */                   \
  /* steps. */                                                                               \
  HOOK(void, relay_webcam_step, ())                                                          \
  HOOK(int32_t, reply_load_containers_slow, (uint8_t channel, uint32_t session, bool& more)) \
  HOOK(int32_t, send_event_get_backup, (uint8_t channel, uint32_t session, bool& more))      \
  /* The lag report (channel-7 thread, inside its transaction): the 32-byte */               \
  /* name of a worn object by its attachment id; zeros when the wearer's */                  \
  /* session is not valid. */                                                                \
  HOOK(void, find_attachment_record, (uint32_t attachment_id, uint8_t out[32]))              \
  /* The money history of the world (channel-7 thread, inside the caller's */              \
  /* transaction): the session's transactions within its interval list, its */             \
  /* newest period summaries, and one 80-byte transaction a client handed in. */           \
  HOOK(void, send_money_transactions, (uint32_t session))                                    \
  HOOK(void, send_money_summaries, (uint32_t session))                                       \
  HOOK(void, store_received_transaction, (const uint8_t* record))                            \
  /* The login and the channel-2 operations (channel-2 thread). */                           \
  /* The world starts relaying a session at a place (under the session lock). */             \
  HOOK(void, relay_start_session, (uint32_t session, const uint8_t place[16]))               \
  /* The session's current place as the world relays it (session lock held). */             \
  HOOK(void, relay_session_place, (uint32_t session, uint8_t place[16]))                     \
  /* The world's per-session appearance record starts afresh with a flag byte. */            \
  HOOK(void, reset_avatar_attachment_table, (uint32_t session, uint8_t flag))                \
  /* Hands an avatar's presence flag to the script item of an OLG2 row. */                   \
  HOOK(void, notify_presence_watcher,                                                        \
       (const uint8_t signature[16], uint32_t object_id, uint32_t item, uint32_t flag))      \
  /* EVENT_TYPE_GET_TAVRIN_COLORS (168 bytes). */                                            \
  HOOK(void, build_tavrin_colors, (uint8_t out[168]))                                        \
  /* The rented fraction of the world's land. */                                             \
  HOOK(float, world_rented_fraction, ())                                                     \
  /* The world's area grid: sets an area's owner and lists (x, y pairs, at */                \
  /* most 545) the areas within 16 steps whose owner changed: their count. */                \
  HOOK(uint32_t, update_area_grid, (uint16_t area, uint32_t domain_id, uint8_t* changed_pairs)) \
  /* A stored content container of a kind loses one reference (old) and */                  \
  /* gains one (new); a zero signature stands for no container. */                          \
  HOOK(void, update_server_container_references,                                             \
       (uint8_t kind, const uint8_t old_signature[16], const uint8_t new_signature[16]))     \
  /* A stored content container without references counts as used now. */                  \
  HOOK(void, touch_unreferenced_container, (uint8_t kind, const uint8_t signature[16]))      \
  /* Stores bytes as a content container (kind, signature, level of */                      \
  /* detail): whether it is new. Called inside the caller's transaction. */                  \
  HOOK(bool, store_container,                                                                \
       (uint8_t kind, const uint8_t signature[16], uint8_t lod, uint32_t length,             \
        const uint8_t* bytes))                                                               \
  /* A copy of the free-area list (10-byte entries), taken under its lock. */                \
  HOOK(void, copy_free_area_list, (std::vector<uint8_t> & out))                              \
  /* The 9 bytes of an area's short information for a session. */                            \
  HOOK(void, get_area_notification_info, (uint32_t session, uint16_t area, uint8_t out[9]))  \
  /* Sends the avatar's blockings to each of its sessions. */                                \
  HOOK(void, refresh_avatar_blockings, (const uint8_t signature[16]))                        \
  /* The avatar's rank in the domain owning the area (x low byte, y high byte). */           \
  HOOK(int8_t, find_domain_of_area, (const uint8_t signature[16], uint16_t area))            \
  /* The script machine's side of queueing one event for a script item row */                \
  /* (OBJECT_ITEM2): whether its compiled code has an entry for the event, */                \
  /* the event of its last queued event, the event counter, and the */                       \
  /* queueing itself (false when the item's queue is full). */                               \
  HOOK(bool, queue_event_for_item, (uint32_t event, const uint8_t* item_row))                \
  HOOK(uint32_t, count_queued_script_events, (const uint8_t* item_row))                      \
  HOOK(void, count_script_event, (uint8_t* item_row))                                        \
  HOOK(bool, queue_script_event,                                                             \
       (const uint8_t* item_row, uint32_t event, uint32_t length, const uint8_t* data,       \
        bool limit, bool front))                                                             \
  /* The script machine (channel-6 thread, inside the caller's transaction): */              \
  /* an OBJECT_ITEM2 row's start (content reference; a script's state, cost */              \
  /* and 120-byte compile error line; the caller writes the row back; */                     \
  /* compiled_by_owner: the object's owner asked for it) and */                              \
  /* stop (every reference and record it holds), and the removal of an */                   \
  /* object's chess game (false when it has none). */                                       \
  HOOK(void, start_script_item,                                                              \
       (uint8_t * item_row, uint8_t error_line[120], bool start_suppressed,                  \
        bool compiled_by_owner))                                                             \
  HOOK(void, stop_and_deallocate_object_item, (const uint8_t* item_row))                     \
  HOOK(bool, remove_chess_game, (uint32_t object_id))                                        \
  /* The scripts waiting for the avatar's clothes go on; the clothes count */                \
  /* as ready (channel-6 thread). */                                                         \
  HOOK(void, release_clothes_waits, (uint32_t session))                                      \
  /* The server journal (any thread). */                                                     \
  HOOK(void, append_journal, (str16_desc line))                                              \
  HOOK(void, append_journal_and_flush, (str16_desc line))                                    \
  /* The services' side of the channel loops. */                                            \
  /* Channel 2: an active session's area counts one more visit in the */                     \
  /* activity pass of `period` (inside its transaction); a leaving session */                \
  /* registered with the app service announces its departure (reason */                      \
  /* byte) to the user's home servers. */                                                    \
  HOOK(void, count_area_traffic, (uint32_t period, uint16_t area))                           \
  HOOK(void, announce_app_departure, (const uint8_t user[16], uint8_t reason))               \
  /* Channel 6: the queued server messages leave and their time-outs run */                 \
  /* after each tick's events. Channel 7: the peer servers are polled after */               \
  /* a quiet second. */                                                                      \
  HOOK(void, send_queued_messages_and_timeouts, ())                                          \
  HOOK(void, poll_peer_servers, ())                                                          \
  /* The web service as the world sees it: the first byte of the shared */                   \
  /* web settings (any thread), and a domain's forum going with the domain */                \
  /* (inside the caller's transaction). */                                                   \
  HOOK(void, store_web_settings_byte, (uint8_t value))                                       \
  HOOK(void, delete_domain_forum, (uint32_t domain_id))

// One step of a session's end: the channel whose thread runs it and the
// step, named for traces and tests.
struct session_end_step {
  uint8_t channel;
  void (*run)(uint32_t session);
  const char* name;
};
using session_end_steps = std::span<const session_end_step>;

#define TAVRIN_SERVER_HOOK_MEMBER(result, name, parameters) result(*name) parameters = nullptr;
struct server_hooks {
  TAVRIN_SERVER_HOOKS(TAVRIN_SERVER_HOOK_MEMBER)
  // The steps run when a connection is dropped (job_connection_lost) and
  // when the transport releases it (job_connection_finished): each channel
  // thread runs the entries of its own channel in list order.
  session_end_steps on_session_dropped;
  session_end_steps on_session_released;
};
#undef TAVRIN_SERVER_HOOK_MEMBER

// The process's hooks, bound by the start-up.
server_hooks& core_hooks();

// The name of the first step without a binding, or nullptr when all are bound.
const char* first_unbound_hook(const server_hooks& hooks);
// Program error when a step has no binding.
void require_every_hook_bound(const server_hooks& hooks);

// Binds one step; a step bound twice is a program error.
template <typename F>
void bind_hook(F*& slot, std::type_identity_t<F>* step, const char* name) {
  if (slot) program_error(name);
  slot = step;
}
// Binds an ordered list of session-end steps; a list bound twice, an empty
// one, or an entry without a step or with a channel above 7 is a program
// error.
void bind_hook(session_end_steps& slot, session_end_steps steps, const char* name);
#define TAVRIN_BIND_HOOK(hooks, name, step) \
  ::tavrin::bind_hook((hooks).name, step, "a server hook is bound twice: " #name)

}  // namespace tavrin
