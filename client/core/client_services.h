// client/core/client_services.h: the client core's steps of the start that
// have no home of their own yet.
//
//   start_client_network  the transport without a fixed port, then the
//                         eight channel threads (client_channels.h); the
//                         transport stops when the process ends
//
// Stand-in until its owner is built (it does nothing and reports nothing):
// apply_bandwidth_limit.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t start_client_network();

void apply_bandwidth_limit();

}  // namespace tavrin
