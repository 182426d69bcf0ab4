/*
 * Packs the entries of a B-tree node into bytes, reads them back, and edits a packed leaf without
 * encoding all of it again. compress_key shortens the parts of a key, and put_entry then drops the
 * leading bytes shared with the entry before, so a node has to be read from its front. node_reader
 * does this, keeping the previous key and a status that stays on the first error. The leaf edits
 * rely on a reader that has already gone through the leaf. leaf_with_entry and leaf_without_entry
 * build the result in a separate area, while append_leaf_entry changes the content directly.
 */
#include "database/btree_node.h"

#include <cstring>

#include "database/db_errors.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

// Bytes of a compressed part that are stored.
size_t stored_part_length(const key_part& part, const uint8_t* bytes) {
  size_t n = part.size;
  uint8_t flags = part.compression_flags;
  // The first flag that matches decides. For both text kinds the bytes after the terminator are
  // dropped, and expand_key puts zeros in their place.
  if (flags & compress_text8) {
    const void* zero = std::memchr(bytes, 0, n);
    return zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : n;
  }
  if (flags & compress_text16) {
    // Steps by whole two-byte units, so zeros from two neighbouring units do not count as a
    // terminator: 41 00 00 42 is stored with all 4 bytes.
    for (size_t i = 0; i + 1 < n; i += 2)
      if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
    return n;
  }
  if (flags & compress_trailing) {
    // One copy of the repeated last byte stays stored, since expand_key takes its fill byte from
    // it. 05 07 00 00 00 is stored as 05 07 00, with a count of 2.
    size_t stored = n;
    while (stored > 1 && bytes[stored - 2] == bytes[n - 1]) --stored;
    return stored;
  }
  return n;
}

bool prefix_on(const index_descriptor& d) { return (d.flags & index_flag_prefix) != 0; }

size_t longest_prefix(const index_descriptor& d) {
  // Computed as a signed int because the result can drop below zero, which means no prefix at all.
  // A key length of 20 with 1 compressed part allows 94 bytes.
  int limit = 115 - int(d.key_length) - int(d.compressed_count);
  return limit > 0 ? size_t(limit) : 0;
}

// The prefix encode_entries stores for a key after the previous one.
size_t shared_prefix(const index_descriptor& d, const uint8_t* key, size_t length,
                     const uint8_t* previous, size_t previous_length) {
  size_t most = length < previous_length ? length : previous_length;
  const size_t limit = longest_prefix(d);
  if (most > limit) most = limit;
  size_t prefix = 0;
  while (prefix < most && key[prefix] == previous[prefix]) ++prefix;
  return prefix;
}

// Writes `entry` at area[position], after `previous` (nullptr for a node's
// first entry): the position after it, or 0 when it would pass `capacity`.
// Whether the entry has a prefix byte depends on where it starts.
size_t put_entry(const index_descriptor& d, const node_entry& entry, const node_entry* previous,
                 bool inner, uint8_t* area, size_t position, size_t capacity) {
  // No flag in the node tells whether the prefix byte is there. read_head and the append functions
  // repeat this test on the entry's start offset, so all of them must change together.
  const bool with_prefix = prefix_on(d) && position >= 9;
  size_t prefix = 0;
  if (with_prefix && previous) {
    prefix = shared_prefix(d, entry.key, entry.key_length, previous->key, previous->key_length);
  }
  const size_t own = entry.key_length - prefix;
  const size_t size = (with_prefix ? 1 : 0) + d.compressed_count + own + (inner ? 16 : 8);
  // Checked before the first write, so an entry that does not fit leaves the area untouched. 0
  // cannot be a real end, as an entry takes at least the 8 bytes of its record.
  if (position + size > capacity) return 0;
  if (with_prefix) area[position++] = uint8_t(prefix);
  std::memcpy(area + position, entry.counts, d.compressed_count);
  position += d.compressed_count;
  copy_key_bytes(area + position, entry.key + prefix, own);
  position += own;
  put_i64le(area + position, entry.record);
  position += 8;
  if (inner) {
    put_i64le(area + position, entry.child);
    position += 8;
  }
  return position;
}

}  // namespace

// Fills key, counts and key_length; record and child are left to the caller. With a plain part of
// 4 bytes and a text8 part of 6 holding "AB", the second stores 2 bytes, its count is 4 and
// key_length becomes 6.
void compress_key(const index_descriptor& d, const uint8_t* key, node_entry& entry) {
  size_t in = 0, out = 0, counted = 0;
  for (size_t i = 0; i < d.part_count; ++i) {
    const key_part& part = d.parts[i];
    size_t stored = part.size;
    if (part.compression_flags) {
      stored = stored_part_length(part, key + in);
      if (counted < db_max_index_parts) entry.counts[counted++] = uint8_t(part.size - stored);
    }
    std::memcpy(entry.key + out, key + in, stored);
    in += part.size;
    out += stored;
  }
  entry.key_length = uint8_t(out);
}

