// foundation/compression/deflate_compress.cpp: the compressor's main loop,
// match search and hash chains.
//
// The window holds 64 KB: the previous 32 KB at 0..32767 and new input from
// 32768; it slides down by 32 KB after each block but the last. Every
// position is inserted under the hash of its three bytes (read past the end
// of the data too, where the bytes are stale), and a search tries the 20
// newest positions of its hash that lie at most 32512 bytes back, so the
// work per byte is bounded.
//
// An input that ends within its first window and is at most 16 KiB long (a
// transport job, mostly) is searched through chains of its own positions
// instead of the rings: the candidates are the same, newest first, and the
// setting-up follows the input's length instead of touching rings spread
// over 2.7 MB. A longer input is searched through chains of the window's
// positions (window_chains): the same candidates again, from 384 KB of
// tables that stay in the caches better than the rings. On stretches of
// data that do not repeat, window_chains also keeps a filter of the
// three-byte strings lately inserted, so that most searches end without
// walking a chain when no candidate can start with their three bytes, and
// a stretch of positions that all miss the filter is written as literals by
// a loop of its own (window_chains::literal_stretch).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "foundation/compression/deflate.h"
#include "foundation/compression/deflate_block.h"

namespace tavrin {

namespace {

constexpr int window_bytes = 2 * deflate_window_size;
constexpr int block_limit = window_bytes - 256;  // a block stops at or after 65280
constexpr int hash_size = 32768;
constexpr int node_count = 32512;
constexpr int max_candidates = 20;
constexpr uint32_t small_input_limit = 16384;
constexpr uint32_t window_links = 65536;  // a power of two, above node_count + block_limit
// The filter of window_chains: per period of 32768 positions, 2^14 words of
// 64 bits, in each of which a position sets two bits.
constexpr uint32_t seen_row_bits = 14;
constexpr uint32_t seen_period_shift = 15;
// A first period whose searches find matches this early stops keeping it.
constexpr uint32_t seen_first_check = 4096;

// One hash value's ring. `tag` holds the generation of the call that last
// wrote the ring (bits 8..31; a ring of an earlier call is empty), the next
// slot (bits 0..4) and a flag for a full ring (bit 7).
struct ring_row {
  uint32_t tag;
  uint32_t positions[max_candidates];
};
constexpr uint32_t ring_full = 0x80;
constexpr uint32_t generation_limit = 1u << 24;

struct compressor_state {
  // The 2 bytes after the window let the hash read past the last byte; 16
  // more let the match comparison read 8 bytes at a time.
  uint8_t window[window_bytes + 2 + 16];
  // Per hash value, the stream offsets of its last 20 inserted positions as
  // a ring; older ones are never candidates.
  ring_row rings[hash_size];
  uint32_t generation;  // of the current call, 1..2^24-1 (2^24-1 before the first)
  deflate_symbol symbols[deflate_window_size];
  deflate_block_frequencies frequencies;
  deflate_writer writer;
  // The chains of a small input (small_chains): per bucket its newest
  // position + 1, per position the one before it in its bucket + 1 (0: none).
  uint16_t small_head[hash_size];
  uint16_t small_previous[small_input_limit];
  // The chains of a longer input (window_chains): per hash value its newest
  // position, per position modulo window_links the one before it.
  uint32_t window_head[hash_size];
  uint32_t window_previous[window_links];
  // Per filter row, the words of the two latest periods side by side
  // (window_chains::maybe_seen).
  alignas(16) uint64_t window_seen[1u << seen_row_bits][2];
  bool in_use;
};

inline uint32_t hash3(const uint8_t* p) {
  return uint32_t(p[0]) ^ (uint32_t(p[1]) << 4) ^ (uint32_t(p[2]) << 7);
}

// hash3 of the three bytes as a little-endian number.
inline uint32_t hash3_of(uint32_t three) {
  return (three & 0xFF) ^ ((three >> 4) & 0xFF0) ^ ((three >> 9) & 0x7F80);
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Number of equal leading bytes of a and b, at most `limit`.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit) {
    uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) {
      n += uint32_t(__builtin_ctzll(x)) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

// Weighs the candidate `back` bytes behind `here` against the best match so
// far (`head0` and `head1` are here's first 16 bytes): a longer match takes
// its place. True once the best reaches `max_length`.
inline bool weigh_candidate(const uint8_t* here, uint64_t head0, uint64_t head1, uint32_t back,
                            uint32_t max_length, uint32_t& best, uint32_t& distance) {
  const uint8_t* there = here - back;
  // A candidate that differs at the best length so far cannot beat it.
  if (there[best] != here[best]) return false;
  // The first 16 bytes are compared without branches; most candidates
  // are decided there.
  const uint32_t first = uint32_t(std::countr_zero(head0 ^ load64(there))) >> 3;
  const uint32_t second = uint32_t(std::countr_zero(head1 ^ load64(there + 8))) >> 3;
  uint32_t length = first < 8 ? first : 8 + second;
  if (length == 16 && max_length > 16)
    length = 16 + match_length(here + 16, there + 16, max_length - 16);
  if (length > max_length) length = max_length;
  const bool longer = length > best;
  distance = longer ? back : distance;
  best = longer ? length : best;
  return best >= max_length;
}

// The hash chains. A chain holds every inserted position of its hash value
// that lies at most 32512 bytes back, newest first; only its first 20 are
// ever candidates, so each hash value keeps just its last 20 positions, in
// one place, and the search reads them without walking links.
// Positions are kept as stream offsets (window position + base), so the
// window can slide without touching them.
class chain_state {
 public:
  explicit chain_state(compressor_state& s) : s_(s) {
    if (++s_.generation == generation_limit) {
      for (ring_row& row : s_.rings) row.tag = 0;
      s_.generation = 1;
    }
    generation_tag_ = s_.generation << 8;
  }

  void insert(uint32_t position) {
    ring_row& row = s_.rings[hash3(s_.window + position)];
    const uint32_t tag = row.tag;
    const uint32_t state = (tag & ~0xFFu) == generation_tag_ ? tag & 0xFF : 0;
    uint32_t slot = state & 31;
    row.positions[slot] = base_ + position;
    ++slot;
    row.tag = generation_tag_ | (slot == max_candidates ? ring_full : (state & ring_full) | slot);
  }

  void insert_run(uint32_t position, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) insert(position + i);
  }

  uint32_t literal_stretch(uint32_t p, uint32_t, int&) const { return p; }

  // Brings the ring of a position to be searched soon towards the cache
  // (both cache lines a ring may span) while other positions are handled.
  void prefetch(uint32_t position) const {
    const ring_row* row = &s_.rings[hash3(s_.window + position)];
    __builtin_prefetch(row);
    __builtin_prefetch(reinterpret_cast<const char*>(row) + sizeof(ring_row) - 1);
  }

  // Window positions move down by 32768.
  void slide() {
    base_ += deflate_window_size;
    if (base_ >= rebase_at) rebase();
  }

  // Longest match at p of at most `max_length` bytes among the chain's first
  // 20 candidates; ties keep the nearer one. Returns the length (0 when there
  // is no candidate) and the distance.
  uint32_t longest_match(uint32_t p, uint32_t max_length, uint32_t& distance) const {
    const uint8_t* here = s_.window + p;
    const ring_row& row = s_.rings[hash3(here)];
    const uint32_t state = (row.tag & ~0xFFu) == generation_tag_ ? row.tag & 0xFF : 0;
    const int newest = int(state & 31) - 1;
    const int count = (state & ring_full) ? max_candidates : newest + 1;
    const uint32_t* recent = row.positions;
    const uint32_t offset = base_ + p;
    const uint64_t head0 = load64(here);
    const uint64_t head1 = load64(here + 8);
    uint32_t best = 0;
    for (int i = 0; i < count; ++i) {
      int slot = newest - i;
      if (slot < 0) slot += max_candidates;
      const uint32_t back = offset - recent[slot];
      if (back > uint32_t(node_count)) break;
      if (weigh_candidate(here, head0, head1, back, max_length, best, distance)) break;
    }
    return best;
  }

 private:
  // Keeps stream offsets far from wrapping on streams of gigabytes: offsets
  // move down by 2^30, and those already out of reach are set well out of it.
  static constexpr uint32_t rebase_at = 0x80000000u;
  static constexpr uint32_t rebase_by = 0x40000000u;
  void rebase() {
    const uint32_t now = base_;  // no position is inserted above base + 65536
    for (ring_row& row : s_.rings)
      for (uint32_t& v : row.positions)
        v = int32_t(now - v) <= 2 * deflate_window_size ? v - rebase_by
                                                        : now - rebase_by - 4u * deflate_window_size;
    base_ -= rebase_by;
  }

  compressor_state& s_;
  uint32_t generation_tag_;
  uint32_t base_ = 0;
};

// The chains of one small input, read as the rings are: the positions of a
// hash value, newest first, of which the first 20 are candidates. Chains
// are kept per bucket (the hash's low bits, at least two buckets per input
// byte), so a walk passes over positions of other hash values sharing the
// bucket without counting them. Every position lies less than 16 KiB back,
// well within the rings' reach.
class small_chains {
 public:
  small_chains(compressor_state& s, uint32_t length)
      : window_(s.window), head_(s.small_head), previous_(s.small_previous) {
    const uint32_t buckets = std::bit_ceil(std::max<uint32_t>(2 * length, 64));
    mask_ = buckets - 1;
    std::memset(head_, 0, buckets * sizeof *head_);
  }

