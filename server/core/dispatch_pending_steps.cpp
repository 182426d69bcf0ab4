// The least that keeps the callers of dispatch_pending_steps.h whole, until
// each subsystem brings its own step.
#include "server/core/dispatch_pending_steps.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/upgrade_notices.h"

namespace tavrin {

// These steps keep no state and have no effect, so calling them in any order or number is harmless
// until a subsystem defines its own.
void move_relay_step_1() {}
void move_relay_step_2() {}
void move_relay_step_3() {}
void move_relay_step_4() {}
void move_relay_step_5() {}
void move_relay_step_6() {}
void mix_voice_tick() {}
void relay_drop_session(uint32_t) {}
void relay_drop_session_state(uint32_t) {}
void relay_init_session(uint32_t) {}
void relay_init_session_state(uint32_t) {}

void treat_some_events() {}
void flush_journal() {}
void deliver_chat_lines_to_scripts() {}
void step_script_tcp_slots() {}
void treat_elapsed_timers() {}
void expire_member_bans() {}
void world_minute_step(uint32_t) {}
bool periodic_cleanup_server() { return true; }
bool world_ten_minute_step() { return true; }
void world_tick_step_1() {}
void world_tick_step_2() {}
void world_tick_step_3() {}
void world_tick_step_4() {}
void world_tick_after_step() {}
// more is an output and is written before the return, so a caller that declares it without a
// value, or loops while it is true, gets a definite false and stops after one call. The other
// three replies with this parameter keep the same rule.
int32_t reply_load_containers(uint8_t, uint32_t, bool& more) {
  more = false;
  return 0;
}
int32_t reply_enter_multiple_areas(uint8_t, uint32_t, bool& more) {
  more = false;
  return 0;
}
void world_session_dropped_1(uint32_t) {}
void world_session_dropped_2(uint32_t) {}
void world_session_dropped_3(uint32_t) {}
void world_session_dropped_4(uint32_t) {}
void world_session_released_1(uint32_t) {}
void world_session_released_2(uint32_t) {}
// Fills all 247 bytes, so no old buffer content is left for the caller to send. The length is
// spelled out because an array parameter is a pointer and sizeof(out) would give the pointer's
// size. The clearing comes first, or it would erase the id: for domain 258 the buffer starts 2, 1,
// 0, 0 and the other 243 bytes are zero.
void domain_enter_info(uint8_t out[247], uint32_t domain_id, uint32_t) {
  std::memset(out, 0, 247);
  put_u32le(out, domain_id);
}

void relay_webcam_step() {}
void poll_peer_domain_lists() {}
void poll_peer_keep_alive() {}
int32_t reply_load_containers_slow(uint8_t, uint32_t, bool& more) {
  more = false;
  return 0;
}
int32_t send_event_get_backup(uint8_t, uint32_t, bool& more) {
  more = false;
  return 0;
}
void release_relay_entry(uint32_t) {}
void forget_peer_connection(uint32_t) {}
void forget_keep_alive_connection(uint32_t) {}
void world_session_released_slow(uint32_t) {}
// The one step here that hands its work on: the session is passed to the upgrade notices to be
// forgotten. A subsystem that takes this step over has to keep that call, or the notices keep
// their entry for the session.
void cancel_executable_upload(uint32_t session) { forget_upgrade_session(session); }
void end_backup_transfer(uint32_t) {}
void release_money_intervals(uint32_t) {}


void relay_start_session(uint32_t, const uint8_t*) {}
void reset_avatar_attachment_table(uint32_t, uint8_t) {}
void notify_presence_watcher(const uint8_t*, uint32_t, uint32_t, uint32_t) {}
// Clears the whole 168-byte block before writing its first four bytes in little-endian order; the
// remaining 164 bytes stay zero. The size equals that of the job in the row
// REQUEST_TYPE_PUT_TAVRIN_COLORS.
void build_tavrin_colors(uint8_t out[168]) {
  std::memset(out, 0, 168);
  put_u32le(out, 6950481);
}
float world_rented_fraction() { return 0.0f; }
void reposition_own_domain(const uint8_t*) {}
// Finds no domain. The id is set to 0 as well, so that a caller that reads it in spite of the
// false result does not see an uninitialized value.
bool first_directory_domain_of_server(const uint8_t*, bool, uint32_t& domain_id) {
  domain_id = 0;
  return false;
}
// The buffer is left untouched, so its content after the call is whatever the caller put there;
// only the returned 0 can be relied on.
uint32_t update_area_grid(uint16_t, uint32_t, uint8_t*) { return 0; }
// Clears exactly the nine bytes of the caller's buffer; as above, the length cannot be taken from
// the parameter.
void get_area_notification_info(uint16_t, uint32_t, uint8_t out[9]) { std::memset(out, 0, 9); }
void refresh_avatar_blockings(const uint8_t*) {}
int8_t find_domain_of_area(const uint8_t*, uint16_t) { return 0; }
bool queue_event_for_item(uint32_t, const uint8_t*) { return false; }
// The largest 32-bit value, not 0: a test of the form count < limit is false for every 32-bit
// limit. Adding 1 to it wraps to 0, so compare it before doing arithmetic with it.
uint32_t count_queued_script_events(const uint8_t*) { return 0xFFFFFFFFu; }
void count_script_event(uint8_t*) {}
// Answers true without storing anything, in contrast to queue_event_for_item, which answers false.
// Callers see the event as accepted.
bool queue_script_event(const uint8_t*, uint32_t, uint32_t, const uint8_t*, bool, bool) {
  return true;
}
void send_event_url_list(uint32_t) {}
void set_own_host_name(bool, const uint8_t*, uint16_t) {}

// Both forms discard the text, so nothing is pending and flush_journal has nothing to write.
void append_journal(str16_desc) {}
void append_journal_and_flush(str16_desc) {}

void prepare_world_lists() {}
void reset_vehicles() {}
void prepare_world_parameter() {}
void display_map() {}
void load_area_details() {}
void build_domain_directory() {}
void clean_scheduler_queue() {}
void prepare_script_tables() {}
void allocate_all_running_scripts() {}
void remove_attachment_items() {}
void clear_script_queues() {}
void load_own_host_names(uint16_t) {}
void load_emoticon_sheet() {}
void build_emoticon_order() {}
void start_cabin_thread() {}
void start_web_server() {}
void count_server_start() {}
void install_crash_handler(bool, bool) {}
// Always false, while the cleanup and ten-minute steps above answer true; the values are not
// interchangeable, and each caller reads its own.
bool run_self_update_step() { return false; }
void make_daily_backup() {}
void log_area_map() {}

}  // namespace tavrin