// Rebuilds the full key from the stored bytes and the counts, one count for each compressed part
// in part order. After an error the output is only partly written.
int expand_key(const index_descriptor& d, const node_entry& entry, uint8_t* key) {
  size_t in = 0, out = 0, counted = 0;
  for (size_t i = 0; i < d.part_count; ++i) {
    const key_part& part = d.parts[i];
    if (!part.compression_flags) {
      std::memcpy(key + out, entry.key + in, part.size);
      in += part.size;
      out += part.size;
      continue;
    }
    size_t count = entry.counts[counted++];
    if (count > part.size) return db_error_node_count;
    size_t stored = part.size - count;
    std::memcpy(key + out, entry.key + in, stored);
    uint8_t fill = 0;
    // With nothing stored there is no last byte to repeat, and the index would point before this
    // part, so the fill stays zero.
    if ((part.compression_flags & compress_trailing) && stored > 0)
      fill = entry.key[in + stored - 1];
    std::memset(key + out + stored, fill, count);
    in += stored;
    out += part.size;
  }
  // The output buffer must hold db_key_capacity bytes, not just the key's length.
  std::memset(key + out, 0, db_key_capacity - out);
  return 0;
}

// Checks the used length before anything in the area is read. A failure is kept in status_, which
// read_head returns on each later call.
node_reader::node_reader(const index_descriptor& d, const uint8_t* content)
    : d_(d), area_(content + node_area_offset) {
  used_ = get_u16le(content + node_used_length_offset);
  inner_ = content[node_inner_offset] != 0;
  if (used_ > node_area_capacity) {
    status_ = db_error_node_bounds;
    return;
  }
  if (inner_) {
    if (used_ < node_inner_entries_start) {
      status_ = db_error_node_bounds;
      return;
    }
    leftmost_ = get_i64le(area_);
    position_ = node_inner_entries_start;
  }
}

// Parses an entry up to its own key bytes and works out where it ends, without moving position_;
// next and pass do that. Returns 1, 0 at the end of the used bytes, or an error that sticks.
int node_reader::read_head(entry_head& head, uint8_t* counts) {
  if (status_ < 0) return status_;
  if (position_ >= used_) return 0;
  size_t position = position_;
  head.with_prefix = prefix_on(d_) && position >= 9;
  head.prefix = 0;
  if (head.with_prefix) {
    head.prefix = area_[position++];
    // The prefix is copied from the previous key, so it cannot be longer than that key.
    if (head.prefix > previous_length_) return status_ = db_error_node_prefix;
  }
  if (position + d_.compressed_count > used_) return status_ = db_error_node_bounds;
  size_t count_sum = 0;
  for (size_t i = 0; i < d_.compressed_count; ++i) {
    if (counts) counts[i] = area_[position + i];
    count_sum += area_[position + i];
  }
  position += d_.compressed_count;
  // Keeps length - prefix from wrapping below zero. With a key length of 12, counts adding up to 3
  // and a prefix of 5, length is 9 and 4 key bytes follow in the node.
  if (head.prefix + count_sum > d_.key_length) return status_ = db_error_node_prefix;
  head.length = d_.key_length - count_sum;
  head.own = position;
  head.end = position + (head.length - head.prefix) + (inner_ ? 16 : 8);
  if (head.end > used_) return status_ = db_error_node_bounds;
  return 1;
}

int node_reader::next(node_entry& entry) {
  entry_head head;
  if (int rc = read_head(head, entry.counts); rc != 1) return rc;
  const size_t prefix = head.prefix, length = head.length;
  copy_key_bytes(entry.key, previous_key_, prefix);
  copy_key_bytes(entry.key + prefix, area_ + head.own, length - prefix);
  // Once false, canonical_ stays false. If "ABCD" is followed by "ABCE" with a stored prefix of 2,
  // the third byte matches as well, the encoder would have used 3, and the leaf is not canonical.
  if (head.with_prefix && canonical_ && !inner_ && entries_read_ > 0) {
    // The key shares its first `prefix` bytes with the previous one by
    // construction; the encoder's prefix is longer only when the next byte
    // matches too and the limit allows.
    size_t most = length < previous_length_ ? length : previous_length_;
    const size_t limit = longest_prefix(d_);
    if (most > limit) most = limit;
    canonical_ = prefix == most || entry.key[prefix] != previous_key_[prefix];
  }
  ++entries_read_;
  const size_t tail = head.own + (length - prefix);
  entry.key_length = uint8_t(length);
  entry.record = get_i64le(area_ + tail);
  entry.child = inner_ ? get_i64le(area_ + tail + 8) : 0;
  position_ = head.end;
  // Must come after the comparison above, which still needs the old previous key.
  copy_key_bytes(previous_key_, entry.key, length);
  previous_length_ = length;
  return 1;
}

