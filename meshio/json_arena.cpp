// meshio/json_arena.cpp: the blocks of a JSON tree's arena.
#include "meshio/json_arena.h"

#include <new>

namespace tavrin {

json_arena::~json_arena() {
  while (last_) {
    block_header* previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
}

json_arena::block_header* json_arena::new_block(size_t payload) {
  auto* b = static_cast<block_header*>(::operator new(sizeof(block_header) + payload));
  b->size = payload;
  return b;
}

void* json_arena::take_from_new_block(size_t bytes) {
  if (bytes > block_size_ / 4) {
    // A block of its own, kept behind the one being filled.
    block_header* b = new_block(bytes);
    if (last_) {
      b->previous = last_->previous;
      last_->previous = b;
    } else {
      b->previous = nullptr;
      last_ = b;
    }
    return b + 1;
  }
  block_header* b = new_block(block_size_);
  b->previous = last_;
  last_ = b;
  next_ = reinterpret_cast<char*>(b + 1);
  end_ = next_ + block_size_;
  if (block_size_ < largest_block) block_size_ *= 2;
  void* out = next_;
  next_ += bytes;
  return out;
}

}  // namespace tavrin
