// server/world/object_bursts.h: the burst of one object to the listeners of
// its area: the events of exactly the components whose change stamps are
// later than a given stamp (0: the whole object).
//
// Runs on the world thread inside the caller's transaction; the caller
// holds a job batch open so that the listeners get the events together
// after the commit.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

// The events of one object's burst in the order they leave; events without
// entries are left out. A tombstone gives none.
std::vector<std::vector<uint8_t>> build_object_burst(const uint8_t record[object_row_size],
                                                     time_stamp since);

constexpr uint32_t burst_event_entry_limit = 9000;

// The burst events of the objects of one area, filled object by object and
// part by part in key order: each event type collects the entries of every
// object added, and a type with more than 9000 entries goes out as several
// events.
class area_burst {
 public:
  explicit area_burst(uint16_t area);
  ~area_burst();
  area_burst(const area_burst&) = delete;
  area_burst& operator=(const area_burst&) = delete;

  // The object-level entries of a live page 0 and those of its mesh part 0
  // (when it has parts).
  void add_object(const uint8_t record[object_row_size], time_stamp since);
  // The entries of mesh part `index` (1..31) of the object of `record`.
  void add_part(const uint8_t record[object_row_size], uint8_t index,
                const uint8_t part[object_part_size], time_stamp since);
  // Each event with entries, in the order they leave; then the burst is
  // empty again.
  void take_events(const std::function<void(const std::vector<uint8_t>& event)>& take);

 private:
  struct events;
  std::unique_ptr<events> events_;
};

// build_object_burst, each event put to every listener of the object's area.
void send_area_objects(uint8_t channel, const uint8_t record[object_row_size], time_stamp since);

}  // namespace tavrin