// Skips an entry without rebuilding its key. previous_key_ and canonical_ are not updated, so a
// later next would take its prefix bytes from an older key.
int node_reader::pass() {
  entry_head head;
  if (int rc = read_head(head, nullptr); rc != 1) return rc;
  ++entries_read_;
  position_ = head.end;
  previous_length_ = head.length;
  return 1;
}

// Returns 0 when the whole node was read. On an error in the middle, the image holds the entries
// decoded before it.
int decode_node(const index_descriptor& d, const uint8_t* content, node_image& image) {
  node_reader reader(d, content);
  if (reader.status() < 0) return reader.status();
  image.inner = reader.inner();
  image.leftmost = reader.leftmost();
  image.entries.clear();
  node_entry entry;
  int rc;
  while ((rc = reader.next(entry)) == 1) image.entries.push_back(entry);
  return rc;
}

// Encodes entries begin up to, but not including, end, and returns the used length. The first one
// is stored without a shared prefix, so the range can be read as a node of its own. An empty leaf
// range gives 0.
int encode_entries(const index_descriptor& d, const node_image& image, size_t begin, size_t end,
                   int64_t leftmost, uint8_t* area, size_t capacity, int overflow_error,
                   uint16_t* starts) {
  size_t position = 0;
  if (image.inner) {
    if (capacity < node_inner_entries_start) return overflow_error;
    put_i64le(area, leftmost);
    position = node_inner_entries_start;
  }
  const node_entry* previous = nullptr;
  for (size_t i = begin; i < end; ++i) {
    const node_entry& entry = image.entries[i];
    if (starts) starts[i - begin] = uint16_t(position);
    position = put_entry(d, entry, previous, image.inner, area, position, capacity);
    if (position == 0) return overflow_error;
    previous = &entry;
  }
  return int(position);
}

namespace {

// The prefix a new last entry of the leaf read by `reader` is stored with.
size_t appended_prefix(const index_descriptor& d, const node_reader& reader,
                       const node_entry& entry, bool with_prefix) {
  if (!with_prefix || reader.entries_read() == 0) return 0;
  return shared_prefix(d, entry.key, entry.key_length, reader.last_key(), reader.last_key_length());
}

}  // namespace

// The reader must have read the leaf to its end with next, as the prefix is taken against its last
// key. With prefixes on, no counts, a 10-byte key and 6 shared bytes, the entry needs 1 + 4 + 8 =
// 13 bytes.
bool leaf_append_fits(const index_descriptor& d, const node_reader& reader,
                      const node_entry& entry) {
  if (reader.inner() || reader.status() < 0 || !reader.canonical()) return false;
  const size_t used = reader.used_length();
  const bool with_prefix = prefix_on(d) && used >= 9;
  const size_t own = entry.key_length - appended_prefix(d, reader, entry, with_prefix);
  const size_t size = (with_prefix ? 1 : 0) + d.compressed_count + own + 8;
  return used + size <= node_area_capacity;
}

// Does no bounds check, so leaf_append_fits must have returned true for the same reader and entry.
// The reader's used length and last key are out of date afterwards; another append needs a new
// reader.
void append_leaf_entry(const index_descriptor& d, const node_reader& reader,
                       const node_entry& entry, uint8_t* content) {
  const size_t used = reader.used_length();
  const bool with_prefix = prefix_on(d) && used >= 9;
  const size_t prefix = appended_prefix(d, reader, entry, with_prefix);
  const size_t own = entry.key_length - prefix;
  uint8_t* area = content + node_area_offset;
  size_t position = used;
  if (with_prefix) area[position++] = uint8_t(prefix);
  std::memcpy(area + position, entry.counts, d.compressed_count);
  position += d.compressed_count;
  std::memcpy(area + position, entry.key + prefix, own);
  position += own;
  put_i64le(area + position, entry.record);
  position += 8;
  put_u16le(content + node_used_length_offset, uint16_t(position));
  std::memset(area + position, 0, node_area_capacity - position);
}

namespace {

// The position must already hold an entry; a new last entry goes through append_leaf_entry
// instead.
bool takes_entry_in_place(const node_reader& reader, size_t position) {
  return !reader.inner() && reader.status() >= 0 && reader.canonical() && position < reader.entries_read();
}

}  // namespace

