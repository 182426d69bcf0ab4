/*
 * Keeps unordered key pairs so that they can be walked as a flat array, looked up by hash and
 * stripped of one key at a time. For a pair, add writes one bucket entry holding the positions of
 * its dense element and its two key elements, and each of those three holds the entry's position
 * back. Removal fills a hole with the last element, so whatever moves has the positions that point
 * at it rewritten at once. remove_pairs_of takes its pairs out through remove.
 */
#include "scene/collision/overlap_pairs.h"

#include <algorithm>
#include <utility>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Both counts must stay powers of two, because the hashes are cut down with count - 1 as a mask.
constexpr uint32_t pair_bucket_count = 4096;
constexpr uint32_t key_bucket_count = 256;

uint32_t hash_bytes(uint32_t h, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = (value >> (8 * i)) & 0xFF;
    // The shifts multiply h by 65599, low byte of the key first: key 1 gives 65599 cubed, whose
    // low 8 bits put it in key bucket 191.
    h = c + (h << 6) + (h << 16) - h;
  }
  return h;
}

// Ordering first makes (5, 3) and (3, 5) hash alike and match the same entry.
void order_keys(uint32_t& a, uint32_t& b) {
  if (a == b) program_error("overlap pair of a collider with itself");
  if (a > b) std::swap(a, b);
}

}  // namespace

template <class T>
void overlap_pair_store::growing<T>::append(const T& item) {
  // items.size() is the room and used the live count, so the room grows 0, 2, 4, 8 and is never
  // given back here.
  if (used == items.size()) items.resize(std::max<size_t>(2, 2 * items.size()));
  items[used++] = item;
}

overlap_pair_store::overlap_pair_store()
    : pair_buckets_(pair_bucket_count), key_buckets_(key_bucket_count) {
  dense_.reserve(4);
}

uint32_t overlap_pair_store::pair_hash(uint32_t a, uint32_t b) {
  return hash_bytes(hash_bytes(0, a), b) & (pair_bucket_count - 1);
}

uint32_t overlap_pair_store::key_hash(uint32_t key) { return hash_bytes(0, key) & (key_bucket_count - 1); }

void overlap_pair_store::add(uint32_t a, uint32_t b) {
  order_keys(a, b);
  const uint32_t h = pair_hash(a, b);
  growing<bucket_entry>& bucket = pair_buckets_[h];
  for (uint32_t i = 0; i < bucket.used; ++i)
    if (bucket.items[i].a == a && bucket.items[i].b == b) return;
  const uint32_t ha = key_hash(a), hb = key_hash(b);
  const uint32_t index = bucket.used;
  // The positions are computed ahead of the two appends below, a before b. With both keys in one
  // bucket of 3 elements, a lands at 3 and b at 4.
  bucket.append({a, b, uint32_t(count_), ha, key_buckets_[ha].used, hb,
                 key_buckets_[hb].used + (ha == hb ? 1u : 0u)});
  key_buckets_[ha].append({a, b, h, index});
  key_buckets_[hb].append({b, a, h, index});
  dense_.push_back({a, b, h, index});
  ++count_;
}

void overlap_pair_store::unlink_key_element(uint32_t kb, uint32_t index) {
  growing<key_entry>& bucket = key_buckets_[kb];
  const uint32_t last = --bucket.used;
  if (index >= last) return;
  const key_entry moved = bucket.items[last];
  bucket.items[index] = moved;
  bucket_entry& owner = pair_buckets_[moved.bucket].items[moved.index];
  // The index is compared as well as the bucket, since both keys of the moved pair may lie in kb.
  if (owner.key_bucket_a == kb && owner.key_index_a == last) owner.key_index_a = index;
  else if (owner.key_bucket_b == kb && owner.key_index_b == last) owner.key_index_b = index;
  else program_error("overlap pair store: a key bucket element whose pair does not refer to it");
}

bool overlap_pair_store::remove(uint32_t a, uint32_t b) {
  order_keys(a, b);
  const uint32_t h = pair_hash(a, b);
  growing<bucket_entry>& bucket = pair_buckets_[h];
  uint32_t p = bucket.used;
  while (p > 0 && !(bucket.items[p - 1].a == a && bucket.items[p - 1].b == b)) --p;
  if (p == 0) return false;
  --p;
  const uint32_t dense_index = bucket.items[p].dense;
  --count_;
  if (dense_index < uint32_t(count_)) {
    const overlap_pair moved = dense_[uint32_t(count_)];
    dense_[dense_index] = moved;
    pair_buckets_[moved.bucket].items[moved.index].dense = dense_index;
  }
  dense_.pop_back();
  // Entry p must stay in place until both key elements are unlinked, since they still refer to it
  // by position.
  unlink_key_element(bucket.items[p].key_bucket_a, bucket.items[p].key_index_a);
  // Read again: when both keys share a bucket the first unlink may have
  // moved the second element.
  unlink_key_element(bucket.items[p].key_bucket_b, bucket.items[p].key_index_b);
  const uint32_t last = --bucket.used;
  if (p < last) {
    const bucket_entry moved = bucket.items[last];
    bucket.items[p] = moved;
    dense_[moved.dense].index = p;
    key_buckets_[moved.key_bucket_a].items[moved.key_index_a].index = p;
    key_buckets_[moved.key_bucket_b].items[moved.key_index_b].index = p;
  }
  return true;
}

void overlap_pair_store::remove_pairs_of(uint32_t key) {
  const uint32_t kb = key_hash(key);
  growing<key_entry>& bucket = key_buckets_[kb];
  bool again = true;
  while (again) {
    again = false;
    uint32_t i = 0;
    while (i < bucket.used) {
      // i stays put after a removal, because another element may have filled its place.
      if (bucket.items[i].key != key) {
        ++i;
        continue;
      }
      const uint32_t other = bucket.items[i].other;
      if (!remove(key, other)) program_error("overlap pair store: a listed pair is not stored");
      if (key_hash(other) == kb) again = true;  // an element before i may have moved
    }
  }
}

overlap_pair_store& overlap_pairs() {
  static overlap_pair_store store;
  return store;
}

}  // namespace tavrin
