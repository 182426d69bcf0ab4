#include "client/core/client_services.h"

#include "foundation/trace.h"
#include "transport/transport.h"

namespace tavrin {

int32_t start_client_network() {
  int32_t rc = process_transport().init(0, true);
  if (rc != 0) write_trace("init_net() returned %d\n", rc);
  return rc;
}

void apply_bandwidth_limit() {}

}  // namespace tavrin
