/*
 * Holds three mutex-guarded lists that carry avatar changes, vehicle moves and area pins from the
 * pushing threads to the side that drains them. Each queue function fills a record and pushes a
 * copy; the take functions hand records back in push order. Moves, removals and collider changes
 * of avatars share one queue, so their order relative to each other survives.
 */
#include "client/core/scene_queues.h"

#include <cstring>
#include <mutex>

namespace tavrin {

namespace {

template <typename record>
class locked_fifo {
 public:
  void push(const record& r) {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back(r);
  }
  std::optional<record> take_one() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (records_.empty()) return std::nullopt;
    record first = records_.front();
    // Erasing at the front shifts the remaining records down, so the cost grows with the backlog.
    records_.erase(records_.begin());
    return first;
  }
  std::vector<record> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<record> taken;
    // The swap empties the queue without copying records, which keeps the lock short however long
    // the backlog is.
    taken.swap(records_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<record> records_;  // guarded by mutex_
};

locked_fifo<avatar_queue_record> avatar_queue;
locked_fifo<vehicle_record> vehicle_queue;
locked_fifo<area_pin_record> area_pin_queue;

}  // namespace

void queue_avatar_move(uint16_t session, const uint8_t move[36]) {
  avatar_queue_record r;
  r.kind = avatar_change::moved;
  r.session = session;
  std::memcpy(r.move.data(), move, r.move.size());
  avatar_queue.push(r);
}

void queue_avatar_gone(uint16_t session) {
  avatar_queue_record r;
  r.kind = avatar_change::gone;
  r.session = session;
  avatar_queue.push(r);
}

void queue_avatar_collider_off(uint16_t session) {
  avatar_queue_record r;
  r.kind = avatar_change::collider_off;
  r.session = session;
  avatar_queue.push(r);
}

std::vector<avatar_queue_record> take_avatar_queue() { return avatar_queue.take(); }

void queue_vehicle_record(uint32_t vehicle_id, const uint8_t* move270) {
  vehicle_record r;
  r.vehicle_id = vehicle_id;
  // Null leaves the 270 zero bytes of the fresh record, which is the mark of a vehicle that is
  // gone.
  if (move270) std::memcpy(r.move.data(), move270, r.move.size());
  vehicle_queue.push(r);
}

std::vector<vehicle_record> take_vehicle_records() { return vehicle_queue.take(); }

void queue_area_pin(bool pin, uint8_t area_x, uint8_t area_y) {
  area_pin_queue.push({pin, area_x, area_y});
}

std::vector<area_pin_record> take_area_pins() { return area_pin_queue.take(); }

std::optional<area_pin_record> take_one_area_pin() { return area_pin_queue.take_one(); }

}  // namespace tavrin
