#include "server/world/move_ack_queue.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/dispatch_io.h"

namespace tavrin {

void move_ack_queue::remove_at(uint32_t i) {
  std::memmove(&entries_[i], &entries_[i + 1], (count_ - i - 1) * sizeof(entry));
  --count_;
}

void move_ack_queue::drop(uint32_t slot) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].slot == slot) {
      remove_at(i);
      return;
    }
  }
}

void move_ack_queue::replace(uint32_t slot, uint32_t checksum, uint32_t due) {
  drop(slot);
  if (count_ >= capacity) program_error("move acknowledgement queue full");
  entries_[count_++] = {slot, checksum, due};
}

void move_ack_queue::send_due(uint32_t event_type, uint32_t now) {
  uint32_t sent = 0;
  while (sent < count_ && tick_has_come(now, entries_[sent].due)) {
    uint8_t event[8];
    put_u32le(event, event_type);
    put_u32le(event + 4, entries_[sent].checksum);
    server_io().put_job(channel_number{0}, connection_number(entries_[sent].slot), event, 8);
    ++sent;
  }
  if (sent == 0) return;
  std::memmove(&entries_[0], &entries_[sent], (count_ - sent) * sizeof(entry));
  count_ -= sent;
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
