// foundation/compression/inflate_buffer.cpp: the raw deflate decoder.
//
// Input bits wait in a 64-bit register, least significant first. Output is
// decoded into a buffer whose first 32 KB hold the history that matches may
// copy from; once 32 KB of new bytes are there they go to the write callback
// and slide down to become the history. The hot loop runs while at least 8
// input bytes and room for a longest match remain, refilling the register
// once per symbol; near the ends of the buffers a careful path takes over,
// which reads input only when a code or field needs more bits.
#include <cstdlib>
#include <cstring>

#include "foundation/compression/inflate.h"
#include "foundation/compression/inflate_tables.h"

namespace tavrin {

namespace {

// Decodes one raw deflate stream per call and keeps the large buffers and tables for later calls
// on the same thread. inflate_buffer picks a decoder_state and runs a fresh decoder on it; run
// reads a header per block and passes the block to stored_block or to huffman_block, which needs
// both symbol tables built first. The methods share one bit register, one input position and one
// output position; fast_loop works on local copies and stores them back before it returns. The
// first negative code ends the call.
constexpr int window = deflate_window_size;
constexpr int output_end = 2 * window;  // new bytes are flushed when they reach this
constexpr int max_code_lengths = 318;

// Comes from malloc uncleared. Tables are built before a block uses them and matches may not reach
// before out_start_, so an earlier stream's bytes are not read as data.
struct decoder_state {
  uint8_t input[window + 8];
  // Output may pass output_end by a match that began just before it, and block copies run a little
  // further: a 258-byte match at 65535 ends at 65793, and fast_loop writes 264 bytes for it.
  uint8_t output[output_end + deflate_max_match + 32];
  uint32_t literal_table[inflate_literal_table_size];
  uint32_t distance_table[inflate_distance_table_size];
  uint32_t code_length_table[1 << inflate_code_length_root];
  bool in_use;
};

// memcpy permits any alignment. The refill in fast_loop needs the byte at p in the lowest bits,
// which holds on a little-endian machine.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t low_bits(uint64_t v, uint32_t n) { return v & ((uint64_t(1) << n) - 1); }

class decoder {
 public:
  decoder(decoder_state& s, void* context, deflate_read_fn read, deflate_write_fn write)
      : s_(s), context_(context), read_(read), write_(write) {}

  int32_t run(uint8_t* leftover);

 private:
  // Input.
  bool pull_byte();
  int32_t need_bits(uint32_t n);
  uint32_t take_bits(uint32_t n) {
    uint32_t v = uint32_t(low_bits(bits_, n));
    bits_ >>= n;
    bit_count_ -= n;
    return v;
  }
  // A width of 0 reads nothing and yields 0, which symbols without extra bits rely on. On failure
  // value is unchanged.
  int32_t read_field(uint32_t n, uint32_t& value) {
    if (bit_count_ < n) {
      int32_t rc = need_bits(n);
      if (rc < 0) return rc;
    }
    value = take_bits(n);
    return 0;
  }
  int32_t decode_careful(const uint32_t* table, uint32_t root, uint32_t& entry);

  // Output.
  int32_t flush_full();
  int32_t copy_match(uint32_t length, uint32_t distance);

  int32_t stored_block();
  int32_t dynamic_tables();
  void fixed_tables();
  int32_t huffman_block();
  int32_t fast_loop(bool& block_done);