int leaf_with_entry(const index_descriptor& d, const node_reader& reader, size_t position,
                    const node_entry& entry, const uint8_t* content, uint8_t* area) {
  if (!takes_entry_in_place(reader, position)) return -1;
  // The entries before `position` and the one there (which follows the new
  // entry and so may share another prefix) are found again.
  node_reader again(d, content);
  node_entry before, following;
  for (size_t i = 0; i < position; ++i)
    if (again.next(before) != 1) return -1;
  leaf_place place;
  place.before = position > 0 ? &before : nullptr;
  place.start = again.position();
  if (again.next(following) != 1) return -1;
  place.at = &following;
  place.end = again.position();
  return leaf_with_entry_at(d, reader, position, entry, place, content, area);
}

// Copies the bytes before the place, writes the new entry and the one it displaces, then copies
// the rest. With start 40, end 57, used 200 and entries of 17 and 15 bytes, the result is 40 + 17
// + 15 + 143 = 215. On -1 the area may be partly written, but content is unchanged.
int leaf_with_entry_at(const index_descriptor& d, const node_reader& reader, size_t position,
                       const node_entry& entry, const leaf_place& place, const uint8_t* content,
                       uint8_t* area) {
  if (!takes_entry_in_place(reader, position)) return -1;
  // The bytes before and after the entry at the place keep their encoding.
  const size_t used = reader.used_length();
  const uint8_t* old_area = content + node_area_offset;
  std::memcpy(area, old_area, place.start);
  size_t at = put_entry(d, entry, place.before, false, area, place.start, node_area_capacity);
  if (at == 0) return -1;
  // Only this entry gets a new predecessor. Later ones keep theirs, so their prefixes still hold
  // and their bytes can be copied.
  at = put_entry(d, *place.at, &entry, false, area, at, node_area_capacity);
  if (at == 0 || at + (used - place.end) > node_area_capacity) return -1;
  std::memcpy(area + at, old_area + place.end, used - place.end);
  return int(at + (used - place.end));
}

// Returns the used length of the leaf built in area, or -1. 0 is a valid result: the leaf's sole
// entry was removed.
int leaf_without_entry(const index_descriptor& d, const node_reader& reader, size_t position,
                       const uint8_t* content, uint8_t* area) {
  if (reader.inner() || reader.status() < 0 || !reader.canonical() ||
      position >= reader.entries_read()) {
    return -1;
  }
  // The entry after the one removed now follows the one before it (or
  // comes first) and is encoded again; the other bytes keep their encoding.
  node_reader again(d, content);
  node_entry before, gone, following;
  for (size_t i = 0; i < position; ++i)
    if (again.next(before) != 1) return -1;
  const size_t start = again.position();
  if (again.next(gone) != 1) return -1;
  const uint8_t* old_area = content + node_area_offset;
  std::memcpy(area, old_area, start);
  if (position + 1 == reader.entries_read()) return int(start);
  if (again.next(following) != 1) return -1;
  const size_t end = again.position();
  const size_t used = reader.used_length();
  // The following entry may grow. After "ABAA" and "ABCA", "ABCD" shares 3 bytes; once "ABCA" is
  // gone it shares 2 and stores one more.
  const size_t at = put_entry(d, following, position > 0 ? &before : nullptr, false, area, start,
                              node_area_capacity);
  if (at == 0 || at + (used - end) > node_area_capacity) return -1;
  std::memcpy(area + at, old_area + end, used - end);
  return int(at + (used - end));
}

// used_length must not exceed node_area_capacity, or the size of the zero fill would wrap. area
// must not overlap content.
void store_node(uint8_t* content, bool inner, const uint8_t* area, size_t used_length) {
  put_u16le(content + node_used_length_offset, uint16_t(used_length));
  content[node_inner_offset] = inner ? 1 : 0;
  std::memcpy(content + node_area_offset, area, used_length);
  std::memset(content + node_area_offset + used_length, 0, node_area_capacity - used_length);
}

// Assumes no shared prefix and nothing saved by compression. With prefixes on, a key length of 20
// and 1 compressed part, that is 30 bytes in a leaf and 38 in an inner node.
size_t largest_entry_size(const index_descriptor& d, bool inner) {
  return (prefix_on(d) ? 1 : 0) + d.compressed_count + d.key_length + 8 + (inner ? 8 : 0);
}

// A node below this limit can take one more entry of the largest size and stay below
// node_split_target. The comparison keeps the unsigned subtraction from wrapping; no used length
// is below a limit of 0.
size_t underfull_limit(const index_descriptor& d, bool inner) {
  size_t largest = largest_entry_size(d, inner);
  return largest < node_split_target ? node_split_target - largest : 0;
}

}  // namespace tavrin
