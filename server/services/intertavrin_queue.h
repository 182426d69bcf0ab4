// server/services/intertavrin_queue.h: messages waiting to be sent to the app
// service of this or another server.
//
// queue_intertavrin_message appends a copy; the channel-6 step that sends
// them takes the whole queue at once. Threads: any; the queue has its own
// lock.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// A message for another server's (or the own server's) app service.
struct app_message_record {
  uint8_t target_server_id[8]{};
  uint32_t kind = 0;
  uint8_t user[16]{};
  uint8_t app[32]{};
  uint16_t length = 0;
  char16_t text[1024]{};
};

void queue_intertavrin_message(const app_message_record& record);
// A leaving user that registered apps: a kind-8 message for the own
// server's app service whose one text unit is the reason of the departure.
void queue_app_departure(const uint8_t user[16], uint8_t reason);

// Every queued message, oldest first; the queue is empty afterwards.
std::vector<app_message_record> take_intertavrin_messages();

}  // namespace tavrin
