/*
 * Passes the network start on to the channel code and ignores the bandwidth limit.
 */
#include "client/core/client_services.h"

#include "client/core/client_channels.h"
#include "foundation/trace.h"
#include "transport/transport.h"

namespace tavrin {

int32_t start_client_network() { return start_client_network_and_threads(); }

void apply_bandwidth_limit() {}

}  // namespace tavrin
