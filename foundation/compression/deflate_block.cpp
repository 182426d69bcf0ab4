// foundation/compression/deflate_block.cpp: block coding of the compressor.
#include "foundation/compression/deflate_block.h"

#include <algorithm>
#include <atomic>

#include "foundation/compression/deflate.h"
#include "foundation/compression/dynamic_block_floor.h"

namespace tavrin {

namespace {

constexpr deflate_code_tables make_code_tables() {
  deflate_code_tables t{};
  for (int code = 0; code < 29; ++code) {
    int base = deflate_length_base[code];
    int span = 1 << deflate_length_extra[code];
    for (int i = 0; i < span && base + i <= 258; ++i) t.length_code[base + i - 3] = uint8_t(code);
  }
  t.length_code[258 - 3] = 28;  // 258 has its own symbol, not 284 + 31
  for (int code = 0; code < 30; ++code) {
    int base = deflate_distance_base[code];
    int span = 1 << deflate_distance_extra[code];
    for (int d = base; d < base + span; ++d) {
      if (d <= 256)
        t.distance_code[d - 1] = uint8_t(code);
      else
        t.distance_code[256 + ((d - 1) >> 7)] = uint8_t(code);
    }
  }
  return t;
}

// Codes of one block, bit-reversed so that they go out least significant first.
struct block_codes {
  uint8_t literal_length[deflate_literal_symbols];
  uint16_t literal_code[deflate_literal_symbols];
  uint8_t distance_length[deflate_distance_symbols];
  uint16_t distance_code[deflate_distance_symbols];
};

void reverse_codes(int count, const uint8_t* length, uint16_t* code) {
  for (int i = 0; i < count; ++i) code[i] = uint16_t(reverse_bits(code[i], length[i]));
}

const block_codes& fixed_codes() {
  static const block_codes codes = [] {
    block_codes c{};
    for (int i = 0; i < deflate_literal_symbols; ++i) {
      c.literal_length[i] = uint8_t(deflate_fixed_literal_length(i));
      uint32_t code = i < 144 ? 0x30 + i : i < 256 ? 0x190 + (i - 144) : i < 280 ? i - 256 : 0xC0 + (i - 280);
      c.literal_code[i] = uint16_t(code);
    }
    for (int i = 0; i < deflate_distance_symbols; ++i) {
      c.distance_length[i] = deflate_fixed_distance_length;
      c.distance_code[i] = uint16_t(i);
    }
    reverse_codes(deflate_literal_symbols, c.literal_length, c.literal_code);
    reverse_codes(deflate_distance_symbols, c.distance_length, c.distance_code);
    return c;
  }();
  return codes;
}

// Bits of the symbols' data under the given code lengths, extra bits included:
// over the used set when there is one, else over every symbol (an unused
// one adds nothing).
uint64_t data_bits(const deflate_block_frequencies& f, const deflate_used_symbols* used,
                   const uint8_t* literal_length, const uint8_t* distance_length) {
  uint64_t bits = 0;
  auto add_literal = [&](int i) {
    int extra = i > 256 ? deflate_length_extra[i - 257] : 0;
    bits += uint64_t(f.literal[i]) * uint64_t(literal_length[i] + extra);
  };
  auto add_distance = [&](int i) {
    bits += uint64_t(f.distance[i]) * uint64_t(distance_length[i] + deflate_distance_extra[i]);
  };
  if (used) {
    deflate_for_each_used(used->literal, deflate_used_symbols::literal_words, add_literal);
    deflate_for_each_used(&used->distance, 1, add_distance);
    return bits;
  }
  for (int i = 0; i < deflate_literal_symbols; ++i) add_literal(i);
  for (int i = 0; i < deflate_distance_symbols; ++i) add_distance(i);
  return bits;
}

// The code-length sequence of a dynamic header, run-length coded: each entry
// holds the symbol 0..18 in bits 0..7 and its repeat count in bits 8..15.
int run_length_code(const uint8_t* lengths, int count, uint16_t* out) {
  int n = 0;
  int i = 0;
  while (i < count) {
    uint8_t v = lengths[i];
    int r = 1;
    while (i + r < count && lengths[i + r] == v) ++r;
    i += r;
    if (v == 0) {
      while (r >= 11) {
        int c = r < 138 ? r : 138;
        out[n++] = uint16_t(18 | (c << 8));
        r -= c;
      }
      if (r >= 3) {
        out[n++] = uint16_t(17 | (r << 8));
        r = 0;
      }
    }
    if (r > 0) {
      out[n++] = v;
      --r;
      while (r >= 3) {
        int c = r < 6 ? r : 6;
        out[n++] = uint16_t(16 | (c << 8));
        r -= c;
      }
      while (r > 0) {
        out[n++] = v;
        --r;
      }
    }
  }
  return n;
}

// The symbols go out through a local bit register: each symbol, with its
// extra bits, adds at most 48 bits, and whole bytes leave once 16 or more
// bits wait, so the register never overflows.
void write_symbols(deflate_writer& w, const block_codes& c, const deflate_symbol* symbols,
                   int symbol_count) {
  uint64_t bits = w.bits;
  uint32_t count = w.bit_count;
  auto drain = [&] {
    w.bits = bits;
    w.bit_count = count;
    deflate_writer_drain(w);
    bits = w.bits;
    count = w.bit_count;
  };
  for (int i = 0; i < symbol_count; ++i) {
    if (count >= 16) drain();
    deflate_symbol s = symbols[i];
    if (!(s & deflate_match_flag)) {
      bits |= uint64_t(c.literal_code[s]) << count;
      count += c.literal_length[s];
      continue;
    }
    uint32_t length_minus_3 = s & 0xFF;
    uint32_t distance = s >> 9;
    uint32_t lc = deflate_codes.length_code[length_minus_3];
    uint32_t ls = 257 + lc;
    bits |= uint64_t(c.literal_code[ls]) << count;
    count += c.literal_length[ls];
    bits |= uint64_t(length_minus_3 + 3 - deflate_length_base[lc]) << count;
    count += deflate_length_extra[lc];
    uint32_t dc = deflate_distance_code(distance);
    bits |= uint64_t(c.distance_code[dc]) << count;
    count += c.distance_length[dc];
    bits |= uint64_t(distance - deflate_distance_base[dc]) << count;
    count += deflate_distance_extra[dc];
  }
  if (count >= 16) drain();
  w.bits = bits;
  w.bit_count = count;
  deflate_put_bits(w, c.literal_code[deflate_end_of_block], c.literal_length[deflate_end_of_block]);
}

// A block of type stored or fixed: the type bits and the body.
void write_plain_block(deflate_writer& w, bool stored, const deflate_symbol* symbols, int symbol_count,
                       const uint8_t* raw, uint32_t raw_count) {
  deflate_put_bits(w, stored ? deflate_block_stored : deflate_block_fixed, 2);
  if (!stored) {
    write_symbols(w, fixed_codes(), symbols, symbol_count);
    return;
  }
  uint8_t header[4];
  header[0] = uint8_t(raw_count);
  header[1] = uint8_t(raw_count >> 8);
  header[2] = uint8_t(~raw_count);
  header[3] = uint8_t(~raw_count >> 8);
  deflate_put_bytes(w, header, 4);
  deflate_put_bytes(w, raw, raw_count);
}

// Whether a block of at least `block_bits` (its final-block bit, already
// written, included) makes the stream pass the writer's limit; if so the
// writer fails with compression_output_full. Every size estimate here is at
// most what the block really takes, so no stream that fits is stopped.
bool passes_limit(const deflate_writer& w, uint64_t block_bits) {
  if (w.limit == ~uint64_t(0) || block_bits == 0) return false;
  return deflate_bits_written(w) + block_bits - 1 > 8 * w.limit;
}

bool exceeds_limit(deflate_writer& w, uint64_t block_bits) {
  if (!passes_limit(w, block_bits)) return false;
  if (w.error == 0) w.error = compression_output_full;
  return true;
}

// Up to this many symbols a block's passes visit its used set, read from
// its symbols; a larger block's passes scan all 316 frequencies.
constexpr int listed_symbols_most = 128;

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> dynamic_floor{true};
bool dynamic_floor_allowed() { return dynamic_floor.load(std::memory_order_relaxed); }
#else
constexpr bool dynamic_floor_allowed() { return true; }
#endif

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void set_deflate_dynamic_floor(bool on) { dynamic_floor.store(on, std::memory_order_relaxed); }
#endif

constinit const deflate_code_tables deflate_codes = make_code_tables();

deflate_used_symbols deflate_list_used_symbols(const deflate_symbol* symbols, int symbol_count) {
  deflate_used_symbols used{};
  auto mark = [&](uint32_t symbol) { used.literal[symbol >> 6] |= uint64_t(1) << (symbol & 63); };
  mark(deflate_end_of_block);
  for (int i = 0; i < symbol_count; ++i) {
    const deflate_symbol s = symbols[i];
    if (!(s & deflate_match_flag)) {
      mark(s);
      continue;
    }
    mark(257 + deflate_codes.length_code[s & 0xFF]);
    used.distance |= uint64_t(1) << deflate_distance_code(s >> 9);
  }
  return used;
}

void deflate_write_block(deflate_writer& w, deflate_block_frequencies& f,
                         const deflate_symbol* symbols, int symbol_count,
                         const uint8_t* raw, uint32_t raw_count) {
  f.literal[deflate_end_of_block] = 1;
  const block_codes& fixed = fixed_codes();
  deflate_used_symbols listed;
  const deflate_used_symbols* used = nullptr;
  if (symbol_count <= listed_symbols_most) {
    listed = deflate_list_used_symbols(symbols, symbol_count);
    used = &listed;
  }
  const uint64_t fixed_bits = 3 + data_bits(f, used, fixed.literal_length, fixed.distance_length);
  const uint64_t stored_bits = 8 * uint64_t(raw_count) + 35;
  uint64_t floor_bits = dynamic_floor_allowed() ? dynamic_block_floor_bits(f, used) : 0;
  // The header's part of the floor only raises it, by a bounded amount, so
  // it is needed only when the floor alone neither passes the limit nor
  // loses to a plain block, and the raised floor could do either.
  const uint64_t plain_bits = std::min(fixed_bits, stored_bits);
  const uint64_t raised_at_most = floor_bits + dynamic_block_floor_more_bits_at_most;
  if (floor_bits != 0 && floor_bits < plain_bits && !passes_limit(w, std::min(plain_bits, floor_bits)) &&
      (raised_at_most >= plain_bits || passes_limit(w, std::min(plain_bits, raised_at_most))))
    floor_bits += dynamic_block_floor_more_bits(f, used);
  // A stream that can no longer fit its limit ends here, before any code is
  // built or any symbol written (it would fail at its end all the same).
  if (exceeds_limit(w, std::min({fixed_bits, stored_bits, floor_bits}))) return;
  // Small blocks are mostly decided here, before any dynamic code is built:
  // the dynamic size is at least the floor, and a tie goes to stored or fixed.
  if (floor_bits >= std::min(fixed_bits, stored_bits)) {
    write_plain_block(w, stored_bits <= fixed_bits, symbols, symbol_count, raw, raw_count);
    return;
  }

  block_codes dyn;
  huffman_code_lengths(deflate_literal_symbols, f.literal, deflate_max_code_length,
                       dyn.literal_length, dyn.literal_code);
  huffman_code_lengths(deflate_distance_symbols, f.distance, deflate_max_code_length,
                       dyn.distance_length, dyn.distance_code);
  int hlit = deflate_literal_symbols;
  while (hlit > 257 && dyn.literal_length[hlit - 1] == 0) --hlit;
  int hdist = deflate_distance_symbols;
  while (hdist > 1 && dyn.distance_length[hdist - 1] == 0) --hdist;

  uint8_t sequence[deflate_literal_symbols + deflate_distance_symbols];
  for (int i = 0; i < hlit; ++i) sequence[i] = dyn.literal_length[i];
  for (int i = 0; i < hdist; ++i) sequence[hlit + i] = dyn.distance_length[i];
  uint16_t runs[deflate_literal_symbols + deflate_distance_symbols];
  int run_count = run_length_code(sequence, hlit + hdist, runs);

  int32_t cl_frequency[deflate_code_length_symbols] = {};
  for (int i = 0; i < run_count; ++i) ++cl_frequency[runs[i] & 0xFF];
  uint8_t cl_length[deflate_code_length_symbols];
  uint16_t cl_code[deflate_code_length_symbols];
  huffman_code_lengths(deflate_code_length_symbols, cl_frequency, 7, cl_length, cl_code);
  int hclen = deflate_code_length_symbols;
  while (hclen > 4 && cl_length[deflate_code_length_order[hclen - 1]] == 0) --hclen;

  static constexpr int cl_extra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
  uint64_t header_bits = 17 + 3 * uint64_t(hclen);
  for (int i = 0; i < deflate_code_length_symbols; ++i)
    header_bits += uint64_t(cl_frequency[i]) * uint64_t(cl_length[i] + cl_extra[i]);
  uint64_t dynamic_bits = header_bits + data_bits(f, used, dyn.literal_length, dyn.distance_length);
  if (exceeds_limit(w, std::min({fixed_bits, stored_bits, dynamic_bits}))) return;

  // The smallest estimate wins; on a tie stored goes before fixed, fixed before dynamic.
  if (std::min(fixed_bits, stored_bits) <= dynamic_bits) {
    write_plain_block(w, stored_bits <= fixed_bits, symbols, symbol_count, raw, raw_count);
    return;
  }
  deflate_put_bits(w, deflate_block_dynamic, 2);
  deflate_put_bits(w, uint32_t(hlit - 257), 5);
  deflate_put_bits(w, uint32_t(hdist - 1), 5);
  deflate_put_bits(w, uint32_t(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) deflate_put_bits(w, cl_length[deflate_code_length_order[i]], 3);
  reverse_codes(deflate_code_length_symbols, cl_length, cl_code);
  for (int i = 0; i < run_count; ++i) {
    int symbol = runs[i] & 0xFF;
    int repeat = runs[i] >> 8;
    deflate_put_bits(w, cl_code[symbol], cl_length[symbol]);
    if (symbol == 16) deflate_put_bits(w, uint32_t(repeat - 3), 2);
    if (symbol == 17) deflate_put_bits(w, uint32_t(repeat - 3), 3);
    if (symbol == 18) deflate_put_bits(w, uint32_t(repeat - 11), 7);
  }
  reverse_codes(deflate_literal_symbols, dyn.literal_length, dyn.literal_code);
  reverse_codes(deflate_distance_symbols, dyn.distance_length, dyn.distance_code);
  write_symbols(w, dyn, symbols, symbol_count);
}

}  // namespace tavrin
