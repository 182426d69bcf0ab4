// scene/collision/overlap_pairs.h: the store of the collider pairs whose
// boxes overlap, kept by the sweep and prune and walked every frame by the
// movement steps as one dense list.
//
// A pair joins two collider keys, the smaller first. Three structures hold
// each pair once and point at each other, so add, remove and the removal of
// every pair of one key touch a constant number of elements (holes are
// filled with the last element everywhere):
//   dense list   {a, b, pair bucket, index in it}: the current pairs;
//   pair buckets 4096, by pair_hash(a, b): {a, b, dense index, key bucket of
//                a and index there, key bucket of b and index there};
//   key buckets  256, by key_hash(k): {key, other, pair bucket, index in it},
//                one element per key of each pair.
// A pair of a key with itself and a reference that does not point back are
// program errors.
//
// Render thread only. The store is made once and keeps its grown capacity.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct overlap_pair {
  uint32_t a = 0, b = 0;
  uint32_t bucket = 0, index = 0;
};

class overlap_pair_store {
 public:
  overlap_pair_store();

  // Adds the pair unless it is stored already.
  void add(uint32_t a, uint32_t b);
  // True when the pair was stored and is now removed.
  bool remove(uint32_t a, uint32_t b);
  // Removes every pair in which the key takes part.
  void remove_pairs_of(uint32_t key);

  // The current pairs, in no particular order.
  const overlap_pair* pairs() const { return dense_.data(); }
  int32_t pair_count() const { return count_; }

  static uint32_t pair_hash(uint32_t a, uint32_t b);
  static uint32_t key_hash(uint32_t key);

  // The used count of a key bucket and its elements' other keys, for tests
  // of the bucket bookkeeping.
  struct key_entry {
    uint32_t key = 0, other = 0, bucket = 0, index = 0;
  };
  struct bucket_entry {
    uint32_t a = 0, b = 0, dense = 0;
    uint32_t key_bucket_a = 0, key_index_a = 0, key_bucket_b = 0, key_index_b = 0;
  };
  template <class T>
  struct growing {
    std::vector<T> items;
    uint32_t used = 0;
    void append(const T& item);
  };
  const growing<key_entry>& key_bucket(uint32_t h) const { return key_buckets_[h]; }

 private:
  void unlink_key_element(uint32_t key_bucket, uint32_t index);

  std::vector<overlap_pair> dense_;
  int32_t count_ = 0;
  std::vector<growing<bucket_entry>> pair_buckets_;
  std::vector<growing<key_entry>> key_buckets_;
};

// The process's store, made on first use (before the first module reset).
overlap_pair_store& overlap_pairs();

}  // namespace tavrin
