/*
 * Brings the server process up and then keeps its first thread in the daily backup loop.
 * server_main runs the steps in a fixed order: settings, writable folder, trace, port, database,
 * transport, services and finally threads, each relying on those before it. Failures in the
 * folder, port or database opening checks end the process through stop_start with a readable
 * reason. The backup loop is built from minute-of-day arithmetic on a wall_clock that the caller
 * passes in.
 */
#include "app/server_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/cipher_settings.h"
#include "app/script_game_settings.h"
#include "app/script_tcp_settings.h"
#include "app/test_settings.h"
#include "app/entry.h"
#include "app/not_served_yet.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "app/server_assembly.h"
#include "client/core/client_stand_ins.h"
#include "database/db_errors.h"
#include "foundation/crash_report.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "foundation/update/self_update.h"
#include "platform/file.h"
#include "platform/net_address.h"
#include "platform/system_info.h"
#include "script/machine/script_startup.h"
#include "server/core/channel_threads.h"
#include "server/core/database_damage.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/services/cabins.h"
#include "server/services/daily_backup.h"
#include "server/services/domain_directory.h"
#include "server/services/listeners.h"
#include "server/services/uptime_statistics.h"
#include "server/services/url_list.h"
#include "server/core/tables/migrations.h"
#include "server/world/area_map_log.h"
#include "server/world/area_mesh_index.h"
#include "server/world/territory_map.h"
#include "server/world/texture_levels.h"
#include "server/world/vehicle_flags.h"
#include "transport/job_trace.h"
#include "transport/transport.h"
#include "web/http_server_start.h"

