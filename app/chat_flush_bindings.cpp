/*
 * Hands the frame-end step its callbacks for passing chat records on one at a time. The record in
 * hand stays in one shared variable, so each line must be delivered or dropped before the next is
 * taken.
 */
#include "app/chat_flush_bindings.h"

#include <utility>

#include "chat/chat_queue.h"
#include "chat/conversation_timer.h"
#include "client/core/dialog_notes.h"
#include "scene/object_map.h"

namespace tavrin {

namespace {

constexpr int32_t object_line = 1;

chat_event_record taken;  // the record between its take and its delivery or drop

// Reading and clearing are one atomic step, so a flag raised just afterwards survives for the next
// check.
bool take_pending_flag() { return chat_events_pending.exchange(false); }

bool next_pending_line(pending_chat_line& line) {
  if (take_chat_event(taken) != 0) return false;
  line = pending_line_of(taken);
  // The item points at the shared record, so it is good only until the next take, delivery or
  // drop.
  line.item = &taken;
  return true;
}

void deliver_line(const pending_chat_line&) { push_window_chat_record(std::move(taken)); }

void drop_line(const pending_chat_line&) { taken = {}; }

// 0 means the object was found; the area and number are not passed on.
int32_t find_object_location(int32_t object_id) {
  uint16_t area = 0, number = 0;
  return find_object_in_view(uint32_t(object_id), area, number);
}

}  // namespace

pending_chat_line pending_line_of(const chat_event_record& record) {
  pending_chat_line line;
  line.kind = uint32_t(record.kind);
  line.conversation = uint32_t(record.window);
  line.said_by_object = record.line_kind == object_line ? 1 : 0;
  line.object_id = record.object_id;
  return line;
}

void bind_chat_flush(frame_end_hooks& hooks) {
  hooks.chat_edition = false;
  hooks.take_pending_flag = take_pending_flag;
  hooks.next_pending_line = next_pending_line;
  hooks.deliver_line = deliver_line;
  hooks.drop_line = drop_line;
  hooks.find_object_location = find_object_location;
  hooks.timed_notify = render_timed_notify;
  hooks.notify_dialog = note_dialog;
}

}  // namespace tavrin
