// server/world/vehicle_send_queues.h: the two queues of the vehicle relay,
// each holding at most one entry per (driver session id, receiver slot):
//
//   the send schedule  vehicle states waiting for their due tick, in due
//                      order (ticks compared as signed differences, so the
//                      order holds across the wrap of the 32-bit tick);
//                      among equal dues, the entry put last goes last;
//   the resend queue   states sent and not yet acknowledged, in the order
//                      they were sent, each with its checksum and the tick
//                      at which it is sent again.
//
// Both find a pair's entry without walking the queue, so that a driver
// with a thousand receivers costs a thousand short steps per report.
//
// Not thread-safe: the relay guards them with the session lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <unordered_map>

#include "server/world/vehicle_storage.h"

namespace tavrin {

struct vehicle_send {
  uint16_t driver = 0;
  uint32_t receiver = 0;
  uint32_t vehicle_id = 0;
  vehicle_record record{};
};

class vehicle_send_schedule {
 public:
  // The due tick of the pair's waiting entry; false when it has none.
  bool due_of(uint16_t driver, uint32_t receiver, uint32_t& due) const;
  // The entry for its pair, replacing the waiting one, at its place by due
  // (a waiting entry whose due stays keeps its place).
  void put(const vehicle_send& send, uint32_t due);
  // Takes the first entry when its due is not later than now.
  bool take_due(uint32_t now, vehicle_send& out);
  void drop_receiver(uint32_t receiver);
  size_t size() const { return entries_.size(); }
  void clear();

 private:
  struct place {
    uint32_t due;
    uint64_t sequence;
    uint64_t pair;
  };
  struct by_due {
    bool operator()(const place& a, const place& b) const {
      const int32_t difference = int32_t(a.due - b.due);
      return difference != 0 ? difference < 0 : a.sequence < b.sequence;
    }
  };
  struct held {
    vehicle_send send;
    std::set<place, by_due>::iterator at;
  };

  std::set<place, by_due> order_;
  std::unordered_map<uint64_t, held> entries_;
  uint64_t next_sequence_ = 0;
};

struct vehicle_resend {
  vehicle_send send;
  uint32_t checksum = 0;
  uint32_t resend = 0;  // tick
};

class vehicle_resend_queue {
 public:
  // Appends the entry, removing the pair's older one.
  void add(const vehicle_resend& entry);
  // Removes the pair's entry, if any.
  void drop(uint16_t driver, uint32_t receiver);
  // Removes the pair's entry when it has that checksum.
  void acknowledge(uint16_t driver, uint32_t receiver, uint32_t checksum);
  // Takes the first entry when its resend tick has come.
  bool take_come(uint32_t now, vehicle_resend& out);
  void drop_receiver(uint32_t receiver);
  size_t size() const { return entries_.size(); }
  void clear();

 private:
  std::list<vehicle_resend> order_;
  std::unordered_map<uint64_t, std::list<vehicle_resend>::iterator> entries_;
};

}  // namespace tavrin
