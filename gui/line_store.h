// gui/line_store.h: the stored lines of an editbox: an ordered list of
// UTF-16 lines addressed by a 1-based index, kept in chunks of at most
// `line_chunk_limit` lines. A copy shares every chunk with its original;
// a chunk is copied only when one of the two changes it, so a copy costs
// one pointer per chunk and the undo history of a long text keeps one copy
// of each unchanged line. Lookups walk from the last chunk visited, so
// reading the lines in order costs one step per line. An index outside
// 1..count (1..count + 1 for insert) is a program error. Not thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavrin {

constexpr int32_t line_chunk_limit = 64;

class line_store {
 public:
  int32_t count() const { return count_; }
  const std::u16string& at(int32_t index) const;
  void insert(int32_t position, std::u16string_view text);
  void remove(int32_t position);
  void replace(int32_t position, std::u16string_view text);
  void clear();

  // The same lines in the same order (shared chunks are not read).
  bool same_lines(const line_store& other) const;
  // Adds the bytes of the chunks not in `seen` (chunk records, their line
  // records and characters) to `bytes` and notes them in `seen`.
  void count_bytes(std::unordered_set<const void*>& seen, size_t& bytes) const;

 private:
  using chunk = std::vector<std::u16string>;
  // The chunk holding `index` and the index of its first line.
  size_t find_chunk(int32_t index, int32_t& first) const;
  chunk& own_chunk(size_t k);

  std::vector<std::shared_ptr<chunk>> chunks_;
  int32_t count_ = 0;
  mutable size_t cached_chunk_ = 0;
  mutable int32_t cached_first_ = 1;
};

}  // namespace tavrin
