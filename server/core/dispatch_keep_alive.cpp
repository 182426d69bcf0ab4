#include "server/core/dispatch_keep_alive.h"

#include "foundation/bytes.h"
#include "foundation/safe_arithmetic.h"
#include "platform/clock.h"
#include "protocol/jobs_login.h"
#include "server/core/activity_hours.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"

namespace tavrin {

int32_t treat_request_statistics_keep_alive(uint8_t, uint32_t session, const uint8_t* job) {
  uint64_t now = system_filetime();
  int64_t sent = int64_t(get_u64le(job + request_statistics_keep_alive::sent));
  // The sent time is the peer's: any value, so the distance is taken
  // without signed overflow.
  if (distance_between(int64_t(now), sent) < uint64_t(keep_alive_tolerance)) {
    server_transaction transaction;
    record_activity_hour(now);
  }
  server_io().disconnect_session(connection_number{session}, true);
  return 0;
}

}  // namespace tavrin
