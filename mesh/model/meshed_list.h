// mesh/model/meshed_list.h: a polygon's short list, kept in the record.
//
// A meshed_list<T> is a handle to an immutable-by-default list of trivially
// copyable items (contour sizes, point numbers, corner UVs, pins). A short
// list lives inside the handle itself: up to 7 contour sizes in 8 bytes, up
// to 4 point numbers in 20 bytes, so the triangles and quads of a model cost
// no heap block at all. A longer list lives in one heap block (a count of
// handles, the item count, the items) shared by every handle that copies
// it; the last handle to let go frees it. Copying an image's polygon chunk
// therefore copies short lists and shares long ones.
//
// Identity: two handles compare equal when they name the same block, or
// when they hold the same inline items with the same stamp. Making a list
// private (make_private) copies a shared block and gives an inline list a
// new stamp, so a list made private never compares equal to the one a
// snapshot kept; equal handles always hold equal items.
//
// Reading goes through a view (operator*, operator->): size, items,
// iteration, and a conversion to std::vector. Writing goes through
// items_for_write(), which copies a block that another handle still holds.
// No lock: the counts are plain, like the model they belong to.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin {

static_assert(std::endian::native == std::endian::little, "the inline tag sits in the handle's first byte");

// Bytes of a handle: room for the block pointer, and for short lists.
template <class T>
struct meshed_list_bytes {
  static constexpr size_t value = 8;
};
template <>
struct meshed_list_bytes<uint8_t> {
  static constexpr size_t value = 8;  // 7 contour sizes
};
template <>
struct meshed_list_bytes<uint32_t> {
  static constexpr size_t value = 20;  // 4 point numbers
};

struct meshed_list_view_tag {};

// Read-only items of a list.
template <class T>
class meshed_list_view {
 public:
  meshed_list_view() = default;
  meshed_list_view(meshed_list_view_tag, const T* items, size_t count) : items_(items), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T* data() const { return items_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }
  const T& operator[](size_t i) const { return items_[i]; }
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return to_vector(); }

 private:
  const T* items_ = nullptr;
  size_t count_ = 0;
};

template <class T>
class meshed_list {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr size_t bytes = meshed_list_bytes<T>::value;
  static constexpr size_t head_bytes = alignof(T) > 1 ? alignof(T) : 1;
  static constexpr size_t inline_capacity = bytes > head_bytes ? (bytes - head_bytes) / sizeof(T) : 0;
  static_assert(bytes >= sizeof(void*) && inline_capacity <= 7 && head_bytes <= 4);

