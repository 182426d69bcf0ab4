/*
 * Holds back move acknowledgements until they are due, at most one per slot. New entries go in at
 * the tail and due ones leave at the head, while an index by slot lets a pending entry be dropped
 * without a search. The entries, the index and the count must change together.
 */
#include "server/world/move_ack_queue.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_moves.h"
#include "server/core/dispatch_io.h"

namespace tavrin {

move_ack_queue::move_ack_queue() { std::fill(std::begin(place_), std::end(place_), no_place); }

void move_ack_queue::drop(uint32_t slot) {
  if (slot >= capacity || place_[slot] == no_place) return;
  entries_[place_[slot]].slot = removed;
  place_[slot] = no_place;
  --count_;
}

// The entries not removed move to the front of the array, in order.
void move_ack_queue::compact() {
  // `to` never passes `from`, so only entries already handled are overwritten.
  uint32_t to = 0;
  for (uint32_t from = head_; from < tail_; ++from) {
    if (entries_[from].slot == removed) continue;
    entries_[to] = entries_[from];
    place_[entries_[to].slot] = to;
    ++to;
  }
  head_ = 0;
  tail_ = to;
}

void move_ack_queue::replace(uint32_t slot, uint32_t checksum, uint32_t due) {
  if (slot >= capacity) program_error("move acknowledgement for a slot out of range");
  drop(slot);
  if (count_ >= capacity) program_error("move acknowledgement queue full");
  // At most 1023 entries are live here, so compacting the 2048 places always makes room.
  if (tail_ == 2 * capacity) compact();
  entries_[tail_] = {slot, checksum, due};
  place_[slot] = tail_++;
  ++count_;
}

void move_ack_queue::send_due(uint32_t event_type, uint32_t now) {
  while (head_ < tail_) {
    const entry& e = entries_[head_];
    if (e.slot != removed) {
      // The first entry not yet due ends the walk, even if a later one is due. The comparison
      // survives tick wrap-around: now 5 and due 4294967290 differ by 11, so the tick has come.
      if (!tick_has_come(now, e.due)) break;
      using layout = event_my_avatar_move_ack;
      uint8_t event[layout::size];
      put_u32le(event, event_type);
      put_u32le(event + layout::checksum, e.checksum);
      server_io().put_job(channel_number{0}, connection_number(e.slot), event, layout::size);
      place_[e.slot] = no_place;
      --count_;
    }
    ++head_;
  }
  // An emptied queue starts again at the front, which puts off compaction.
  if (head_ == tail_) head_ = tail_ = 0;
}

const move_ack_queue::entry& move_ack_queue::at(uint32_t i) const {
  for (uint32_t k = head_; k < tail_; ++k) {
    if (entries_[k].slot == removed) continue;
    if (i-- == 0) return entries_[k];
  }
  program_error("move acknowledgement entry out of range");
}

move_ack_queue& avatar_move_acks() {
  static move_ack_queue queue;
  return queue;
}

move_ack_queue& vehicle_move_acks() {
  static move_ack_queue queue;
  return queue;
}

void drop_pending_acks(uint32_t slot) {
  avatar_move_acks().drop(slot);
  vehicle_move_acks().drop(slot);
}

}  // namespace tavrin
