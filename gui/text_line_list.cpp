/*
 * Keeps the texts in a doubly linked list and reaches one by walking from the nearest known node.
 * Lookups by index go through node(), which remembers where it ended; insert_owned and remove then
 * move that cache to fit the new numbering. Nodes belong to the blocks, so a removed one joins the
 * spare chain instead of being deleted.
 */
#include "gui/text_line_list.h"

#include <cstdlib>
#include <utility>

#include "foundation/program_error.h"

namespace tavrin {

text_line_node* text_line_list::node(int32_t index) const {
  if (index < 1 || index > count_) program_error("text line index outside the list");
  if (index == 1) return first_;
  // Start from the nearest of the first node, the last node and the cache.
  int32_t from = 1;
  text_line_node* n = first_;
  // With 100 texts, index 90 and the cache at 85, the last node (10 steps) beats the first (89),
  // and the cache (5 steps) beats both.
  if (count_ - index < index - from) {
    from = count_;
    n = last_;
  }
  if (cached_index_ != 0 && std::abs(cached_index_ - index) < std::abs(from - index)) {
    from = cached_index_;
    n = cached_node_;
  }
  for (; from < index; ++from) n = n->next;
  for (; from > index; --from) n = n->previous;
  cached_index_ = index;
  cached_node_ = n;
  return n;
}

void text_line_list::insert(int32_t position, std::u16string_view text) {
  insert_owned(position, std::u16string(text));
}

void text_line_list::insert_owned(int32_t position, std::u16string text) {
  if (position < 1 || position > count_ + 1) program_error("text line insert position outside the list");
  text_line_node* fresh = new_node(std::move(text));
  if (position == count_ + 1) {
    fresh->previous = last_;
    if (last_) last_->next = fresh; else first_ = fresh;
    last_ = fresh;
  } else {
    text_line_node* after = node(position);
    fresh->previous = after->previous;
    fresh->next = after;
    if (after->previous) after->previous->next = fresh; else first_ = fresh;
    after->previous = fresh;
  }
  ++count_;
  // node() has just cached the old text under this index, which is now one higher, so the cache
  // must be set again.
  cached_index_ = position;
  cached_node_ = fresh;
}

void text_line_list::remove(int32_t position) {
  text_line_node* gone = node(position);
  if (gone->previous) gone->previous->next = gone->next; else first_ = gone->next;
  if (gone->next) gone->next->previous = gone->previous; else last_ = gone->previous;
  --count_;
  // The cache still points at the removed node; its successor takes over the same index.
  if (gone->next) {
    cached_index_ = position;
    cached_node_ = gone->next;
  } else {
    cached_index_ = count_;
    cached_node_ = last_;
  }
  // clear() destroys the blocks and `gone` with them, so free_node must not follow it.
  if (count_ == 0) {
    clear();
  } else {
    free_node(gone);
  }
}

void text_line_list::replace(int32_t position, std::u16string_view text) { node(position)->text = std::u16string(text); }

std::u16string& text_line_list::at(int32_t index) { return node(index)->text; }
const std::u16string& text_line_list::at(int32_t index) const { return node(index)->text; }

void text_line_list::clear() {
  blocks_.clear();
  // Counting the last block as full makes the next new_node allocate one.
  used_in_last_block_ = block_nodes;
  first_ = last_ = cached_node_ = spare_ = nullptr;
  count_ = cached_index_ = 0;
}

text_line_node* text_line_list::new_node(std::u16string text) {
  text_line_node* n = spare_;
  if (n) {
    spare_ = n->next;
  } else {
    if (used_in_last_block_ == block_nodes) {
      blocks_.push_back(std::make_unique<text_line_node[]>(block_nodes));
      used_in_last_block_ = 0;
    }
    n = &blocks_.back()[used_in_last_block_++];
  }
  n->previous = n->next = nullptr;
  n->text = std::move(text);
  return n;
}

void text_line_list::free_node(text_line_node* n) {
  // Swapping with an empty string gives the memory back, while clear() may keep it.
  std::u16string().swap(n->text);
  n->previous = nullptr;
  n->next = spare_;
  spare_ = n;
}

}  // namespace tavrin
