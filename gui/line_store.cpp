/*
 * Maps 1-based line numbers to slots in chunks and keeps copies independent by copying a shared
 * chunk before a write. Reads and changes find their chunk with find_chunk; changes must then go
 * through own_chunk before touching it. The cached chunk number and its first line form a matching
 * pair, which even const reads move. No chunk is left empty, which the walks over chunks rely on.
 */
#include "gui/line_store.h"

#include "foundation/program_error.h"

namespace tavrin {

size_t line_store::find_chunk(int32_t index, int32_t& first) const {
  if (index < 1 || index > count_) program_error("stored line index outside the text");
  size_t k = cached_chunk_ < chunks_.size() ? cached_chunk_ : 0;
  int32_t start = k == cached_chunk_ ? cached_first_ : 1;
  while (index < start) {
    --k;
    start -= int32_t(chunks_[k]->size());
  }
  while (index >= start + int32_t(chunks_[k]->size())) {
    start += int32_t(chunks_[k]->size());
    ++k;
  }
  cached_chunk_ = k;
  cached_first_ = start;
  first = start;
  return k;
}

line_store::chunk& line_store::own_chunk(size_t k) {
  // More than one owner means the chunk is shared, so this store goes on with a copy of its own.
  if (chunks_[k].use_count() > 1) chunks_[k] = std::make_shared<chunk>(*chunks_[k]);
  return *chunks_[k];
}

const std::u16string& line_store::at(int32_t index) const {
  int32_t first = 0;
  const size_t k = find_chunk(index, first);
  return (*chunks_[k])[size_t(index - first)];
}

void line_store::insert(int32_t position, std::u16string_view text) {
  if (position < 1 || position > count_ + 1) program_error("stored line position outside the text");
  if (chunks_.empty()) {
    chunks_.push_back(std::make_shared<chunk>());
    cached_chunk_ = 0;
    cached_first_ = 1;
  }
  size_t k = 0;
  int32_t first = 1;
  if (position > count_) {
    k = chunks_.size() - 1;
    // An append has no chunk holding its position yet, so find_chunk would reject it. With 70
    // lines and 38 in the last chunk, that chunk starts at 71 - 38 = 33.
    first = count_ + 1 - int32_t(chunks_[k]->size());
  } else {
    k = find_chunk(position, first);
  }
  chunk& lines = own_chunk(k);
  lines.insert(lines.begin() + (position - first), std::u16string(text));
  ++count_;
  if (int32_t(lines.size()) > line_chunk_limit) {
    const size_t half = lines.size() / 2;
    auto upper = std::make_shared<chunk>(std::make_move_iterator(lines.begin() + std::ptrdiff_t(half)),
                                         std::make_move_iterator(lines.end()));
    lines.resize(half);
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(k + 1), std::move(upper));
  }
  cached_chunk_ = k;
  cached_first_ = first;
}

void line_store::remove(int32_t position) {
  int32_t first = 0;
  const size_t k = find_chunk(position, first);
  chunk& lines = own_chunk(k);
  lines.erase(lines.begin() + (position - first));
  --count_;
  if (lines.empty()) chunks_.erase(chunks_.begin() + std::ptrdiff_t(k));
  // If chunk k went away, the chunk that slid into its place now starts at the same line number,
  // so the pair stays valid.
  if (k < chunks_.size()) {
    cached_chunk_ = k;
    cached_first_ = first;
  } else {
    cached_chunk_ = 0;
    cached_first_ = 1;
  }
}

void line_store::replace(int32_t position, std::u16string_view text) {
  int32_t first = 0;
  const size_t k = find_chunk(position, first);
  const std::u16string& old = (*chunks_[k])[size_t(position - first)];
  // An unchanged line returns before own_chunk, so it does not break the sharing.
  if (old == text) return;
  own_chunk(k)[size_t(position - first)].assign(text);
}

void line_store::clear() {
  chunks_.clear();
  count_ = 0;
  cached_chunk_ = 0;
  cached_first_ = 1;
}

bool line_store::same_lines(const line_store& other) const {
  if (count_ != other.count_) return false;
  size_t a = 0, b = 0, i = 0, j = 0;  // chunk and line within it, on each side
  while (a < chunks_.size() && b < other.chunks_.size()) {
    // Equal pointers at a common chunk start settle the whole chunk; otherwise lines are compared
    // singly, as the two sides may be split at different places.
    if (i == 0 && j == 0 && chunks_[a] == other.chunks_[b]) {
      ++a;
      ++b;
      continue;
    }
    if ((*chunks_[a])[i] != (*other.chunks_[b])[j]) return false;
    if (++i == chunks_[a]->size()) {
      i = 0;
      ++a;
    }
    if (++j == other.chunks_[b]->size()) {
      j = 0;
      ++b;
    }
  }
  return true;
}

void line_store::count_bytes(std::unordered_set<const void*>& seen, size_t& bytes) const {
  bytes += chunks_.capacity() * sizeof(std::shared_ptr<chunk>);
  for (const std::shared_ptr<chunk>& c : chunks_) {
    if (!seen.insert(c.get()).second) continue;
    bytes += sizeof(chunk) + c->capacity() * sizeof(std::u16string);
    // Strings with capacity up to 7 count as held in the string object itself.
    for (const std::u16string& line : *c)
      if (line.capacity() > 7) bytes += (line.capacity() + 1) * sizeof(char16_t);
  }
}

}  // namespace tavrin
