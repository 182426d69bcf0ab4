// chat/chat_queue.h: the conversation window's queue of chat records and
// the rules by which a record becomes a stored line.
//
//   flush_chat_intake   the frame step: moves every record of the client's
//                       intake queue to the window queue and, when any
//                       moved, notifies the conversation window (1000)
//                       with 100
//   take_window_chat_records  the window's notification 100: each record
//                       is either a line (accepted and stored, or dropped)
//                       or the news that a session's information changed
//   accept_chat_record  a line is heard when it is the own line or an
//                       object's line without a place; else when its
//                       speaker stands within the hearing range of its
//                       volume (10, 20, 50, 256 m); bit 0x80 of the rights
//                       and powers then leaves only the own attachments
//   drain_chat_queue    drops every waiting record (the window's creation
//                       and close)
//
// A volume outside 0..3 comes from the network and drops the line.
//
// Threads: the queue has its own lock; records are handed over by copy.
// The frame step runs on the render thread, the rest on the window thread.
#pragma once
#include <cstdint>

#include "chat/chat_store.h"
#include "client/core/chat_intake.h"

namespace tavrin {

constexpr int32_t conversation_window_id = 1000;
constexpr uint32_t deaf_bit = 0x80;

// The hearing range in metres of a volume 0..3; -1 for any other volume.
int32_t hearing_range(int32_t volume);

void flush_chat_intake();
void push_window_chat_record(chat_event_record record);
// 0 and the oldest record, or -1 and a zeroed record when none waits.
int32_t take_window_chat_event(chat_event_record& record);
void drain_chat_queue();

bool accept_chat_record(const chat_event_record& record);
// true when a stored line changed (the window redraws).
bool take_window_chat_records(chat_store& store, const chat_clock& now);

}  // namespace tavrin
