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
// Stand-in until its owner is built (it does nothing and reports nothing):
// apply_bandwidth_limit.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr const char* main_window_missing_text = "The main window is not built yet in this version.";

int32_t start_client_network();
void run_main_window();

void apply_bandwidth_limit();

}  // namespace tavrin
