/*
 * Holds outgoing app messages in one vector behind one lock: any thread appends a copy, and a
 * single take empties the vector, so messages leave in the order they were queued.
 */
#include "server/services/intertavrin_queue.h"

#include <cstring>
#include <memory>
#include <utility>

#include "platform/sync.h"
#include "server/core/server_clock.h"

namespace tavrin {

static critical_section queue_lock;
static std::vector<app_message_record> queued;  // guarded by queue_lock

void queue_intertavrin_message(const app_message_record& record) {
  section_guard guard(queue_lock);
  queued.push_back(record);
}

void queue_app_departure(const uint8_t user[16], uint8_t reason) {
  auto message = std::make_unique<app_message_record>();
  std::memcpy(message->target_server_id, server_id.data(), server_id.size());
  message->kind = 8;
  std::memcpy(message->user, user, 16);
  message->length = 1;
  message->text[0] = char16_t(reason);
  queue_intertavrin_message(*message);
}

std::vector<app_message_record> take_intertavrin_messages() {
  section_guard guard(queue_lock);
  std::vector<app_message_record> out;
  // Swapping with an empty vector hands each message to exactly one caller and copies no record
  // under the lock.
  out.swap(queued);
  return out;
}

}  // namespace tavrin
