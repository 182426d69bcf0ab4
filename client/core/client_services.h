// client/core/client_services.h: the client core's steps of the start that
// have no home of their own yet.
//
//   start_client_network  the transport without a fixed port; the client's
//                         channel threads come with the client's login;
//                         the transport stops when the process ends
//   run_main_window       the main window and its message loop; until the
//                         window exists it says so on standard output and
//                         returns at once
//
// Stand-ins until their owners are built (each does nothing and reports
// nothing): get_profile_state (0: no profile yet), read_admin_digests,
// prepare_default_servers, apply_bandwidth_limit.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr const char* main_window_missing_text = "The main window is not built yet in this version.";

int32_t start_client_network();
void run_main_window();

uint32_t get_profile_state();
void read_admin_digests();
void prepare_default_servers();
void apply_bandwidth_limit();

}  // namespace tavrin