  void insert(uint32_t position) {
    uint16_t& head = head_[hash3(window_ + position) & mask_];
    const uint32_t index = position - deflate_window_size;
    previous_[index] = head;
    head = uint16_t(index + 1);
  }

  void insert_run(uint32_t position, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) insert(position + i);
  }

  uint32_t literal_stretch(uint32_t p, uint32_t, int&) const { return p; }

  void prefetch(uint32_t) const {}

  // As chain_state::longest_match.
  uint32_t longest_match(uint32_t p, uint32_t max_length, uint32_t& distance) const {
    const uint8_t* here = window_ + p;
    const uint32_t hash = hash3(here);
    const uint64_t head0 = load64(here);
    const uint64_t head1 = load64(here + 8);
    uint32_t best = 0;
    int count = 0;
    for (uint32_t entry = head_[hash & mask_]; entry != 0 && count < max_candidates;
         entry = previous_[entry - 1]) {
      const uint8_t* there = window_ + deflate_window_size + (entry - 1);
      if (hash3(there) != hash) continue;
      ++count;
      if (weigh_candidate(here, head0, head1, uint32_t(here - there), max_length, best, distance)) break;
    }
    return best;
  }

 private:
  const uint8_t* window_;
  uint16_t* head_;
  uint16_t* previous_;
  uint32_t mask_;
};

// The chains of an input that is not small, read as the rings are: a walk
// from a hash value's newest position follows each position's link to the
// one before it of the same hash value, newest first, until one lies beyond
// reach or 20 were weighed; those are the rings' candidates. Every position
// is inserted, so a link is overwritten only by the position window_links
// later: a link followed from a position within reach is its own. Positions
// are stream offsets, as in chain_state.
class window_chains {
 public:
  explicit window_chains(compressor_state& s) : s_(s) {
    std::fill(std::begin(s_.window_head), std::end(s_.window_head), out_of_reach);
    // The filter is kept from the first position (offset 32768, in period
    // 1): both columns start empty, as no position lies before it.
    std::memset(s_.window_seen, 0, sizeof s_.window_seen);
  }

