// mesh/model/meshed_cow_array.h: an array in shared chunks, copied on write.
//
// The model image keeps its points, polygons and materials in these arrays
// so that an undo snapshot copies only the table of chunk handles: the
// snapshot and the live image share every chunk until one of them writes
// into it. Writing access (the non-const operator[], back() and push_back
// on a shared last chunk) first gives the image its own copy of the chunk
// (4,096 elements), so a change of one polygon after a snapshot costs one
// chunk, not the whole array.
//
// Reading goes through const access (a const image, std::as_const) so that
// it never copies. Iteration is read-only. append() hands one array's
// chunks to another, so a staged array joins the image without being held
// twice.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin {

template <class T, size_t ChunkSize = 4096>
class meshed_cow_array {
 public:
  static constexpr size_t chunk_size = ChunkSize;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](size_t i) const { return (*chunks_[i / chunk_size])[i % chunk_size]; }
  T& operator[](size_t i) { return own_chunk(i / chunk_size)[i % chunk_size]; }
  const T& back() const { return (*this)[size_ - 1]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(T value) {
    if (size_ % chunk_size == 0) {
      chunks_.push_back(std::make_shared<std::vector<T>>());
      chunks_.back()->reserve(size_ == 0 ? std::min<size_t>(16, chunk_size) : chunk_size);
    }
    std::vector<T>& last = own_chunk(chunks_.size() - 1);
    last.push_back(std::move(value));
    ++size_;
  }
  void pop_back() {
    std::vector<T>& last = own_chunk(chunks_.size() - 1);
    last.pop_back();
    --size_;
    if (last.empty()) chunks_.pop_back();
  }
  void resize(size_t n, const T& value = T{}) {
    while (size_ > n) pop_back();
    while (size_ < n) push_back(value);
  }
  // Moves every element of `other` to the end, letting go of each of
  // other's chunks once it is emptied, so the two never both hold
  // everything; `other` ends empty.
  void append(meshed_cow_array&& other) {
    if (chunks_.empty()) {
      chunks_ = std::move(other.chunks_);
      size_ = other.size_;
    } else {
      for (auto& chunk : other.chunks_) {
        if (chunk.use_count() > 1) {
          for (const T& v : *chunk) push_back(v);
        } else {
          for (T& v : *chunk) push_back(std::move(v));
        }
        chunk.reset();
      }
    }
    other.clear();
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  // Sets every element to the value.
  void fill(const T& value) {
    for (size_t c = 0; c < chunks_.size(); ++c)
      for (T& v : own_chunk(c)) v = value;
  }

  // Read-only iteration in order.
  class const_iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    const_iterator(const meshed_cow_array* a, size_t i) : a_(a), i_(i) {}
    const T& operator*() const { return (*a_)[i_]; }
    const T* operator->() const { return &(*a_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const meshed_cow_array* a_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(size_);
    for (const auto& chunk : chunks_) out.insert(out.end(), chunk->begin(), chunk->end());
    return out;
  }
  void assign(std::vector<T>&& items) {
    clear();
    for (T& v : items) push_back(std::move(v));
  }

  // Element-wise equality through `same`, skipping chunks both arrays share.
  template <class Same>
  bool equal(const meshed_cow_array& other, Same same) const {
    if (size_ != other.size_) return false;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      if (chunks_[c] == other.chunks_[c]) continue;
      const std::vector<T>& a = *chunks_[c];
      const std::vector<T>& b = *other.chunks_[c];
      for (size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return false;
    }
    return true;
  }

 private:
  std::vector<T>& own_chunk(size_t c) {
    std::shared_ptr<std::vector<T>>& chunk = chunks_[c];
    if (chunk.use_count() > 1) {
      auto copy = std::make_shared<std::vector<T>>();
      copy->reserve(chunk_size);
      copy->assign(chunk->begin(), chunk->end());
      chunk = std::move(copy);
    }
    return *chunk;
  }

  std::vector<std::shared_ptr<std::vector<T>>> chunks_;
  size_t size_ = 0;
};

}  // namespace tavrin
