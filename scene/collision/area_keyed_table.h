// scene/collision/area_keyed_table.h: the dense table of areas in view that
// the collision side and the drawn objects each keep: elements by index,
// found through a hash index from the area key (x + 256 y). Room grows 16
// elements at a time; removing an element moves the last one into its place
// and re-indexes it, so indexes do not survive a removal. An index entry
// naming another area is a program error.
//
// The element type has a u16 `area` and is cleared by value-initialising.
// Render thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/program_error.h"

namespace tavrin {

template <class element>
class area_keyed_table {
 public:
  // The index of the area, or -1.
  int32_t find(uint16_t area) const {
    const auto found = index_.find(area);
    if (found == index_.end()) return -1;
    if (elements_[size_t(found->second)].area != area) program_error("area index names another area");
    return found->second;
  }
  element& at(int32_t index) { return elements_[size_t(index)]; }
  const element& at(int32_t index) const { return elements_[size_t(index)]; }
  // Appends a cleared element for the area (growing by 16) and indexes it.
  element& add(uint16_t area) {
    if (size_t(used_) == elements_.size()) elements_.resize(elements_.size() + 16);
    index_[area] = used_;
    element& added = elements_[size_t(used_++)];
    added = element{};
    added.area = area;
    return added;
  }
  // Removes the area at index, moving the last one into its place.
  void remove(int32_t index) {
    index_.erase(elements_[size_t(index)].area);
    const int32_t last = --used_;
    if (index != last) {
      elements_[size_t(index)] = std::move(elements_[size_t(last)]);
      index_[elements_[size_t(index)].area] = index;
    }
    elements_[size_t(last)] = element{};
  }
  // Exchanges the elements at two indexes and re-indexes both.
  void swap(int32_t a, int32_t b) {
    std::swap(elements_[size_t(a)], elements_[size_t(b)]);
    index_[elements_[size_t(a)].area] = a;
    index_[elements_[size_t(b)].area] = b;
  }
  int32_t used() const { return used_; }
  size_t capacity() const { return elements_.size(); }
  void clear() {
    elements_.clear();
    elements_.shrink_to_fit();
    used_ = 0;
    index_.clear();
  }

 private:
  std::vector<element> elements_;
  int32_t used_ = 0;
  std::unordered_map<uint16_t, int32_t> index_;
};

}  // namespace tavrin