  // Inserts positions position .. position + count - 1.
  void insert_run(uint32_t position, uint32_t count) {
    const uint32_t offset = base_ + position;
    // Positions are inserted one after another, so a new period starts
    // with the first position inserted in it, and a check is passed by one.
    if (offset + count > next_check_) {
      for (uint32_t i = 0; i < count; ++i) {
        if (offset + i == next_check_) check(offset + i);
        insert(position + i, filter_kept_);
      }
      return;
    }
    if (filter_kept_)
      for (uint32_t i = 0; i < count; ++i) insert(position + i, true);
    else
      for (uint32_t i = 0; i < count; ++i) insert(position + i, false);
  }

  void prefetch(uint32_t position) const {
    const uint8_t* at = s_.window + position;
    __builtin_prefetch(&s_.window_head[hash3(at)]);
    if (filter_usable_) __builtin_prefetch(s_.window_seen[seen_row(seen_hash(at))]);
  }

  void slide() {
    base_ += deflate_window_size;
    if (base_ >= rebase_at) rebase();
  }

  // As chain_state::longest_match, except that a search that can find no
  // match of deflate_min_match bytes or more may return 0 for the length
  // below it: the caller writes a literal for either.
  uint32_t longest_match(uint32_t p, uint32_t max_length, uint32_t& distance) {
    const uint8_t* here = s_.window + p;
    const uint32_t offset = base_ + p;
    ++searches_;
    if (filter_usable_ && !maybe_seen(here)) return 0;
    const uint64_t head0 = load64(here);
    const uint64_t head1 = load64(here + 8);
    uint32_t best = 0;
    uint32_t entry = s_.window_head[hash3(here)];
    for (int i = 0; i < max_candidates; ++i) {
      const uint32_t back = offset - entry;
      if (back > uint32_t(node_count)) break;
      if (weigh_candidate(here, head0, head1, back, max_length, best, distance)) break;
      entry = s_.window_previous[entry & (window_links - 1)];
    }
    if (best >= uint32_t(deflate_min_match)) ++matches_;
    return best;
  }