namespace tavrin {

// Port 7250 gives 250, and 250 mod 24 is hour 10. Ports that differ by a multiple of 1000 share
// the same hour.
uint32_t server_backup_hour(uint16_t port) { return (port % 1000u) % 24u; }

static const wall_clock the_system_wall_clock{local_time, sleep_ms};
const wall_clock& system_wall_clock() { return the_system_wall_clock; }

uint32_t minutes_until(int32_t now, int32_t m) {
  // Widened to 64 bits so that the subtraction cannot overflow for extreme values of m or now.
  int64_t d = int64_t(m) - now;
  d %= 1440;
  // The remainder keeps the sign of the difference. From 23:00 (1380) to 04:00 (240) it is -1140,
  // and adding 1440 gives the 300 minutes wanted.
  if (d < 0) d += 1440;
  return uint32_t(d);
}

void sleep_until_minute(int32_t minute_of_day, const wall_clock& clock) {
  calendar_time t = clock.now();
  uint32_t d = minutes_until(int32_t(t.hour) * 60 + t.minute, minute_of_day);
  // The longest wait is 1439 minutes, 86340000 ms, which fits in 32 bits. As seconds are not
  // subtracted, a sleep begun at 03:59:30 for 04:00 ends at about 04:00:30.
  if (d != 0) clock.sleep(d * 60000u);
}

void log_map_after_backup() { display_map(); }

void run_backup_round(uint32_t h, const wall_clock& clock, void (*log_map)()) {
  int32_t hour = int32_t(h);
  // The hour may pass 24 here: h = 23 gives minute 1620, which minutes_until reduces to 03:00.
  sleep_until_minute((hour + 4) * 60, clock);
  // Waiting for h+4 first means that a server started between h+4 and h+5 makes no backup that
  // day. With h = 10, a start at 14:30 sleeps until 14:00 the next day and backs up at 15:00.
  sleep_until_minute((hour + 5) * 60, clock);
  // The backup gets the clock's own sleep, so its pauses also follow an injected clock.
  make_daily_backup(clock.sleep);
  log_map();
  sleep_until_minute(hour * 60, clock);
}

// Relative file names from here on are next to the executable.
static void enter_executable_folder() { set_current_folder(folder_of(invocation_path())); }

// With tracing switched off this returns before the trace file is opened.
static void open_server_trace(const server_settings& settings) {
  if (!settings.trace) return;
  open_trace(server_trace_file, trace_size_limit, true, true, true);
  write_trace(std::string(83, '=') + "\n");
  write_trace("tavrin_server version %u.%u\n", server_version_major, server_version_minor);
  write_trace("info: listening on udp %u\n", uint32_t(settings.port));
}

// A start that cannot go on: the reason on standard error and in the trace
// (when it is open), then the process ends with a non-zero status.
[[noreturn]] static void stop_start(const std::string& reason) {
  write_error_line(reason);
  std::exit(EXIT_FAILURE);
}

// The text of a database code: the engine's own, or the system's for a
// negated system error.
static std::string database_reason(int32_t code) {
  const char* text = db_error_text(code);
  return text ? std::string(text) : system_error_text(code);
}

// The server writes its trace, database and reports next to itself.
static void require_writable_folder() {
  const char* probe = "tavrin_server.write-check.tmp";
  // A real file is created because that is the surest test of write access; mode 0600 keeps it to
  // the owner where such modes apply. A negative result is the error code that goes into the
  // message.
  int file = file_open(probe, file_access::read_write, file_disposition::create_always, 0600);
  if (file < 0)
    stop_start("the folder " + std::string(folder_of(invocation_path())) +
               " cannot be written: " + system_error_text(file));
  file_close(file);
  // Removes the probe again so that a successful check leaves no file behind.
  file_delete(probe);
}

// Taken before the database is touched, so that a second server on the same
// port leaves the first one's files alone.
static void bind_udp_port(uint16_t port) {
  int32_t rc = process_transport().bind_port(port);
  // The transport reports a busy port with a code of its own. It is turned into the negated system
  // error so that system_error_text can describe it.
  if (rc == socket_port_in_use) rc = -EADDRINUSE;
  if (rc < 0)
    stop_start("udp port " + std::to_string(port) + " cannot be used: " + system_error_text(rc));
}

static void open_database_or_fail() {
  int32_t rc = open_server_database(server_database_file);
  if (rc != 0)
    stop_start(std::string("the database ") + server_database_file + " cannot be opened: " +
               database_reason(rc) + " (" + std::to_string(rc) + ")");
}

// One line on standard output once the server serves.
static void announce_start(const server_settings& settings) {
  std::printf("tavrin_server %u.%u serves udp port %u, database %s, trace %s\n",
              server_version_major, server_version_minor, uint32_t(settings.port),
              server_database_file, settings.trace ? server_trace_file : "off");
  // Standard output is buffered when it goes to a pipe or file, and server_main does not return,
  // so without the flush the line could stay unseen.
  std::fflush(stdout);
}

// Counts the transactions, closes, defragments when due, opens again and
// migrates.
static void prepare_database() {
  open_database_or_fail();
  int64_t count = get_transaction_count();
  write_trace("info: number of transactions so far : %d\n", count);
  // The database is closed because db_defragment works on the file by name. If closing fails, the
  // start does not go on to that step.
  if (close_server_database() != 0) program_error("the server database could not be closed");
  if (defragment_due_at_start(count)) {
    int32_t rc = db_defragment(server_database_file);
    // The result is traced but not acted on; whether the file is usable is decided by the open
    // that follows.
    write_trace("defrag %s : %d\n", server_database_file, rc);
  }
  open_database_or_fail();
  // Migration works from the tables registered here, so this has to come before the migrate call.
  set_migration_tables(server_database, server_tables.data());
  migrate_server_database();
}

// Test builds can have each preparation step named in the trace before it
// runs ([test] trace_start_steps).
static void note_start_step(const char* step) {
  // Written before the step runs, so when a start hangs or crashes the last such line names the
  // step it was in.
  if (running_server_settings().trace_start_steps) write_trace("info: start step %s\n", step);
}

// The state that has a meaning only while the server runs is reset, then
// the world's map and indexes are built; nothing here runs twice.
static void prepare_services(uint16_t port) {
  // Called after the database is migrated and the transport initialised, and before the channel
  // threads start, so these steps run without those threads working on the same state.
  note_start_step("loaded-area tables");
  create_loaded_area_tables();
  note_start_step("area notifications cleared");
  clear_area_listeners();
  note_start_step("domain notifications cleared");
  clear_domain_listeners();
  note_start_step("mesh locks cleared");
  clear_locked_meshes();
  note_start_step("vehicles reset");
  reset_vehicles();
  note_start_step("picture levels resumed");
  resume_texture_levels();
  note_start_step("server id");
  load_server_id();
  note_start_step("map");
  display_map();
  note_start_step("territory map");
  build_territory_map();
  note_start_step("domain search index");
  build_domain_directory();
  note_start_step("scheduler queue");
  release_all_clothes_waits();
  note_start_step("script tables");
  prepare_script_tables();
  note_start_step("running scripts");
  start_script_machine();
  note_start_step("attachment items");
  remove_worn_object_items();
  note_start_step("script queues");
  clear_script_queues();
  note_start_step("own host names");
  load_own_host_names(port);
}

static std::u16string ascii16(const std::string& text) {
  // Widens byte by byte without decoding, so the text must be plain ASCII; a UTF-8 sequence would
  // become several wrong characters.
  return std::u16string(text.begin(), text.end());
}

void server_main() {
  install_crash_handler({true, true});
  assemble_server();
  enter_executable_folder();
  // The settings file has a relative name, so the folder change above must come first. The trace
  // is not open yet, so the count of malformed keys is kept and reported once it is.
  int malformed_keys = install_cipher_settings(server_settings_file);
  install_script_game_settings(server_settings_file);
  bool upgraded = run_self_update_step(update_role::server);
  // Publishes the settings for the whole process; `settings` below refers to this shared copy, and
  // note_start_step reads it too.
  set_running_server(read_server_settings(), upgraded);
  const server_settings& settings = running_server_settings();
  // Comes before the trace is opened, because the trace file is written to the same folder.
  require_writable_folder();
  open_server_trace(settings);
  trace_malformed_cipher_settings(malformed_keys);
  // Placed after open_server_trace because a bad entry in the list is reported through the trace.
  install_script_tcp_settings(server_settings_file);
  apply_test_settings(server_settings_file);
  if (settings.store_crash_reports) create_crash_report_folder();
  bind_udp_port(settings.port);
  // A non-zero result ends the start before prepare_database opens, defragments or migrates the
  // file.
  if (check_server_database_after_damage(server_database_file) != 0) std::exit(EXIT_FAILURE);
  prepare_database();
  set_job_trace_is_client(false);
  int32_t rc = process_transport().init(settings.port, false);
  if (rc != 0) {
    write_trace("error: init_net() returned %d\n", rc);
    std::exit(-1);
  }
  prepare_services(settings.port);
  write_trace("info: starting channel threads ..\n");
  // From here on the channel threads run beside this one, so the tables and indexes they use must
  // already be built.
  start_channel_threads();
  load_emoticon_sheet();
  build_emoticon_order();
  start_cabin_thread();
  start_web_server(web_port_for(settings.port, settings.web_port));
  announce_start(settings);
  // A restart caused by a self-update is not counted as a server start; it gets its own journal
  // line instead.
  if (!upgraded) count_server_start();
  if (upgraded) core_hooks().append_journal(u"=== SERVER UPGRADE ===");
  std::string starting =
      "=== SERVER VERSION " + std::to_string(server_version_major) + " STARTING ===";
  core_hooks().append_journal(ascii16(starting));
  uint32_t h = server_backup_hour(settings.port);
  // Never returns: the first thread stays here, and the other threads do the serving.
  for (;;) run_backup_round(h, system_wall_clock());
}

}  // namespace tavrin
