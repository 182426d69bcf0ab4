#include "foundation/entry.h"
#include "platform/clock.h"

namespace tavrin {

void server_main() {
  for (;;) sleep_ms(60000);
}

}  // namespace tavrin