  // Handles positions from p on, before `limit`, for as long as the filter
  // shows that no position within reach starts with their three bytes: each
  // is written as a literal into the block's symbols and frequencies and
  // inserted, as match_block does after a search that finds no match, but
  // without the search. Returns the first position not handled.
  uint32_t literal_stretch(uint32_t p, uint32_t limit, int& symbol_count) {
    if (!filter_usable_) return p;
    // Up to the next check, every position lies in the current period.
    const uint32_t stop = std::min(limit, next_check_ - base_);
    const uint32_t first = p;
    const uint32_t column = period_ & 1;
    uint8_t* const window = s_.window;
    deflate_symbol* const symbols = s_.symbols;
    int32_t* const literal = s_.frequencies.literal;
    int n = symbol_count;
    for (; p < stop; ++p) {
      // The three bytes from one load (the window has room after its end),
      // both hashes made from them.
      const uint32_t three = load32(window + p) & 0xFFFFFF;
      const uint64_t hash = seen_hash_of(three);
      uint64_t* row = s_.window_seen[seen_row(hash)];
      const uint64_t bits = seen_bits(hash);
      if (row_holds(row, bits)) break;
      row[column] |= bits;
      link_hashed(hash3_of(three), base_ + p);
      const uint8_t byte = uint8_t(three);
      symbols[n++] = deflate_literal_symbol(byte);
      ++literal[byte];
    }
    searches_ += p - first;
    symbol_count = n;
    return p;
  }

 private:
  // An empty head: further back than reach from every offset a call uses
  // (offsets stay below 2^31 + 2^17).
  static constexpr uint32_t out_of_reach = 0u - 4u * deflate_window_size;
  static constexpr uint32_t rebase_at = 0x80000000u;
  static constexpr uint32_t rebase_by = 0x40000000u;
  // As chain_state::rebase; positions lie at most 2^17 either side of base.
  void rebase() {
    const uint32_t now = base_;
    auto move = [&](uint32_t& v) {
      v = uint32_t(v - (now - 2u * window_bytes)) <= 4u * window_bytes
              ? v - rebase_by
              : now - rebase_by - 4u * deflate_window_size;
    };
    for (uint32_t& v : s_.window_head) move(v);
    for (uint32_t& v : s_.window_previous) move(v);
    base_ -= rebase_by;
    period_ -= rebase_by >> seen_period_shift;  // an even count: the columns stay
    next_check_ -= rebase_by;
  }

  // Links the position into its chain and, when the filter is kept, sets
  // its bits in the current period's column.
  void insert(uint32_t position, bool filtered) {
    const uint8_t* at = s_.window + position;
    const uint32_t offset = base_ + position;
    link(at, offset);
    if (!filtered) return;
    const uint64_t hash = seen_hash(at);
    s_.window_seen[seen_row(hash)][(offset >> seen_period_shift) & 1] |= seen_bits(hash);
  }

  // Makes the position at `offset`, whose bytes start at `at`, the head of
  // its chain.
  void link(const uint8_t* at, uint32_t offset) { link_hashed(hash3(at), offset); }
  void link_hashed(uint32_t hash, uint32_t offset) {
    uint32_t& head = s_.window_head[hash];
    s_.window_previous[offset & (window_links - 1)] = head;
    head = offset;
  }

  // At the offset of the next check, about to be inserted: the start of a
  // period, or a point early in the first.
  void check(uint32_t offset) {
    const uint32_t period = offset >> seen_period_shift;
    if (period != period_) {
      start_period(period);
      return;
    }
    // The first period keeps the filter from its start; data that repeats
    // stops keeping it once its searches show it.
    if (uint64_t(matches_) * 16 >= searches_) {
      filter_kept_ = false;
      filter_usable_ = false;
    }
    next_check_ = (period_ + 1) << seen_period_shift;
  }

