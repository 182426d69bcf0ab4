/*
 * Builds the server's settings from its ini file, one text at a time. The number parsers accept
 * only digits, apart from the blanks the port parsers skip, and turn unusable text into a fallback
 * value instead of an error, so reading the settings always yields a complete structure.
 */
#include "foundation/server_settings.h"

#include "foundation/settings.h"

namespace tavrin {

uint16_t parse_server_port(str_desc text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // Blanks are skipped only in front; one after the digits gives the default port.
  if (i == text.size()) return default_server_port;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return default_server_port;
    value = value * 10 + uint32_t(text[i] - '0');
    // Testing after each digit keeps value at most 159999, so long input cannot wrap round into
    // the valid range.
    if (value > 15999) return default_server_port;
  }
  return value < 13000 ? default_server_port : uint16_t(value);
}

int32_t parse_web_port(str_desc text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Five digits reach at most 99999, which fits, so the range test can wait until the end. Leading
  // zeros count towards the length: "000080" gives -1.
  if (text.empty() || text.size() > 5) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + int32_t(c - '0');
  }
  return value > 65535 ? -1 : value;
}

// Only the first character is looked at, so "yes" and "y" both count while "Yes" does not.
static bool lower_case_yes(const ini_text& text) { return !text.value.empty() && text.value[0] == 'y'; }

// A whole number of seconds 1..3600, otherwise 0 (off).
static uint32_t parse_report_seconds(const std::string& text) {
  // Empty text never enters the loop and so also means off.
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint32_t(c - '0');
    if (value > 3600) return 0;
  }
  return value;
}

#ifdef TAVRIN_TEST_HOOKS
static uint32_t parse_interval_divisor(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + uint32_t(c - '0');
    if (value > 100000) return 1;
  }
  // Zero and empty text become 1, so the result can always be divided by.
  return value == 0 ? 1 : value;
}
#endif

server_settings read_server_settings() {
  server_settings s;
  // The fallback "A" is not a digit, so it parses to the default port.
  s.port = parse_server_port(read_ini_text(server_settings_file, "listen", "port", "A", 64).value);
  s.web_port = parse_web_port(read_ini_text(server_settings_file, "listen", "web_port", "", 32).value);
  s.trace = ini_says_yes(read_ini_text(server_settings_file, "settings", "trace", "", 32).value);
  s.store_crash_reports =
      lower_case_yes(read_ini_text(server_settings_file, "settings", "crash-reports", "no", 16));
  s.upgrade_only =
      lower_case_yes(read_ini_text(server_settings_file, "settings", "upgrade-only", "no", 16));
  s.channel0_tick_report_seconds = parse_report_seconds(
      read_ini_text(server_settings_file, "test", "channel0_tick_report", "0", 16).value);
  s.channel6_pass_report_seconds = parse_report_seconds(
      read_ini_text(server_settings_file, "test", "channel6_pass_report", "0", 16).value);
#ifdef TAVRIN_TEST_HOOKS
  s.link_interval_divisor =
      parse_interval_divisor(read_ini_text(server_settings_file, "test", "interval_divisor", "1", 16).value);
  s.trace_start_steps =
      ini_says_yes(read_ini_text(server_settings_file, "test", "trace_start_steps", "", 16).value);
  s.trace_script_events =
      ini_says_yes(read_ini_text(server_settings_file, "test", "trace_script_events", "", 16).value);
#endif
  return s;
}

}  // namespace tavrin
