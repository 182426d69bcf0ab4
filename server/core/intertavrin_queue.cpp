/*
 * A vector under one lock collects messages until a taker empties it.
 */
#include "server/core/intertavrin_queue.h"

#include <utility>

#include "platform/sync.h"

namespace tavrin {

static critical_section queue_lock;
static std::vector<app_message_record> queued;  // guarded by queue_lock

void queue_intertavrin_message(const app_message_record& record) {
  section_guard guard(queue_lock);
  queued.push_back(record);
}

std::vector<app_message_record> take_intertavrin_messages() {
  section_guard guard(queue_lock);
  std::vector<app_message_record> out;
  // Swapping with an empty vector hands over the whole queue without copying records under the
  // lock.
  out.swap(queued);
  return out;
}

}  // namespace tavrin