  // The filter is kept through a period only when few searches of the
  // period before found a match (data that does not repeat, where most
  // searches end at the filter); it can be asked once the columns of both
  // the current period and the one before were kept from their start.
  void start_period(uint32_t period) {
    const bool last_kept = filter_kept_;
    filter_kept_ = uint64_t(matches_) * 16 < searches_;
    filter_usable_ = filter_kept_ && last_kept;
    if (filter_kept_)
      for (auto& row : s_.window_seen) row[period & 1] = 0;
    period_ = period;
    next_check_ = (period + 1) << seen_period_shift;
    searches_ = 0;
    matches_ = 0;
  }

  // The filter's hash of the three bytes at `at`: its top bits choose the
  // row, and two groups of six below them the row's two bits.
  static uint64_t seen_hash(const uint8_t* at) {
    return seen_hash_of(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16);
  }
  // The same of the three bytes as a little-endian number.
  static uint64_t seen_hash_of(uint32_t three) { return uint64_t(three) * 0x9E3779B97F4A7C15ull; }
  static uint32_t seen_row(uint64_t hash) { return uint32_t(hash >> (64 - seen_row_bits)); }
  static uint64_t seen_bits(uint64_t hash) {
    return uint64_t(1) << ((hash >> 44) & 63) | uint64_t(1) << ((hash >> 38) & 63);
  }

  // False only when no position within reach starts with here's three
  // bytes, so that no candidate can give a match: each of the two columns
  // holds the bits of the positions inserted in one period of 32768
  // positions (the current one and the one before it), and every position
  // within reach (at most 32512 back) lies in one of them; at the first
  // position of a period, whose column still holds the period before the
  // last, every position within reach lies in the period before. Other
  // bytes that share both bits only send the search down the chain as
  // before.
  bool maybe_seen(const uint8_t* here) const {
    const uint64_t hash = seen_hash(here);
    return row_holds(s_.window_seen[seen_row(hash)], seen_bits(hash));
  }
  // Whether either column of the row has both bits.
  static bool row_holds(const uint64_t* row, uint64_t bits) { return ((row[0] | row[1]) & bits) == bits; }

