// meshio/json_arena.h: the memory of one JSON tree.
//
// A parsed tree takes its values, item lists and texts from one arena, in
// blocks that double from 16 KiB up to 1 MiB, and gives them all back at
// once when the tree is released: no value is freed on its own. A request
// above a quarter of the block size gets a block of its own. Memory is
// 8-byte aligned and left uninitialised. One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

class json_arena {
 public:
  json_arena() = default;
  ~json_arena();
  json_arena(const json_arena&) = delete;
  json_arena& operator=(const json_arena&) = delete;

  void* take(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (size_t(end_ - next_) < bytes) return take_from_new_block(bytes);
    void* out = next_;
    next_ += bytes;
    return out;
  }
  template <class T>
  T* take_array(size_t count) {
    return static_cast<T*>(take(count * sizeof(T)));
  }

 private:
  struct block_header {
    block_header* previous;
    size_t size;
  };
  static constexpr size_t first_block = size_t(16) << 10;
  static constexpr size_t largest_block = size_t(1) << 20;

  void* take_from_new_block(size_t bytes);
  block_header* new_block(size_t payload);

  block_header* last_ = nullptr;  // the blocks, newest first
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t block_size_ = first_block;
};

}  // namespace tavrin
