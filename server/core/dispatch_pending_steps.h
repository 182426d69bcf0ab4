// server/core/dispatch_pending_steps.h: the steps that the channel threads,
// the sessions, the listeners and the server start call in subsystems that
// are not in the server yet (the world, the script machine, voice, the chat
// journal, channel-2 and channel-7 services, crash reports, self-update,
// defragment and backup, the web server). Each is defined in
// dispatch_pending_steps.cpp as the least that keeps its callers whole (it
// does nothing, or gives the neutral answer named here); a subsystem that
// takes one over removes it from there and defines it in its own files.
//
// Threads: as their callers (named at each group).
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

// Channel 0: the move relay every 16 ms and the voice mixer every 40 ms;
// a dropped and a released connection.
void move_relay_step_1();
void move_relay_step_2();
void move_relay_step_3();
void move_relay_step_4();
void move_relay_step_5();
void move_relay_step_6();
void mix_voice_tick();
void relay_drop_session(uint32_t session);
void relay_drop_session_state(uint32_t session);
void relay_init_session(uint32_t session);
void relay_init_session_state(uint32_t session);

// Channel 6: queued script events, the 112-ms world tick and its long
// tasks (periodic_cleanup_server and world_ten_minute_step give true when
// their work is complete: here always), the ready-to-send steps (no more
// to send) and the end of a connection.
void treat_some_events();
void flush_journal();
void deliver_chat_lines_to_scripts();
void step_script_tcp_slots();
void treat_elapsed_timers();
void expire_member_bans();
void world_minute_step(uint32_t now);
bool periodic_cleanup_server();
bool world_ten_minute_step();
void world_tick_step_1();
void world_tick_step_2();
void world_tick_step_3();
void world_tick_step_4();
void world_tick_after_step();
int32_t reply_load_containers(uint8_t channel, uint32_t session, bool& more);
int32_t reply_enter_multiple_areas(uint8_t channel, uint32_t session, bool& more);
void world_session_dropped_1(uint32_t session);
void world_session_dropped_2(uint32_t session);
void world_session_dropped_3(uint32_t session);
void world_session_dropped_4(uint32_t session);
void world_session_released_1(uint32_t session);
void world_session_released_2(uint32_t session);
// The 247-byte enter information of a domain for a session: here the
// domain id at 0 and the rest zero (rank 0, empty name).
void domain_enter_info(uint8_t out[247], uint32_t domain_id, uint32_t session);

// Channel 7: the webcam relay after every pass, server-to-server polling
// on a quiet second, the ready-to-send steps and the end of a connection.
void relay_webcam_step();
void poll_peer_domain_lists();
void poll_peer_keep_alive();
int32_t reply_load_containers_slow(uint8_t channel, uint32_t session, bool& more);
int32_t send_event_get_backup(uint8_t channel, uint32_t session, bool& more);
void release_relay_entry(uint32_t session);
void forget_peer_connection(uint32_t session);
void forget_keep_alive_connection(uint32_t session);
void world_session_released_slow(uint32_t session);
void cancel_executable_upload(uint32_t session);
void end_backup_transfer(uint32_t session);
void release_money_intervals(uint32_t session);

// Sessions (channel 2): the leave and the activity pass. These are no longer
// pending: get_session_position is defined in session_places.cpp,
// release_session_mesh_locks and set_avatar_presence_for_scripts in
// session_rows.cpp, the next three in activity_credit.cpp, count_area_traffic
// in traffic_decay.cpp, queue_avatar_event in object_events.cpp.
void get_session_position(uint32_t session, uint8_t out[16]);
void release_session_mesh_locks(uint32_t session);
void set_avatar_presence_for_scripts(const uint8_t signature[16], uint32_t flag);
void credit_session_activity(uint32_t session, uint32_t day, uint32_t mask);
void send_add_experience(uint32_t session);
void recheck_session_ban(uint32_t session);
void count_area_traffic(uint32_t period, uint16_t area);
void queue_avatar_event(const uint8_t signature[16], uint32_t object_id, uint32_t value);

// The login (channel 2) and its shared operations.
// The world starts relaying a session at a place (under the session lock).
void relay_start_session(uint32_t session, const uint8_t place[16]);
// The world's per-session appearance record starts afresh with a flag byte.
void reset_avatar_attachment_table(uint32_t session, uint8_t flag);
// Hands an avatar's presence flag to the script item of an OLG2 row.
void notify_presence_watcher(const uint8_t signature[16], uint32_t object_id, uint32_t item,
                             uint32_t flag);
// EVENT_TYPE_GET_TAVRIN_COLORS (168 bytes): here the type and zero colours.
void build_tavrin_colors(uint8_t out[168]);
// The rented fraction of the world's land: here 0.
float world_rented_fraction();
// An own domain's traffic changed: its directory entry moves.
void reposition_own_domain(const uint8_t* domain_row);
// The domain directory's first entry of a server (flagged entries only with
// include_flagged): here none.
bool first_directory_domain_of_server(const uint8_t server[8], bool include_flagged,
                                      uint32_t& domain_id);
// The world's area grid: sets an area's owner and lists (x, y pairs, at
// most 545) the areas within 16 steps whose owner changed: here none.
uint32_t update_area_grid(uint16_t area, uint32_t domain_id, uint8_t* changed_pairs);
// The 9 bytes of an area's short information for a session: here zero.
void get_area_notification_info(uint16_t area, uint32_t session, uint8_t out[9]);
// Sends the avatar's blockings to each of its sessions.
void refresh_avatar_blockings(const uint8_t signature[16]);
// The avatar's rank in the domain owning the area (x low byte, y high
// byte): here 0.
int8_t find_domain_of_area(const uint8_t signature[16], uint16_t area);
// The script machine's side of queueing one event for a script item row
// (OBJECT_ITEM2): whether its compiled code has an entry for the event
// (here no), the event of its last queued event, the event counter, and
// the queueing itself (false when the item's queue is full).
bool queue_event_for_item(uint32_t event, const uint8_t* item_row);
uint32_t count_queued_script_events(const uint8_t* item_row);
void count_script_event(uint8_t* item_row);
bool queue_script_event(const uint8_t* item_row, uint32_t event, uint32_t length,
                        const uint8_t* data, bool limit, bool front);
// EVENT_TYPE_URL_LIST on channel 7 after a login.
void send_event_url_list(uint32_t session);
// A client reached the server by a public host text and port: they become
// the server's own IPv4 (or IPv6) name and port.
void set_own_host_name(bool ipv6, const uint8_t host[256], uint16_t port);

// A message for another server's (or the own server's) app service.
struct app_message_record {
  uint8_t target_server_id[8]{};
  uint32_t kind = 0;
  uint8_t user[16]{};
  uint8_t app[32]{};
  uint16_t length = 0;
  char16_t text[1024]{};
};
void queue_intertavrin_message(const app_message_record& record);

// The server journal (any thread).
void append_journal(str16_desc line);
void append_journal_and_flush(str16_desc line);

// Server start.
void prepare_world_lists();
void reset_vehicles();
void prepare_world_parameter();
void display_map();
void load_area_details();
void build_domain_directory();
void clean_scheduler_queue();
void prepare_script_tables();
void allocate_all_running_scripts();
void remove_attachment_items();
void clear_script_queues();
void load_own_host_names(uint16_t port);
void load_emoticon_sheet();
void build_emoticon_order();
void start_cabin_thread();
void start_web_server();
void count_server_start();
void install_crash_handler(bool first_option, bool second_option);
// True when this start follows the replacement of the executable.
bool run_self_update_step();
void make_daily_backup();
void log_area_map();

}  // namespace tavrin