  decoder_state& s_;
  void* context_;
  deflate_read_fn read_;
  deflate_write_fn write_;
  uint32_t in_position_ = 0;
  uint32_t in_fill_ = 0;
  bool in_ended_ = false;
  // Bits from bit_count_ upward must be zero between method calls, because pull_byte ORs the next
  // byte in there.
  uint64_t bits_ = 0;
  uint32_t bit_count_ = 0;
  uint32_t out_ = window;        // next output position
  uint32_t out_start_ = window;  // first position that holds output of this stream
};

// Puts one byte above the bits held. Callers pull only while they lack bits for a code of at most
// 15 bits or a field of at most 16, so the shift stays within the register.
bool decoder::pull_byte() {
  if (in_position_ == in_fill_) {
    if (in_ended_) return false;
    int32_t got = read_(context_, window, s_.input);
    // No bytes, an error or an impossible count all end the input for good; read is not called
    // again.
    if (got <= 0 || got > window) {
      in_ended_ = true;
      return false;
    }
    in_position_ = 0;
    in_fill_ = uint32_t(got);
  }
  bits_ |= uint64_t(s_.input[in_position_++]) << bit_count_;
  bit_count_ += 8;
  return true;
}

int32_t decoder::need_bits(uint32_t n) {
  while (bit_count_ < n)
    if (!pull_byte()) return compression_read_failed;
  return 0;
}

// Looks up with the bits held, missing ones being zero, and accepts an entry only if all the bits
// it uses are present. With 3 bits held, an entry of 7 bits pulls another byte and the lookup
// starts over. So a stream that ends right after its last code still decodes.
int32_t decoder::decode_careful(const uint32_t* table, uint32_t root, uint32_t& entry) {
  for (;;) {
    uint32_t e = table[low_bits(bits_, root)];
    uint32_t total = inflate_entry::bits(e);
    if (e & inflate_entry::subtable) {
      e = table[inflate_entry::value(e) + low_bits(bits_ >> root, inflate_entry::extra(e))];
      total = root + inflate_entry::bits(e);
    }
    if (total <= bit_count_) {
      bits_ >>= total;
      bit_count_ -= total;
      entry = e;
      return 0;
    }
    if (!pull_byte()) return compression_read_failed;
  }
}

// Call only with out_ at or past output_end. With out_ at 65600 it writes 32768 bytes, moves 32832
// down and leaves out_ at 32832, so 64 new bytes still wait to be written.
int32_t decoder::flush_full() {
  if (write_(context_, window, s_.output + window) != window) return compression_write_refused;
  // More than a window may move, so source and destination can overlap.
  std::memmove(s_.output, s_.output + window, out_ - window);
  out_ -= window;
  out_start_ = out_start_ > uint32_t(window) ? out_start_ - window : 0;
  return 0;
}

int32_t decoder::copy_match(uint32_t length, uint32_t distance) {
  if (distance > out_ - out_start_) return inflate_distance_too_far;
  uint8_t* to = s_.output + out_;
  const uint8_t* from = to - distance;
  // At distance 8 or more each 8-byte step reads only bytes already written. It may write up to 7
  // bytes past the match, which out_ does not count.
  if (distance >= 8) {
    uint8_t* stop = to + length;
    do {
      std::memcpy(to, from, 8);
      to += 8;
      from += 8;
    } while (to < stop);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    // Source and destination may overlap here, so bytes go one at a time: after abc, distance 3
    // and length 7 append abcabca.
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
  }
  out_ += length;
  return 0;
}

int32_t decoder::stored_block() {
  // Bytes enter the register whole, so the count modulo 8 is the unread part of the current byte,
  // which a stored block skips.
  take_bits(bit_count_ & 7);
  uint32_t len = 0, nlen = 0;
  int32_t rc = read_field(16, len);
  if (rc == 0) rc = read_field(16, nlen);
  if (rc < 0) return rc;
  if (len != (~nlen & 0xFFFF)) return inflate_bad_stored_length;
  while (len > 0) {
    if (out_ >= uint32_t(output_end) && (rc = flush_full()) < 0) return rc;
    if (bit_count_ >= 8) {  // whole bytes still in the register come first
      s_.output[out_++] = uint8_t(take_bits(8));
      --len;
      continue;
    }
    // The register is empty here, its count being a multiple of 8 after alignment, so copying
    // straight from input keeps the byte order. pull_byte refills an empty input buffer.
    if (in_position_ == in_fill_) {
      if (!pull_byte()) return compression_read_failed;
      s_.output[out_++] = uint8_t(take_bits(8));
      --len;
      continue;
    }
    uint32_t piece = len;
    if (piece > in_fill_ - in_position_) piece = in_fill_ - in_position_;
    if (piece > output_end - out_) piece = output_end - out_;
    std::memcpy(s_.output + out_, s_.input + in_position_, piece);
    in_position_ += piece;
    out_ += piece;
    len -= piece;
  }
  return 0;
}

void decoder::fixed_tables() {
  // Symbols 286 and 287 hold their places in the fixed code but decode as invalid.
  uint8_t lengths[288];
  for (int i = 0; i < 288; ++i) lengths[i] = uint8_t(i < 286 ? deflate_fixed_literal_length(i) : 8);
  build_inflate_table(inflate_alphabet::literal_length, lengths, 288, s_.literal_table,
                      inflate_literal_root, inflate_literal_table_size);
  for (int i = 0; i < 32; ++i) lengths[i] = deflate_fixed_distance_length;
  build_inflate_table(inflate_alphabet::distance, lengths, 32, s_.distance_table,
                      inflate_distance_root, inflate_distance_table_size);
}

int32_t decoder::dynamic_tables() {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  int32_t rc = read_field(5, hlit);
  if (rc == 0) rc = read_field(5, hdist);
  if (rc == 0) rc = read_field(4, hclen);
  if (rc < 0) return rc;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  // Checked before any length is read, because lengths holds max_code_lengths entries and hlit +
  // hdist can reach 288 + 32 = 320.
  if (hlit + hdist > uint32_t(max_code_lengths)) return inflate_too_many_lengths;

  uint8_t cl_lengths[deflate_code_length_symbols] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v = 0;
    if ((rc = read_field(3, v)) < 0) return rc;
    cl_lengths[deflate_code_length_order[i]] = uint8_t(v);
  }
  rc = build_inflate_table(inflate_alphabet::code_length, cl_lengths, deflate_code_length_symbols,
                           s_.code_length_table, inflate_code_length_root,
                           1 << inflate_code_length_root);
  if (rc < 0) return rc;

