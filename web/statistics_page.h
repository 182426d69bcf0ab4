// web/statistics_page.h: "/statistics.html": the land of the world (from
// the last map log), the server's availability day by day (the monthly
// PARAMETER rows of the keep-alive hours), the script machine's figures and
// the names of the server's managers (settings "admin", "admin_2" ..).
//
// The availability is read inside one transaction of its own; the land and
// script figures are read once each without a lock. Connection threads.
#pragma once
#include <cstdint>
#include <string>

#include "tcpip/tcp_connection.h"
#include "web/page_buffer.h"

namespace tavrin {

// What the statistics page shows of the script machine.
struct script_figures {
  uint32_t scripts_loaded = 0;
  uint32_t running_scripts = 0;
  uint32_t shared_bytes = 0;  // code and data shared between instances
  uint32_t bss_bytes = 0;     // the running instances' own globals
};
using script_figures_source = script_figures (*)();
// The assembly binds the script machine's figures here; unbound: zeros.
void bind_script_machine_figures(script_figures_source source);
script_figures script_machine_figures();

// The lines of the availability section, one per month from the first
// stored month, for the UTC date `today` ("%04d%02d%02d" year, month, day).
// Inside the caller's transaction.
void append_availability_months(page_buffer& page, uint32_t year, uint32_t month,
                                uint32_t day);

void write_statistics_page(uint32_t handler, tcp_handler& connection);

}  // namespace tavrin
