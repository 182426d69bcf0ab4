// gui/text_line_list.h: an ordered list of UTF-16 texts addressed by a
// 1-based index: a doubly linked list of nodes with a cached position, so
// that walking the list in order costs one step per text. Lists, trees and
// the editbox's lines keep their texts here. An index outside 1..count on
// any lookup is a program error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct text_line_node {
  text_line_node* previous = nullptr;
  text_line_node* next = nullptr;
  std::u16string text;
};

class text_line_list {
 public:
  text_line_list() = default;
  text_line_list(const text_line_list&) = delete;
  text_line_list& operator=(const text_line_list&) = delete;
  ~text_line_list() { clear(); }

  int32_t count() const { return count_; }
  // 1 <= position <= count + 1.
  void insert(int32_t position, std::u16string_view text);
  // The same, taking the string itself rather than a copy of it.
  void insert_owned(int32_t position, std::u16string text);
  void remove(int32_t position);
  void replace(int32_t position, std::u16string_view text);
  std::u16string& at(int32_t index);
  const std::u16string& at(int32_t index) const;
  void clear();
  text_line_node* first() const { return first_; }

 private:
  text_line_node* node(int32_t index) const;
  // Nodes come from blocks of `block_nodes`, filled in order, so that a
  // list built in order lies in order in memory; a removed node is kept for
  // the next insert, and the blocks go when the list empties.
  text_line_node* new_node(std::u16string text);
  void free_node(text_line_node* n);

  static constexpr size_t block_nodes = 256;
  std::vector<std::unique_ptr<text_line_node[]>> blocks_;
  size_t used_in_last_block_ = block_nodes;
  text_line_node* spare_ = nullptr;  // removed nodes, linked by `next`

  int32_t count_ = 0;
  text_line_node* first_ = nullptr;
  text_line_node* last_ = nullptr;
  mutable int32_t cached_index_ = 0;  // 0: nothing cached
  mutable text_line_node* cached_node_ = nullptr;
};

}  // namespace tavrin
