/*
 * Builds the server's statistics page in one page_buffer: land areas, daily availability, script
 * figures and the managers' names, each written by its own function in the reader's language. Land
 * and script figures are snapshots taken once per page, while availability walks the month rows of
 * the parameter table inside a transaction and managers come from the settings file. The
 * availability and manager sections leave nothing behind when they don't apply, because they
 * return before writing. The script figures come through a function pointer that is bound at run
 * time.
 */
#include "web/statistics_page.h"

#include <atomic>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "server/core/activity_hours.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_parameter.h"
#include "server/world/area_map_log.h"
#include "web/handler_state.h"
#include "web/page_pieces.h"
#include "web/web_clock.h"

namespace tavrin {

namespace {

// Month rows are numbered consecutively from this kind, which is January of first_month_year;
// adding 12 moves one year on.
constexpr uint32_t first_month_kind = 1000000000;
constexpr uint32_t first_month_year = 1901;
constexpr uint32_t last_shown_year = 9999;
constexpr uint32_t month_cells = 31;
constexpr uint32_t day_entry_size = 4;
constexpr float area_square_km = 0.0042949673f;
constexpr uint32_t grid_areas = 65536;
// FILETIME counts 100 ns ticks from 1601; this is the tick count at the start of 1970.
constexpr uint64_t filetime_unix_epoch = 116444736000000000ull;
constexpr uint64_t filetime_per_second = 10000000ull;
constexpr uint32_t setting_capacity = 64;
constexpr uint32_t first_extra_manager = 2;
constexpr uint32_t last_extra_manager = 9;

constexpr uint32_t white = 0xffffff;

std::atomic<script_figures_source> figures_source{nullptr};

const text_triple back_label{"<<<", "<<<", "<<<"};
const text_triple land_title{"Statistiques Terrain", "Land Statistics", "Land-Statistiken"};
const text_triple buildable{"Terrains constructibles", "Buildable land", "Bebaubares Land"};
const text_triple occupied_word{"occup\xE9s", "occupied", "besetzt"};
const text_triple free_word{"libres", "free", "frei"};
// The literal is split because a \x escape takes in every hex digit that follows: written in one
// piece, the "a" of "ans" would become part of the escape. "occup\xE9s" needs no split, as "s" is
// no hex digit.
const text_triple oceans{"Oc\xE9" "ans navigables", "Navigable Oceans", "Befahrbare Ozeane"};
const text_triple availability_title{"Statistiques sur la disponibilit\xE9 du serveur",
                                     "Server availability statistics",
                                     "Server-Verf\xFC" "gbarkeitsstatistik"};
const text_triple scripts_title{"Statistiques Scripts", "Scripts Statistics",
                                "Skript-Statistiken"};
const text_triple scripts_loaded{"Nombre de scripts diff\xE9rents charg\xE9s",
                                 "Number of different scripts loaded",
                                 "Anzahl verschiedener geladener Skripte"};
const text_triple scripts_running{"Nombre de scripts en ex\xE9" "cution",
                                  "Number of running scripts", "Anzahl der laufenden Skripte"};
const text_triple shared_memory{"M\xE9moire Code+Data (partag\xE9" "e entre scripts)",
                                "Code+Data Memory (Shared between scripts)",
                                "Code+Data Speicher (Zwischen Skripten geteilt)"};
const text_triple bss_memory{"M\xE9moire Bss (non-partag\xE9" "e)", "Bss Memory (non-shared)",
                             "Bss Speicher (nicht-geteilt)"};
const text_triple managed_by{"Ce serveur est g\xE9r\xE9 par ", "This server is managed by ",
                             "Dieser Server wird verwaltet von "};

// Leaves its row and cell open; row_join and the sections do the same, relying on HTML's optional
// end tags for rows and cells. Each section has to close the table and its div itself.
constexpr char table_open[] =
    "<table width=50% align=center border=1 style='border-collapse: collapse;'><tr><td "
    "align=left>&nbsp;";
constexpr char row_join[] = "<tr><td align=left>&nbsp;";
constexpr char legend[] =
    "<font color=#000000>&#x2588;</font>0h&nbsp;&nbsp;<font color=#FF0000>&#x2588;</font>12h"
    "&nbsp;&nbsp;<font color=#FFC000>&#x2588;</font>23h&nbsp;&nbsp;<font "
    "color=#00FF00>&#x2588;</font>24h&nbsp;&nbsp;<br><br><br>";

// `month` must be 1 to 12, since it indexes the table directly. Century years are leap only when
// divisible by 400: 2000 has 29 days in February, 2100 has 28.
uint32_t days_in_month(uint32_t year, uint32_t month) {
  static const uint32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The tests run from the highest threshold down, so 12 to 22 hours are red and anything below 12,
// negative values included, is black.
uint32_t hours_colour(int8_t hours) {
  if (hours >= 24) return 0x00ff00;
  if (hours == 23) return 0xffc000;
  if (hours >= 12) return 0xff0000;
  return 0x000000;
}

// The state carried from month to month.
struct availability_scan {
  uint32_t year, month, day;  // today (UTC)
  // Zero equals no real year, so the first month line also writes its year heading.
  uint32_t previous_year = 0;
  bool history_started = false;  // a day with a non-zero value was seen
};

// One month line; `row` is null for a month without a row.
void append_month_line(page_buffer& page, availability_scan& scan, uint32_t kind,
                       const uint8_t* row) {
  // The kind is split into year and month: 1000001487 is 1487 months on, 1487 / 12 = 123 gives
  // 2024 and the remainder 11 gives December. A kind below first_month_kind would wrap around; the
  // caller starts its search there.
  uint32_t year = (kind - first_month_kind) / 12 + first_month_year;
  uint32_t month = (kind - first_month_kind) % 12 + 1;
  if (year != scan.previous_year) page.append_format("<br>%u<br>", year);
  scan.previous_year = year;
  page.append_format("%02u ", month);
  // The current month counts only the days before today, as today is not over; on the 1st that is
  // 0 and the whole line stays white.
  uint32_t day_count = (year == scan.year && month == scan.month) ? scan.day - 1
                                                                   : days_in_month(year, month);
  // -1 matches no colour, so the first cell opens a font tag; the 64-bit type holds it beside
  // every 32-bit colour.
  int64_t open_colour = -1;
  // Every line gets 31 cells, with white ones after the month's last counted day, so all months
  // have the same width.
  for (uint32_t d = 1; d <= month_cells; ++d) {
    int8_t hours = 0;
    if (row) hours = int8_t(row[keep_alive_day_words + day_entry_size * (d - 1)]);
    uint32_t colour = white;
    if (d <= day_count) {
      // The first non-zero day only sets the flag and stays white itself. From the next day on
      // zeros show as black, which tells a day without uptime from the time before records began.
      if (scan.history_started)
        colour = hours_colour(hours);
      else if (hours != 0)
        scan.history_started = true;
    }
    // A tag is written only where the colour changes, so a month of one colour needs a single font
    // element, not 31.
    if (int64_t(colour) != open_colour) {
      if (open_colour >= 0) page.append("</font>");
      page.append_format("<font color=#%06x>", colour);
      open_colour = colour;
    }
    page.append("&#x2588; ");
  }
  if (open_colour >= 0) page.append("</font>");
  page.append("<br>");
}

void append_land(page_buffer& page, uint32_t language) {
  map_log_counters counters = last_map_log_counters();
  float occupied = float(counters.rented), free_areas = float(counters.free);
  float total = occupied + free_areas;
  float occupied_share = total > 0 ? occupied * 100 / total : 0.0f;
  float free_share = total > 0 ? free_areas * 100 / total : 0.0f;
  page.append("<div class=portal-a>");
  append_escaped_text(page, land_title.pick(language));
  page.append("</div><br><div class=portal-a>");
  page.append(table_open);
  append_escaped_text(page, buildable.pick(language));
  page.append("<br>&nbsp;&nbsp;&nbsp;&nbsp; - ");
  append_escaped_text(page, occupied_word.pick(language));
  page.append("<br>&nbsp;&nbsp;&nbsp;&nbsp; - ");
  append_escaped_text(page, free_word.pick(language));
  // The three lines of this cell must keep the order of the labels in the left cell: total,
  // occupied, free.
  page.append_format(
      "<td align=left>&nbsp;%6.1f km<sup>2</sup><br>&nbsp;&nbsp;&nbsp;&nbsp;%8.1f km<sup>2</sup> "
      "(%4.1f%%)<br>&nbsp;&nbsp;&nbsp;&nbsp;%8.1f km<sup>2</sup> (%4.1f%%)",
      double(total * area_square_km), double(occupied * area_square_km), double(occupied_share),
      double(free_areas * area_square_km), double(free_share));
  page.append(row_join);
  append_escaped_text(page, oceans.pick(language));
  page.append_format("<td align=left>&nbsp;%6.1f km<sup>2</sup>",
                     double((float(grid_areas) - total) * area_square_km));
  page.append("</table></div><br><br>");
}

void append_availability(page_buffer& page, uint32_t language) {
  if (!is_domain_list_port(own_server_port())) return;
  page.append("<div class=portal-a>");
  append_escaped_text(page, availability_title.pick(language));
  page.append("<br>");
  uint64_t seconds = (web_filetime() - filetime_unix_epoch) / filetime_per_second;
  utc_fields now = utc_from_unix_seconds(int64_t(seconds));
  {
    // The block ends the transaction's life right after the row scan, before the legend is
    // written.
    web_transaction transaction;
    append_availability_months(page, uint32_t(now.year), uint32_t(now.month),
                               uint32_t(now.day));
  }
  page.append("<br><br>");
  page.append(legend);
  page.append("</div>");
}

void append_scripts(page_buffer& page, uint32_t language) {
  script_figures figures = script_machine_figures();
  page.append("<div class=portal-a>");
  append_escaped_text(page, scripts_title.pick(language));
  page.append("</div><br><div class=portal-a>");
  page.append(table_open);
  append_escaped_text(page, scripts_loaded.pick(language));
  page.append_format("<td>%u", figures.scripts_loaded);
  page.append(row_join);
  append_escaped_text(page, scripts_running.pick(language));
  page.append_format("<td>%u", figures.running_scripts);
  page.append(row_join);
  append_escaped_text(page, shared_memory.pick(language));
  page.append_format("<td>%u Kbytes", figures.shared_bytes / 1024);
  page.append(row_join);
  append_escaped_text(page, bss_memory.pick(language));
  page.append_format("<td>%u Kbytes", figures.bss_bytes / 1024);
  page.append("</table></div><br><br>");
}

// `value` is overwritten even when the read fails, so callers must go by the returned result.
bool read_manager(const std::string& key, std::string& value) {
  ini_text text = read_ini_text(server_settings_file, "settings", key, "", setting_capacity);
  value = text.value;
  return text.result == ini_ok;
}

void append_managers(page_buffer& page, uint32_t language) {
  flush_ini_cache();
  std::string value;
  if (!read_manager("admin", value)) return;
  page.append("<div class=portal-a>");
  append_escaped_text(page, managed_by.pick(language));
  append_escaped_text(page, value);
  // Numbering must be without gaps: if "admin_4" cannot be read, "admin_5" is not looked at.
  // Without "admin" the whole section is left out.
  for (uint32_t n = first_extra_manager; n <= last_extra_manager; ++n) {
    if (!read_manager("admin_" + std::to_string(n), value)) break;
    page.append(", ");
    append_escaped_text(page, value);
  }
  page.append("</div><br>");
}

}  // namespace

void bind_script_machine_figures(script_figures_source source) { figures_source.store(source); }

// The pointer is loaded once, so the one tested is the one called even if another thread rebinds
// meanwhile. With no source bound the result is a default script_figures.
script_figures script_machine_figures() {
  script_figures_source source = figures_source.load();
  return source ? source() : script_figures{};
}

// `row` is both search key and result: each round looks for a kind greater than the one just
// found, so the months come in rising order. The caller must hold a transaction around the call,
// as append_availability does.
void append_availability_months(page_buffer& page, uint32_t year, uint32_t month,
                                uint32_t day) {
  availability_scan scan{year, month, day};
  uint32_t last_kind = activity_month_kind(last_shown_year, 12);
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, first_month_kind);
  uint32_t previous_kind = 0;
  for (uint16_t mode = search_greater;
       find_row(server_tables[table_parameter], row, sizeof row, mode, "PRIMARY");
       mode = search_greater) {
    uint32_t kind = get_u32le(row + parameter_kind);
    // Rows beyond December of last_shown_year are not treated as months, so the scan ends at the
    // first of them.
    if (kind > last_kind) break;
    // Months skipped between two rows still get a line, with a null row read as zero hours: after
    // kind 1000001480, a row 1000001483 first brings lines for 1481 and 1482. Nothing is filled in
    // before the first row, while previous_kind is 0, or after the last.
    if (previous_kind)
      for (uint32_t missing = previous_kind + 1; missing < kind; ++missing)
        append_month_line(page, scan, missing, nullptr);
    append_month_line(page, scan, kind, row);
    previous_kind = kind;
  }
}

void write_statistics_page(uint32_t handler, tcp_handler& connection) {
  uint32_t language = handler_state(handler).language;
  page_buffer page(statistics_page_capacity);
  write_page_head(page);
  write_top_bar(page, handler, 0, back_label, "/", back_label, "/");
  append_land(page, language);
  append_availability(page, language);
  append_scripts(page, language);
  append_managers(page, language);
  end_page(connection, handler, page, false);
}

}  // namespace tavrin
