// server/core/intertavrin_queue.h: messages waiting to be sent to the app
// service of this or another server.
//
// queue_intertavrin_message (declared in dispatch_pending_steps.h with the
// record) appends a copy; the channel-6 step that sends them takes the whole
// queue at once. Threads: any; the queue has its own lock.
#pragma once
#include <vector>

#include "server/core/dispatch_pending_steps.h"

namespace tavrin {

// Every queued message, oldest first; the queue is empty afterwards.
std::vector<app_message_record> take_intertavrin_messages();

}  // namespace tavrin
