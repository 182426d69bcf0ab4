/*
 * Keeps two queues that each join an ordered container to a hash map holding iterators into it.
 * The schedule stores the vehicle state in the map and just due, sequence and pair in the set; the
 * resend queue stores the whole entry in its list. Methods change both containers together, since
 * a leftover iterator would dangle.
 */
#include "server/world/vehicle_send_queues.h"

#include "server/world/move_ack_queue.h"

namespace tavrin {

namespace {

// The driver is widened before the shift, which would overflow an int: driver 2 and receiver 5
// give 0x200000005.
uint64_t pair_key(uint16_t driver, uint32_t receiver) {
  return uint64_t(driver) << 32 | receiver;
}

}  // namespace

// ---- the send schedule -----------------------------------------------------

bool vehicle_send_schedule::due_of(uint16_t driver, uint32_t receiver, uint32_t& due) const {
  auto found = entries_.find(pair_key(driver, receiver));
  if (found == entries_.end()) return false;
  due = found->second.at->due;
  return true;
}

void vehicle_send_schedule::put(const vehicle_send& send, uint32_t due) {
  const uint64_t pair = pair_key(send.driver, send.receiver);
  auto [found, inserted] = entries_.try_emplace(pair);
  found->second.send = send;
  if (!inserted) {
    if (found->second.at->due == due) return;  // it keeps its place among equal dues
    // Set elements can't be edited in place, so a new due means erasing and inserting again with a
    // fresh sequence number.
    order_.erase(found->second.at);
  }
  found->second.at = order_.insert({due, next_sequence_++, pair}).first;
}

bool vehicle_send_schedule::take_due(uint32_t now, vehicle_send& out) {
  // With now 0xFFFFFFFE and due 5 the signed difference is 7, so the entry still waits across the
  // wrap.
  if (order_.empty() || int32_t(order_.begin()->due - now) > 0) return false;
  auto found = entries_.find(order_.begin()->pair);
  out = found->second.send;
  entries_.erase(found);
  order_.erase(order_.begin());
  return true;
}

void vehicle_send_schedule::drop_receiver(uint32_t receiver) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.send.receiver == receiver) {
      order_.erase(it->second.at);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void vehicle_send_schedule::clear() {
  order_.clear();
  entries_.clear();
}

// ---- the resend queue ------------------------------------------------------

void vehicle_resend_queue::add(const vehicle_resend& entry) {
  // Without this the older list node would outlive its map entry and be taken for a resend too.
  drop(entry.send.driver, entry.send.receiver);
  order_.push_back(entry);
  entries_[pair_key(entry.send.driver, entry.send.receiver)] = std::prev(order_.end());
}

void vehicle_resend_queue::drop(uint16_t driver, uint32_t receiver) {
  auto found = entries_.find(pair_key(driver, receiver));
  if (found == entries_.end()) return;
  order_.erase(found->second);
  entries_.erase(found);
}

void vehicle_resend_queue::acknowledge(uint16_t driver, uint32_t receiver, uint32_t checksum) {
  auto found = entries_.find(pair_key(driver, receiver));
  // An acknowledgement with a different checksum, as for an earlier state, leaves the entry
  // waiting.
  if (found == entries_.end() || found->second->checksum != checksum) return;
  order_.erase(found->second);
  entries_.erase(found);
}

bool vehicle_resend_queue::take_come(uint32_t now, vehicle_resend& out) {
  // Just the front is tested, so entries have to be added in the order of their resend ticks.
  if (order_.empty() || !tick_has_come(now, order_.front().resend)) return false;
  out = order_.front();
  entries_.erase(pair_key(out.send.driver, out.send.receiver));
  order_.pop_front();
  return true;
}

void vehicle_resend_queue::drop_receiver(uint32_t receiver) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (it->send.receiver == receiver) {
      entries_.erase(pair_key(it->send.driver, it->send.receiver));
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

void vehicle_resend_queue::clear() {
  order_.clear();
  entries_.clear();
}

}  // namespace tavrin
