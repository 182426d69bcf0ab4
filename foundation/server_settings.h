// foundation/server_settings.h: what the server reads from
// "tavrin_server.ini" at start.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr const char* server_settings_file = "tavrin_server.ini";
constexpr const char* server_trace_file = "tavrin_server.tra";
constexpr uint16_t default_server_port = 13000;
constexpr uint32_t server_version_major = 305;
constexpr uint32_t server_version_minor = 119;

// A port text as a whole unsigned decimal number in 13000..15999, otherwise
// 13000 (leading blanks are allowed, as a %u scan allows them).
uint16_t parse_server_port(str_desc text);
// A web port text as a whole decimal number 0..65535 (blanks around it
// allowed), otherwise -1.
int32_t parse_web_port(str_desc text);

struct server_settings {
  uint16_t port = default_server_port;
  // [listen] web_port (0..65535; 0: no web server); -1 when absent or not
  // a whole number in range: the port then follows the server port.
  int32_t web_port = -1;
  bool trace = false;
  bool store_crash_reports = false;  // only a lower-case 'y' turns it on
  bool upgrade_only = false;         // only a lower-case 'y' turns it on
  // Test builds only ([test] interval_divisor, a whole number 1..100000):
  // the intervals and close delays of the server-to-server links are
  // divided by it, so that servers started by tests cycle in seconds.
  // Always 1 in release builds.
  uint32_t link_interval_divisor = 1;
  // Test builds only ([test] trace_start_steps = yes): one trace line per
  // preparation step of the start, so that a test sees their order.
  bool trace_start_steps = false;
  // Test builds only ([test] trace_script_events = yes): one trace line per
  // event queued for a script, so that a test sees events arrive while the
  // database is held by the server.
  bool trace_script_events = false;
  // [test] channel0_tick_report = N (seconds, 1..3600; 0 or absent: off):
  // the channel-0 thread times each move-relay tick and writes the p99 of
  // the last N seconds' ticks to the trace every N seconds. Read in every
  // build, so that benchmarks of optimised builds can use it.
  uint32_t channel0_tick_report_seconds = 0;
  // [test] channel6_pass_report = N (seconds, 1..3600; 0 or absent: off):
  // each channel-6 event pass and each event run in it is timed, and every
  // N seconds the trace gets the passes' p50, p99 and max and the longest
  // run. Read in every build, like channel0_tick_report.
  uint32_t channel6_pass_report_seconds = 0;
};

server_settings read_server_settings();

}  // namespace tavrin
