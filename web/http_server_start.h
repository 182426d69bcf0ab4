// web/http_server_start.h: the web server of the server process: its port,
// its configuration, its listener thread and the stop flag.
//
// start_web_server fills the configuration (document root "www/", default
// page "/default.html", the server's hooks), removes stale temporary files
// of earlier runs from the current folder and starts the listener thread
// (http_server_start), which runs while the process lives. A listener that
// cannot be created writes one trace and standard-output line with the port
// and the reason; the rest of the server goes on.
//
// The reply-header hook identifies the visitor (web/reply_headers.h); the
// GET hook is the page dispatch (web/get_page_dispatch.h). Until the action
// handlers exist, the POST hook answers an empty body.
//
// Called on the server's main thread at the end of the start-up.
#pragma once
#include <cstdint>

namespace tavrin {

// The web port: `web_port_setting` when present (>= 0; 0: no web server),
// else 80 for the server port 13000 and the server port itself otherwise.
uint16_t web_port_for(uint16_t server_port, int32_t web_port_setting);

// Removes "*.post.temp", "ihandler*.tmp" and "tf*.tmp" from the folder.
void remove_stale_web_files(const char* folder);

// The listener thread's body: serves the port until the stop flag is set.
void http_server_start(uint16_t port);
// Starts the listener thread unless the port is 0. A thread that cannot be
// created is a program error.
void start_web_server(uint16_t port);
// Raises the stop flag (tests): the listener closes and its handlers end.
void stop_web_server();

}  // namespace tavrin