  compressor_state& s_;
  uint32_t base_ = 0;
  // Of the last inserted position; the first inserted is at offset 32768.
  uint32_t period_ = deflate_window_size >> seen_period_shift;
  // The offset at which the next check falls (window_chains::check).
  uint32_t next_check_ = deflate_window_size + seen_first_check;
  bool filter_kept_ = true;    // bits are set for the current period
  bool filter_usable_ = true;  // and were for the whole period before
  uint32_t searches_ = 0;      // of the current period
  uint32_t matches_ = 0;       // searches of the current period that found one
};

// Matches the window's bytes p .. limit - 1 into one block's symbols and
// frequencies; returns where the block ends (at or after limit).
template <class Chains>
uint32_t match_block(compressor_state& s, Chains& chains, uint32_t p, uint32_t limit,
                     uint32_t end, int& symbol_count) {
  const uint8_t* window = s.window;
  symbol_count = 0;
  std::memset(&s.frequencies, 0, sizeof s.frequencies);
  while (p < limit) {
    uint32_t max_length = end - p < uint32_t(deflate_max_match) ? end - p : deflate_max_match;
    uint32_t distance = 0;
    uint32_t length = chains.longest_match(p, max_length, distance);
    if (length >= uint32_t(deflate_min_match)) {
      s.symbols[symbol_count++] = deflate_match_symbol(distance, length);
      ++s.frequencies.literal[257 + deflate_codes.length_code[length - 3]];
      ++s.frequencies.distance[deflate_distance_code(distance)];
    } else {
      length = 1;
      s.symbols[symbol_count++] = deflate_literal_symbol(window[p]);
      ++s.frequencies.literal[window[p]];
    }
    chains.prefetch(p + length);
    // A run of literals searches every position: its rings are fetched
    // well ahead, so that the search seldom waits for memory.
    if (p + length + 16 < limit) chains.prefetch(p + length + 16);
    chains.insert_run(p, length);
    p += length;
    // After a literal, the positions that follow may be literals the
    // filter shows without a search.
    if (length == 1) p = chains.literal_stretch(p, limit, symbol_count);
  }
  return p;
}

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> small_input_chains{true};
std::atomic<bool> window_chains_on{true};
bool small_chains_allowed() { return small_input_chains.load(std::memory_order_relaxed); }
bool window_chains_allowed() { return window_chains_on.load(std::memory_order_relaxed); }
#else
constexpr bool small_chains_allowed() { return true; }
constexpr bool window_chains_allowed() { return true; }
#endif

int32_t compress_with(compressor_state& s, void* context, deflate_read_fn read,
                      deflate_write_fn write, uint64_t output_limit) {
  deflate_writer_init(s.writer, write, context, output_limit);
  uint8_t* window = s.window;
  uint32_t p = deflate_window_size;
  uint32_t end = deflate_window_size;
  bool input_ended = false;
  bool first_window = true;
  // Set up only once the input is known not to be small: a small input
  // leaves the rings and their generation as they were.
  std::optional<chain_state> chains;
  std::optional<window_chains> links;
  for (;;) {
    while (!input_ended && end < uint32_t(window_bytes)) {
      int32_t room = int32_t(window_bytes - end);
      int32_t asked = room < deflate_window_size ? room : deflate_window_size;
      int32_t got = read(context, asked, window + end);
      if (got < 0 || got > asked) return compression_read_failed;
      if (got == 0) input_ended = true;
      end += uint32_t(got);
    }
    // Bytes after the data read by the hash: zero in the first window, the
    // previous window's bytes after a slide.
    if (first_window) {
      window[end] = 0;
      window[end + 1] = 0;
    }
    const uint32_t limit = end < uint32_t(block_limit) ? end : uint32_t(block_limit);
    const uint32_t block_start = p;
    int symbol_count = 0;
    if (first_window && input_ended && end - deflate_window_size <= small_input_limit &&
        small_chains_allowed()) {
      small_chains small(s, end - deflate_window_size);
      p = match_block(s, small, p, limit, end, symbol_count);
    } else if (links || (!chains && window_chains_allowed())) {
      if (!links) links.emplace(s);
      p = match_block(s, *links, p, limit, end, symbol_count);
    } else {
      if (!chains) chains.emplace(s);
      p = match_block(s, *chains, p, limit, end, symbol_count);
    }
    const bool final_block = limit == end;
    deflate_put_bits(s.writer, final_block ? 1 : 0, 1);
    deflate_write_block(s.writer, s.frequencies, s.symbols, symbol_count,
                        window + block_start, p - block_start);
    if (final_block) return deflate_finish(s.writer);
    if (s.writer.error < 0) return s.writer.error;
    std::memcpy(window, window + deflate_window_size, deflate_window_size);
    if (links)
      links->slide();
    else
      chains->slide();
    p -= deflate_window_size;
    end -= deflate_window_size;
    first_window = false;
  }
}

struct state_releaser {
  compressor_state* state = nullptr;
  ~state_releaser() { std::free(state); }
};

thread_local state_releaser thread_state;

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void set_deflate_small_input_chains(bool on) {
  small_input_chains.store(on, std::memory_order_relaxed);
}
void set_deflate_window_chains(bool on) { window_chains_on.store(on, std::memory_order_relaxed); }
#endif

int32_t deflate_compress(void* context, deflate_read_fn read, deflate_write_fn write) {
  return deflate_compress_within(context, read, write, ~uint64_t(0));
}

int32_t deflate_compress_within(void* context, deflate_read_fn read, deflate_write_fn write,
                                uint64_t output_limit) {
  compressor_state* state = thread_state.state;
  bool temporary = false;
  if (state == nullptr || state->in_use) {
    state = static_cast<compressor_state*>(std::malloc(sizeof(compressor_state)));
    if (state == nullptr) return compression_no_memory;
    std::memset(state->window + window_bytes, 0, sizeof state->window - window_bytes);
    // The rings are cleared by the first call that uses them (the
    // generation's wrap), so a thread that never does leaves their 2.7 MB
    // untouched.
    state->generation = generation_limit - 1;
    state->in_use = false;
    if (thread_state.state == nullptr)
      thread_state.state = state;
    else
      temporary = true;
  }
  state->in_use = true;
  int32_t rc = compress_with(*state, context, read, write, output_limit);
  state->in_use = false;
  if (temporary) std::free(state);
  return rc;
}

}  // namespace tavrin