  uint8_t lengths[max_code_lengths];
  const uint32_t total = hlit + hdist;
  uint32_t filled = 0;
  int previous = -1;
  // Literal and distance lengths form one run, so a repeat may cross from one into the other.
  // Symbol 16 repeats the previous length; 17 and 18 write zeros and make 0 the previous length.
  while (filled < total) {
    uint32_t e = 0;
    if ((rc = decode_careful(s_.code_length_table, inflate_code_length_root, e)) < 0) return rc;
    if (e & inflate_entry::invalid) return inflate_invalid_code;
    uint32_t symbol = inflate_entry::value(e);
    if (symbol < 16) {
      lengths[filled++] = uint8_t(symbol);
      previous = int(symbol);
      continue;
    }
    uint32_t repeat = 0, value = 0;
    if (symbol == 16) {
      if (previous < 0) return inflate_repeat_without_length;
      if ((rc = read_field(2, repeat)) < 0) return rc;
      repeat += 3;
      value = uint32_t(previous);
    } else if (symbol == 17) {
      if ((rc = read_field(3, repeat)) < 0) return rc;
      repeat += 3;
      previous = 0;
    } else {
      if ((rc = read_field(7, repeat)) < 0) return rc;
      repeat += 11;
      previous = 0;
    }
    if (filled + repeat > total) return inflate_repeat_overrun;
    std::memset(lengths + filled, int(value), repeat);
    filled += repeat;
  }
  uint8_t literal_lengths[286];
  for (uint32_t i = 0; i < 286; ++i) literal_lengths[i] = i < hlit ? lengths[i] : 0;
  rc = build_inflate_table(inflate_alphabet::literal_length, literal_lengths, 286, s_.literal_table,
                           inflate_literal_root, inflate_literal_table_size);
  if (rc < 0) return rc;
  return build_inflate_table(inflate_alphabet::distance, lengths + hlit, int(hdist),
                             s_.distance_table, inflate_distance_root, inflate_distance_table_size);
}

// Decodes symbols while the input holds 8 bytes and the output has room.
int32_t decoder::fast_loop(bool& block_done) {
  const uint32_t* lit = s_.literal_table;
  const uint32_t* dist = s_.distance_table;
  const uint8_t* input = s_.input;
  uint8_t* output = s_.output;
  uint64_t bits = bits_;
  uint32_t count = bit_count_;
  uint32_t in = in_position_;
  uint32_t out = out_;
  int32_t rc = 0;
  // With in below in_stop, an 8-byte load ends inside the filled input. Under 8 bytes the loop
  // does not run.
  const uint32_t in_stop = in_fill_ >= 8 ? in_fill_ - 8 : 0;
  constexpr uint64_t lit_mask = (1u << inflate_literal_root) - 1;
  constexpr uint64_t dist_mask = (1u << inflate_distance_root) - 1;
  while (in < in_stop && out < uint32_t(output_end)) {
    // Refills to at least 56 bits without a branch. With count 13 it takes (63 - 13) >> 3 = 6
    // whole bytes and count becomes 61; bits of a seventh byte lie above count, and the next
    // refill ORs the same values over them. A length and distance pair needs at most 15 + 5 + 15 +
    // 13 = 48 bits, so one refill per round is enough.
    bits |= load64(input + in) << count;
    in += (63 - count) >> 3;
    count |= 56;

    uint32_t e = lit[bits & lit_mask];
    if (e & inflate_entry::subtable) {
      bits >>= inflate_literal_root;
      count -= inflate_literal_root;
      e = lit[inflate_entry::value(e) + low_bits(bits, inflate_entry::extra(e))];
    }
    bits >>= inflate_entry::bits(e);
    count -= inflate_entry::bits(e);
    if (e & inflate_entry::literal) {
      output[out++] = uint8_t(e >> 16);
      // A second literal when its code is already in the register.
      uint32_t e2 = lit[bits & lit_mask];
      if ((e2 & inflate_entry::literal) && inflate_entry::bits(e2) <= count) {
        bits >>= inflate_entry::bits(e2);
        count -= inflate_entry::bits(e2);
        output[out++] = uint8_t(e2 >> 16);
      }
      continue;
    }
    if (!(e & inflate_entry::length)) {
      if (e & inflate_entry::end_of_block) {
        block_done = true;
      } else {
        rc = (e & inflate_entry::refused) ? inflate_bad_length_or_distance : inflate_invalid_code;
      }
      break;
    }
    uint32_t extra = inflate_entry::extra(e);
    uint32_t extra_value = uint32_t(low_bits(bits, extra));
    // 227 + 31 would be 258, the length that symbol 285 stands for, so this spelling is refused.
    if ((e & inflate_entry::check_284) && extra_value == 31) {
      rc = inflate_bad_length_or_distance;
      break;
    }
    uint32_t length = inflate_entry::value(e) + extra_value;
    bits >>= extra;
    count -= extra;

    uint32_t d = dist[bits & dist_mask];
    if (d & inflate_entry::subtable) {
      bits >>= inflate_distance_root;
      count -= inflate_distance_root;
      d = dist[inflate_entry::value(d) + low_bits(bits, inflate_entry::extra(d))];
    }
    bits >>= inflate_entry::bits(d);
    count -= inflate_entry::bits(d);
    if (!(d & inflate_entry::length)) {
      rc = (d & inflate_entry::refused) ? inflate_bad_length_or_distance : inflate_invalid_code;
      break;
    }
    extra = inflate_entry::extra(d);
    uint32_t distance = inflate_entry::value(d) + uint32_t(low_bits(bits, extra));
    bits >>= extra;
    count -= extra;
    if (distance > out - out_start_) {
      rc = inflate_distance_too_far;
      break;
    }
    uint8_t* to = output + out;
    const uint8_t* from = to - distance;
    out += length;
    // Sixteen bytes are copied even for a match of 3; out moves by the true length, so the surplus
    // is overwritten or ignored.
    if (distance >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + 8, from + 8, 8);
      if (length > 16) {
        uint8_t* stop = output + out;
        to += 16;
        from += 16;
        do {
          std::memcpy(to, from, 8);
          to += 8;
          from += 8;
        } while (to < stop);
      }
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
  }
  // Clears the partial byte above count. stored_block copies input past the register, so stale
  // bits left there would mix with a later byte in pull_byte.
  bits_ = low_bits(bits, count);
  bit_count_ = count;
  in_position_ = in;
  out_ = out;
  return rc;
}

// Alternates between fast_loop and single careful symbols. A careful symbol near the end of the
// input pulls in the next chunk, after which fast_loop can run again.
int32_t decoder::huffman_block() {
  for (;;) {
    int32_t rc = 0;
    if (out_ >= uint32_t(output_end) && (rc = flush_full()) < 0) return rc;
    bool block_done = false;
    if ((rc = fast_loop(block_done)) < 0) return rc;
    if (block_done) return 0;
    // Flush before the careful path: the buffer has room for just one match that starts below
    // output_end.
    if (out_ >= uint32_t(output_end)) continue;

    // One symbol the careful way.
    uint32_t e = 0;
    if ((rc = decode_careful(s_.literal_table, inflate_literal_root, e)) < 0) return rc;
    if (e & inflate_entry::literal) {
      s_.output[out_++] = uint8_t(e >> 16);
      continue;
    }
    if (e & inflate_entry::end_of_block) return 0;
    if (e & inflate_entry::refused) return inflate_bad_length_or_distance;
    if (!(e & inflate_entry::length)) return inflate_invalid_code;
    uint32_t extra_value = 0;
    if ((rc = read_field(inflate_entry::extra(e), extra_value)) < 0) return rc;
    if ((e & inflate_entry::check_284) && extra_value == 31) return inflate_bad_length_or_distance;
    uint32_t length = inflate_entry::value(e) + extra_value;
    uint32_t d = 0;
    if ((rc = decode_careful(s_.distance_table, inflate_distance_root, d)) < 0) return rc;
    if (d & inflate_entry::refused) return inflate_bad_length_or_distance;
    if (!(d & inflate_entry::length)) return inflate_invalid_code;
    if ((rc = read_field(inflate_entry::extra(d), extra_value)) < 0) return rc;
    if ((rc = copy_match(length, inflate_entry::value(d) + extra_value)) < 0) return rc;
  }
}

int32_t decoder::run(uint8_t* leftover) {
  // The count is 0 from the start, so each error return leaves it so.
  if (leftover != nullptr) std::memset(leftover, 0, 4);
  for (;;) {
    uint32_t header = 0;
    int32_t rc = read_field(3, header);
    if (rc < 0) return rc;
    const bool final_block = header & 1;
    switch (header >> 1) {
      case deflate_block_stored:
        rc = stored_block();
        break;
      case deflate_block_fixed:
        fixed_tables();
        rc = huffman_block();
        break;
      case deflate_block_dynamic:
        rc = dynamic_tables();
        if (rc == 0) rc = huffman_block();
        break;
      default:
        return inflate_bad_block_type;
    }
    if (rc < 0) return rc;
    if (final_block) break;
  }
  // A last match may have filled the window; flushing first keeps the final piece below 32768
  // bytes.
  if (out_ >= uint32_t(output_end)) {
    int32_t rc = flush_full();
    if (rc < 0) return rc;
  }
  int32_t rest = int32_t(out_) - window;
  if (write_(context_, rest, s_.output + window) != rest) return compression_write_refused;

  if (leftover != nullptr) {
    // Whole bytes in the register were read before those at in_position_, so they go out first.
    take_bits(bit_count_ & 7);
    uint32_t n = 0;
    uint8_t* bytes = leftover + 4;
    while (bit_count_ >= 8 && n < uint32_t(window)) bytes[n++] = uint8_t(take_bits(8));
    uint32_t tail = in_fill_ - in_position_;
    if (tail > window - n) tail = window - n;
    std::memcpy(bytes + n, s_.input + in_position_, tail);
    n += tail;
    leftover[0] = uint8_t(n);
    leftover[1] = uint8_t(n >> 8);
    leftover[2] = uint8_t(n >> 16);
    leftover[3] = uint8_t(n >> 24);
  }
  return 0;
}

struct state_releaser {
  decoder_state* state = nullptr;
  ~state_releaser() { std::free(state); }
};

thread_local state_releaser thread_state;

}  // namespace

int32_t inflate_buffer(void* context, deflate_read_fn read, deflate_write_fn write,
                       uint8_t* leftover) {
  decoder_state* state = thread_state.state;
  bool temporary = false;
  // A state in use means a callback of a running decode has called in here; it gets its own state,
  // freed below, while a thread's first state is kept.
  if (state == nullptr || state->in_use) {
    state = static_cast<decoder_state*>(std::malloc(sizeof(decoder_state)));
    if (state == nullptr) {
      if (leftover != nullptr) std::memset(leftover, 0, 4);
      return compression_no_memory;
    }
    state->in_use = false;
    if (thread_state.state == nullptr)
      thread_state.state = state;
    else
      temporary = true;
  }
  state->in_use = true;
  decoder d(*state, context, read, write);
  int32_t rc = d.run(leftover);
  state->in_use = false;
  if (temporary) std::free(state);
  return rc;
}

}  // namespace tavrin
