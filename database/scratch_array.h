// database/scratch_array.h: working memory of one call, sized at run time.
//
// The usual sizes (a record of a few blocks, its chain of block numbers)
// live inside the object, on the caller's stack; only larger ones take
// memory from the system. The items start zeroed, as a vector's would.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>

namespace tavrin {

template <class T, size_t inline_count>
class scratch_array {
 public:
  explicit scratch_array(size_t count) : count_(count) {
    if (count > inline_count) heap_ = std::make_unique<T[]>(count);  // zeroed
    else std::fill_n(inline_, count, T{});
  }
  scratch_array(const scratch_array&) = delete;
  scratch_array& operator=(const scratch_array&) = delete;

  T* data() { return heap_ ? heap_.get() : inline_; }
  const T* data() const { return heap_ ? heap_.get() : inline_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data()[i]; }

 private:
  size_t count_;
  std::unique_ptr<T[]> heap_;
  T inline_[inline_count];
};

}  // namespace tavrin
