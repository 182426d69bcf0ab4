// server/core/server_hooks.h: the steps that the server core calls in the
// layers above it (the services, the world, the script machine, voice)
// and that those layers call in each other.
//
// One list, TAVRIN_SERVER_HOOKS, gives every step with its result and
// parameters; it expands into the server_hooks struct of pointers. The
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
#include <type_traits>
#include <vector>

#include "foundation/program_error.h"
#include "foundation/str_desc.h"

namespace tavrin {

// HOOK(result, name, parameters)
#define TAVRIN_SERVER_HOOKS(HOOK)                                                            \
  /* Channel 0: the move relay every 16 ms, the voice mixer every 40 ms, a */                \
  /* dropped and a released connection. */                                                   \
  HOOK(void, move_relay_step_1, ())                                                          \
  HOOK(void, move_relay_step_2, ())                                                          \
  HOOK(void, move_relay_step_3, ())                                                          \
  HOOK(void, move_relay_step_4, ())                                                          \
  HOOK(void, move_relay_step_5, ())                                                          \
  HOOK(void, move_relay_step_6, ())                                                          \
  HOOK(void, mix_voice_tick, ())                                                             \
  HOOK(void, relay_drop_session, (uint32_t session))                                         \
  HOOK(void, relay_drop_session_state, (uint32_t session))                                   \
  HOOK(void, relay_init_session, (uint32_t session))                                         \
  HOOK(void, relay_init_session_state, (uint32_t session))                                   \
  /* Channel 6: queued script events, the 112-ms world tick and its long */                  \
  /* tasks (periodic_cleanup_server and world_ten_minute_step give true */                   \
  /* when their work is complete), the ready-to-send steps (more: whether */                 \
  /* there is more to send) and the end of a connection. */                                  \
  HOOK(void, treat_some_events, ())                                                          \
  HOOK(void, flush_journal, ())                                                              \
  HOOK(void, deliver_chat_lines_to_scripts, ())                                              \
  HOOK(void, step_script_tcp_slots, ())                                                      \
  HOOK(void, treat_elapsed_timers, ())                                                       \
  HOOK(void, expire_member_bans, ())                                                         \
  HOOK(void, world_minute_step, (uint32_t now))                                              \
  HOOK(bool, periodic_cleanup_server, ())                                                    \
  HOOK(bool, world_ten_minute_step, ())                                                      \
  HOOK(void, world_tick_step_1, ())                                                          \
  HOOK(void, world_tick_step_2, ())                                                          \
  HOOK(void, world_tick_step_3, ())                                                          \
  HOOK(void, world_tick_after_step, ())                                                      \
  HOOK(int32_t, reply_load_containers, (uint8_t channel, uint32_t session, bool& more))      \
  HOOK(int32_t, reply_enter_multiple_areas, (uint8_t channel, uint32_t session, bool& more)) \
  HOOK(void, world_session_dropped_1, (uint32_t session))                                    \
  HOOK(void, world_session_dropped_2, (uint32_t session))                                    \
  HOOK(void, world_session_dropped_4, (uint32_t session))                                    \
  HOOK(void, world_session_released_1, (uint32_t session))                                   \
  HOOK(void, world_session_released_2, (uint32_t session))                                   \
  /* The 247-byte enter information of a domain for a session. */                           \
  HOOK(void, domain_enter_info, (uint8_t out[247], uint32_t domain_id, uint32_t session))    \
  /* Channel 7: the webcam relay after every pass, the ready-to-send steps */                \
  /* and the end of a connection. */                                                         \
  HOOK(void, relay_webcam_step, ())                                                          \
  HOOK(int32_t, reply_load_containers_slow, (uint8_t channel, uint32_t session, bool& more)) \
  HOOK(int32_t, send_event_get_backup, (uint8_t channel, uint32_t session, bool& more))      \
  HOOK(void, release_relay_entry, (uint32_t session))                                        \
  HOOK(void, world_session_released_slow, (uint32_t session))                                \
  HOOK(void, cancel_executable_upload, (uint32_t session))                                   \
  HOOK(void, end_backup_transfer, (uint32_t session))                                        \
  HOOK(void, release_money_intervals, (uint32_t session))                                    \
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
  /* and 120-byte compile error line; the caller writes the row back) and */                \
  /* stop (every reference and record it holds), and the removal of an */                   \
  /* object's chess game (false when it has none). */                                       \
  HOOK(void, start_script_item,                                                              \
       (uint8_t * item_row, uint8_t error_line[120], bool start_suppressed))                 \
  HOOK(void, stop_and_deallocate_object_item, (const uint8_t* item_row))                     \
  HOOK(bool, remove_chess_game, (uint32_t object_id))                                        \
  /* The scripts waiting for the avatar's clothes go on; the clothes count */                \
  /* as ready (channel-6 thread). */                                                         \
  HOOK(void, release_clothes_waits, (uint32_t session))                                      \
  /* The server journal (any thread). */                                                     \
  HOOK(void, append_journal, (str16_desc line))                                              \
  HOOK(void, append_journal_and_flush, (str16_desc line))                                    \
  /* The services' side of the channel loops and of a session's end. */                     \
  /* Channel 2: an active session's area counts one more visit in the */                     \
  /* activity pass of `period` (inside its transaction); a leaving session */                \
  /* registered with the app service announces its departure (reason */                      \
  /* byte) to the user's home servers. */                                                    \
  HOOK(void, count_area_traffic, (uint32_t period, uint16_t area))                           \
  HOOK(void, announce_app_departure, (const uint8_t user[16], uint8_t reason))               \
  /* Channel 6: a dropped session's log fetch ends (before the world's */                    \
  /* dropped steps) and its server message connection is forgotten (before */                \
  /* world_session_dropped_4); a released session leaves its area and */                     \
  /* domain listeners (before the world's released steps); the queued */                     \
  /* server messages leave and their time-outs run after each tick's events. */              \
  HOOK(void, forget_log_fetch, (uint32_t session))                                           \
  HOOK(void, forget_message_connection, (uint32_t session))                                  \
  HOOK(void, forget_session_listeners, (uint32_t session))                                   \
  HOOK(void, send_queued_messages_and_timeouts, ())                                          \
  /* Channel 7: the peer servers are polled after a quiet second; a dropped */               \
  /* session ends its peer and keep-alive connections (after */                              \
  /* release_relay_entry); a released one leaves the upgrade notices. */                     \
  HOOK(void, poll_peer_servers, ())                                                          \
  HOOK(void, forget_peer_session, (uint32_t session))                                        \
  HOOK(void, forget_upgrade_session, (uint32_t session))

#define TAVRIN_SERVER_HOOK_MEMBER(result, name, parameters) result(*name) parameters = nullptr;
struct server_hooks {
  TAVRIN_SERVER_HOOKS(TAVRIN_SERVER_HOOK_MEMBER)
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
#define TAVRIN_BIND_HOOK(hooks, name, step) \
  ::tavrin::bind_hook((hooks).name, step, "a server hook is bound twice: " #name)

}  // namespace tavrin
