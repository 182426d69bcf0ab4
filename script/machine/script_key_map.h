// script/machine/script_key_map.h: the map from a script's key to its slot in
// the running script table.
//
// One flat array of (key, slot) pairs probed in order from the key's hash: a
// lookup reads a few neighbouring pairs, and an entry costs 16 to 32 bytes of
// the array instead of a node of its own. The array doubles when it is three
// quarters full; a removal moves later pairs of the same probe run back, so
// no lookup ever has to step over a removed pair.
//
// Threads: the server main at start-up, then the channel-6 thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

class script_key_map {
 public:
  // The slot of `key`, or -1.
  int32_t find(uint64_t key) const;
  // Enters key -> slot (slot >= 0); false, changing nothing, when the key is
  // already there.
  bool insert(uint64_t key, int32_t slot);
  // Removes the key; false when it was not there.
  bool erase(uint64_t key);
  void clear();
  uint32_t size() const { return count_; }

 private:
  struct pair {
    uint64_t key = 0;
    int32_t slot = -1;  // -1: an empty place
  };
  size_t home(uint64_t key) const;
  void grow();

  std::vector<pair> places_;
  uint32_t count_ = 0;
};

}  // namespace tavrin