  meshed_list() noexcept { std::memset(raw_, 0, bytes); }
  meshed_list(std::nullptr_t) noexcept : meshed_list() {}
  // A new list of the items (inline when they fit).
  meshed_list(const T* items, size_t count) : meshed_list() {
    if (count <= inline_capacity) {
      set_head(1 | uint32_t(count) << 1);
      if (count) std::memcpy(inline_items(), items, count * sizeof(T));
    } else {
      block* b = block::make(count);
      if (count) std::memcpy(b->items(), items, count * sizeof(T));
      set_block(b);
    }
  }
  meshed_list(const meshed_list& other) noexcept {
    std::memcpy(raw_, other.raw_, bytes);
    if (block* b = heap()) ++b->handles;
  }
  meshed_list(meshed_list&& other) noexcept {
    std::memcpy(raw_, other.raw_, bytes);
    std::memset(other.raw_, 0, bytes);
  }
  meshed_list& operator=(const meshed_list& other) noexcept {
    if (this != &other) {
      if (block* b = other.heap()) ++b->handles;  // first: both may name the same block
      release();
      std::memcpy(raw_, other.raw_, bytes);
    }
    return *this;
  }
  meshed_list& operator=(meshed_list&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, bytes);
      std::memset(other.raw_, 0, bytes);
    }
    return *this;
  }
  ~meshed_list() { release(); }

  void swap(meshed_list& other) noexcept {
    unsigned char t[bytes];
    std::memcpy(t, raw_, bytes);
    std::memcpy(raw_, other.raw_, bytes);
    std::memcpy(other.raw_, t, bytes);
  }

  explicit operator bool() const { return is_inline() || heap() != nullptr; }
  meshed_list_view<T> operator*() const { return meshed_list_view<T>(meshed_list_view_tag{}, items(), size()); }
  struct arrow {
    meshed_list_view<T> view;
    const meshed_list_view<T>* operator->() const { return &view; }
  };
  arrow operator->() const { return arrow{**this}; }

  size_t size() const {
    if (is_inline()) return (head() >> 1) & 7;
    const block* b = heap();
    return b ? b->count : 0;
  }
  // Handles holding the list: 0 for none, 1 for an inline list.
  long use_count() const {
    if (is_inline()) return 1;
    const block* b = heap();
    return b ? long(b->handles) : 0;
  }
  bool is_inline() const { return (raw_[0] & 1) != 0; }

  // Gives this handle its own list: a block another handle holds is
  // copied; an inline list takes a new stamp.
  void make_private() {
    if (is_inline()) {
      const uint32_t stamp_mask = head_bytes == 4 ? 0xFFFFFFF0u : 0xF0u;
      const uint32_t h = head();
      set_head((h & ~stamp_mask) | ((h + 16) & stamp_mask));
      return;
    }
    own_block();
  }
  // The items for writing (a shared block is copied first).
  T* items_for_write() {
    if (is_inline()) return inline_items();
    own_block();
    block* b = heap();
    return b ? b->items() : nullptr;
  }

  friend bool operator==(const meshed_list& a, const meshed_list& b) {
    return std::memcmp(a.raw_, b.raw_, bytes) == 0;
  }

 private:
  struct block {
    uint32_t handles;
    uint32_t count;
    T* items() { return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + sizeof(block)); }
    const T* items() const {
      return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(this) + sizeof(block));
    }
    static block* make(size_t count) {
      void* memory = ::operator new(sizeof(block) + count * sizeof(T));
      return new (memory) block{1, uint32_t(count)};
    }
  };
  static_assert(sizeof(block) == 8 && alignof(T) <= 8);

  uint32_t head() const {
    uint32_t h = 0;
    std::memcpy(&h, raw_, head_bytes);
    return h;
  }
  void set_head(uint32_t h) { std::memcpy(raw_, &h, head_bytes); }
  T* inline_items() { return reinterpret_cast<T*>(raw_ + head_bytes); }
  const T* inline_items() const { return reinterpret_cast<const T*>(raw_ + head_bytes); }
  block* heap() const {
    if (is_inline()) return nullptr;
    block* b = nullptr;
    std::memcpy(&b, raw_, sizeof b);
    return b;
  }
  void set_block(block* b) { std::memcpy(raw_, &b, sizeof b); }
  const T* items() const {
    if (is_inline()) return inline_items();
    const block* b = heap();
    return b ? b->items() : nullptr;
  }
  void own_block() {
    block* b = heap();
    if (!b || b->handles == 1) return;
    block* copy = block::make(b->count);
    if (b->count) std::memcpy(copy->items(), b->items(), b->count * sizeof(T));
    --b->handles;
    set_block(copy);
  }
  void release() {
    block* b = heap();
    if (b && --b->handles == 0) {
      b->~block();
      ::operator delete(b);
    }
    std::memset(raw_, 0, bytes);
  }

  alignas(4) unsigned char raw_[bytes];
};

template <class T>
meshed_list<T> make_meshed_list(const std::vector<T>& items = {}) {
  return meshed_list<T>(items.data(), items.size());
}
template <class T>
meshed_list<T> make_meshed_list(meshed_list_view<T> items) {
  return meshed_list<T>(items.data(), items.size());
}

}  // namespace tavrin
