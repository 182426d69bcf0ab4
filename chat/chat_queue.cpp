/*
 * Carries chat records from the client's intake to the conversation's lines in two stages. The
 * frame step moves them into a locked queue and notifies the window, which later takes them out
 * one by one, tests whether each line is heard and stores it. The lock is held for single queue
 * operations, not while a line is judged or stored.
 */
#include "chat/chat_queue.h"

#include <array>
#include <deque>
#include <mutex>

#include "chat/chat_facts.h"
#include "chat/people_list.h"
#include "client/core/dialog_notes.h"
#include "foundation/bytes.h"
#include "geometry/world_position.h"

namespace tavrin {

namespace {

std::mutex window_queue_lock;
std::deque<chat_event_record> window_queue;

std::array<uint32_t, 3> record_position(const chat_event_record& record) {
  const uint8_t* bytes = record.position.data();
  return {get_u32le(bytes), get_u32le(bytes + 4), get_u32le(bytes + 8)};
}

// An object's line with id -1 has no place to measure from, and the own spoken line needs none.
bool heard_everywhere(const chat_event_record& record, uint16_t own) {
  return (record.line_kind == 1 && record.object_id == -1) || (record.line_kind == 0 && record.session == own);
}

bool within_hearing(const chat_event_record& record, uint16_t own) {
  int32_t range = hearing_range(record.volume);
  if (range < 0) return false;
  std::array<uint32_t, 3> speaker{};
  if (record.line_kind == 1) {
    speaker = record_position(record);
  } else if (position_of_session(record.session, own, speaker) != 0) {
    return false;
  }
  std::array<uint32_t, 3> listener = own_people_position();
  // The range is in metres and the distance in centimetres: volume 1 reaches 20 * 100 = 2000, that
  // distance included.
  return world_position_distance(speaker.data(), listener.data()) <= range * 100;
}

}  // namespace

int32_t hearing_range(int32_t volume) {
  static constexpr std::array<int32_t, 4> ranges{10, 20, 50, 256};
  return volume >= 0 && volume <= 3 ? ranges[size_t(volume)] : -1;
}

void flush_chat_intake() {
  // The flag is cleared before the loop, so one raised while records are being moved brings
  // another pass at the next call.
  if (!chat_events_pending.exchange(false)) return;
  bool moved = false;
  chat_event_record record;
  while (take_chat_event(record) == 0) {
    push_window_chat_record(std::move(record));
    moved = true;
  }
  // One notification covers the whole batch, since the window empties the queue when it handles
  // it.
  if (moved) note_dialog(conversation_window_id, 100);
}

void push_window_chat_record(chat_event_record record) {
  std::lock_guard lock(window_queue_lock);
  window_queue.push_back(std::move(record));
}

int32_t take_window_chat_event(chat_event_record& record) {
  std::lock_guard lock(window_queue_lock);
  if (window_queue.empty()) {
    record = {};
    return -1;
  }
  record = std::move(window_queue.front());
  window_queue.pop_front();
  return 0;
}

void drain_chat_queue() {
  std::lock_guard lock(window_queue_lock);
  window_queue.clear();
}

bool accept_chat_record(const chat_event_record& record) {
  const chat_facts& facts = current_chat_facts();
  uint16_t own = facts.own_session();
  // Comes before the range and the deaf bit, so neither can drop these lines.
  if (heard_everywhere(record, own)) return true;
  if (!within_hearing(record, own)) return false;
  // Reached only within range: with the bit set, the own line of kind 2 remains and everything
  // else is dropped.
  if ((facts.rights_and_powers() & deaf_bit) != 0) return record.line_kind == 2 && record.session == own;
  return true;
}

bool take_window_chat_records(chat_store& store, const chat_clock& now) {
  bool changed = false;
  chat_event_record record;
  while (take_window_chat_event(record) == 0) {
    if (record.kind == 1) {
      // The |= still makes the call when changed is already true, so every information record
      // refreshes its lines.
      changed |= refresh_chat_lines(store, record.info_session);
    } else if (record.kind == 0 && accept_chat_record(record)) {
      store_chat_line(store, std::move(record), now);
      changed = true;
    }
  }
  return changed;
}

}  // namespace tavrin
