// database/btree_node.h: the byte layout of B-tree index nodes and the
// codec of their entries.
//
// A node is the content of one block: used length (u16 at 0), inner flag
// (byte at 2) and a 505-byte entry area from byte 3. An inner node's area
// starts with the u64 leftmost child; its entries follow from area offset 8.
// A leaf's entries start at 0. Entries are in ascending key order, each:
//   [prefix length]  1 byte, with prefix compression, for every entry that
//                    starts at area offset 9 or later (all but the first)
//   count bytes      one per compressed key part: the part's bytes not stored
//   key bytes        the compressed key without its first prefix bytes
//   record           u64, the first block of the record's chain
//   [child]          u64, inner nodes: keys above this entry, below the next
// A compressed key is the key with each compressed part cut: texts at their
// first zero byte (8-bit) or unit (UTF-16), fixed-size char columns with
// their trailing run of one byte value kept once.
//
// The codec works on a node_image: the node decoded into whole entries.
// Decoding checks every length against the used bytes; encoding gives a
// canonical form (each prefix as long as the rule allows). Pure functions;
// any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "database/key_encoding.h"

namespace tavrin {

constexpr size_t node_used_length_offset = 0;
constexpr size_t node_inner_offset = 2;
constexpr size_t node_area_offset = 3;
constexpr size_t node_area_capacity = 505;
constexpr size_t node_work_capacity = 1010;
constexpr size_t node_split_target = 256;
constexpr size_t node_inner_entries_start = 8;

struct node_entry {
  uint8_t counts[db_max_index_parts];  // per compressed part, in order
  uint8_t key[db_key_capacity];        // the compressed key
  uint8_t key_length;                  // of the compressed key
  int64_t record;
  int64_t child;  // inner nodes only
};

struct node_image {
  bool inner = false;
  int64_t leftmost = 0;  // inner nodes only
  std::vector<node_entry> entries;
};

// Compresses a full key (db_key_capacity bytes) into an entry.
void compress_key(const index_descriptor& d, const uint8_t* key, node_entry& entry);
// Expands an entry's compressed key into a full key: 0 or -236.
int expand_key(const index_descriptor& d, const node_entry& entry, uint8_t* key);

// Reads the entries of a node one after the other, each against the one
// before it (for the shared prefix).
class node_reader {
 public:
  node_reader(const index_descriptor& d, const uint8_t* content);
  // 0, or -234 when the used length or the leftmost child is out of bounds.
  int status() const { return status_; }
  bool inner() const { return inner_; }
  int64_t leftmost() const { return leftmost_; }
  size_t position() const { return position_; }
  // 1 and the next entry, 0 after the last one, or -233 / -234.
  int next(node_entry& entry);
  // Checks the next entry as next does and steps over it, with the same
  // result, without making its key: after a pass, next and last_key must not
  // be used, nor canonical (not checked). For the rest of an inner node.
  int pass();
  // After the entries read so far: how many, whether each one's prefix is
  // the one encode_entries gives (leaves only; inner nodes are not
  // checked), and the last one's key.
  size_t entries_read() const { return entries_read_; }
  bool canonical() const { return canonical_; }
  size_t used_length() const { return used_; }
  const uint8_t* last_key() const { return previous_key_; }
  size_t last_key_length() const { return previous_length_; }

 private:
  const index_descriptor& d_;
  const uint8_t* area_;
  size_t used_ = 0;
  size_t position_ = 0;
  bool inner_ = false;
  int64_t leftmost_ = 0;
  int status_ = 0;
  uint8_t previous_key_[db_key_capacity];
  size_t previous_length_ = 0;
  size_t entries_read_ = 0;
  bool canonical_ = true;

  // The entry at position_ up to its own key bytes.
  struct entry_head {
    bool with_prefix = false;
    size_t prefix = 0;  // bytes shared with the previous key
    size_t length = 0;  // the key's length
    size_t own = 0;     // where its own key bytes start
    size_t end = 0;     // where the entry ends
  };
  // 1 and the head (the counts into `counts` when given), 0 after the last
  // entry, or the error (kept in status_) when the entry does not fit.
  int read_head(entry_head& head, uint8_t* counts);
};

// A leaf takes a new last entry in place when its bytes can stay as they
// are: `reader` has read the whole leaf, every prefix was canonical, and
// the entry fits. append_leaf_entry (only after leaf_append_fits) then
// makes the content what encoding the leaf with the entry added last and
// storing it would give.
bool leaf_append_fits(const index_descriptor& d, const node_reader& reader,
                      const node_entry& entry);
void append_leaf_entry(const index_descriptor& d, const node_reader& reader,
                       const node_entry& entry, uint8_t* content);

// A leaf takes a new entry before its entry `position` (below the number
// read) without decoding: `reader` has read the whole leaf and every prefix
// was canonical. Writes into `area` (node_area_capacity bytes) the area that
// encoding the leaf with the entry inserted there gives and returns its
// used length, or -1 when the leaf does not qualify or the bytes would not
// fit (the full path then rewrites or splits the leaf).
int leaf_with_entry(const index_descriptor& d, const node_reader& reader, size_t position,
                    const node_entry& entry, const uint8_t* content, uint8_t* area);

// The entries around a leaf's insertion place as a search read them (the
// entry before the position, none at the first, and the one at it with its
// bytes [start, end) of the area), so that the entry goes in without a
// second read of the leaf.
struct leaf_place {
  const node_entry* before = nullptr;
  const node_entry* at = nullptr;
  size_t start = 0;
  size_t end = 0;
};

// leaf_with_entry with the place already found: the same result.
int leaf_with_entry_at(const index_descriptor& d, const node_reader& reader, size_t position,
                       const node_entry& entry, const leaf_place& place, const uint8_t* content,
                       uint8_t* area);

// The same for removing the leaf's entry `position`: the area that
// encoding the leaf without it gives, and its used length, or -1.
int leaf_without_entry(const index_descriptor& d, const node_reader& reader, size_t position,
                       const uint8_t* content, uint8_t* area);

// Decodes the node held in a block's content: 0, -233 or -234.
int decode_node(const index_descriptor& d, const uint8_t* content, node_image& image);

// Encodes entries [begin, end) of the image as a node area into `area`
// (room for `capacity` bytes), the first entry without prefix. Fills
// starts[i - begin] with each entry's offset when starts is given. Returns
// the used length, or `overflow_error` when the bytes pass the capacity.
int encode_entries(const index_descriptor& d, const node_image& image, size_t begin, size_t end,
                   int64_t leftmost, uint8_t* area, size_t capacity, int overflow_error,
                   uint16_t* starts = nullptr);

// Writes a used length, the inner flag and an area into block content.
void store_node(uint8_t* content, bool inner, const uint8_t* area, size_t used_length);

// The largest stored size of one entry of this index in a node of this kind.
size_t largest_entry_size(const index_descriptor& d, bool inner);
// A node at or below this used length is underfull.
size_t underfull_limit(const index_descriptor& d, bool inner);

}  // namespace tavrin
