// Test-only GIF files made by hand: an LZW coder that tracks the decoder's
// code width, sub-block packing and the file's blocks.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrin::test {

using gif_bytes = std::vector<uint8_t>;

// Packs codes into bytes from the lowest bit up. A new code lands above the bits still waiting in
// acc, so put(4, 3) then put(7, 3) leaves 4 | 7 << 3 = 60 there. At most 7 bits wait between
// calls, so a 12-bit code fits easily. Codes are not masked and must fit their width.
struct lzw_bits {
  gif_bytes out;
  uint32_t acc = 0, count = 0;
  void put(uint32_t code, uint32_t width) {
    acc |= code << count;
    count += width;
    while (count >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  // Pads the last partial byte with zero bits. acc and count are not reset, so call it once, after
  // the last code.
  gif_bytes finish() {
    if (count > 0) out.push_back(uint8_t(acc));
    return out;
  }
};

// LZW codes of `indexes`, starting with a clear code; with `clear_when_full`
// a clear code follows a full table, otherwise the table stays full.
inline gif_bytes lzw_encode(const gif_bytes& indexes, uint32_t min_size, bool clear_when_full = true) {
  // For min_size 2 this gives clear 4, end 5, first free code 6 and a first width of 3 bits.
  const uint32_t clear = 1u << min_size, end = clear + 1;
  lzw_bits bits;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
  // enc_next numbers the encoder's strings. dec_next follows the decoder, which cannot add an
  // entry on the first code after a clear and so runs one behind. The width must follow dec_next,
  // or the two sides would split the bits differently.
  uint32_t enc_next = end + 1, dec_next = end + 1, width = min_size + 1;
  bool after_clear = true;
  auto emit = [&](uint32_t code) {
    bits.put(code, width);
    if (!after_clear && dec_next < 4096) ++dec_next;
    after_clear = false;
    // With min_size 2, dec_next is 6, 7 and 8 after the first three codes, so the fourth is
    // written in 4 bits.
    if ((1u << width) == dec_next && width < 12) ++width;
  };
  auto restart = [&] {
    // The clear code still goes out at the old width, because the decoder resets only after
    // reading it.
    bits.put(clear, width);
    dict.clear();
    enc_next = dec_next = end + 1;
    width = min_size + 1;
    after_clear = true;
  };
  restart();
  if (indexes.empty()) {
    bits.put(end, width);
    return bits.finish();
  }
  // current is the code of the longest string matched so far; a single index is its own code, so
  // indexes must be below clear.
  uint32_t current = indexes[0];
  for (size_t i = 1; i < indexes.size(); ++i) {
    auto key = std::make_pair(current, indexes[i]);
    auto found = dict.find(key);
    if (found != dict.end()) {
      current = found->second;
      continue;
    }
    emit(current);
    if (enc_next < 4096) {
      // For 1, 1, 1 the first 1 is emitted and the pair becomes code 6, which then covers the
      // other two: 4, 1, 6, 5.
      dict[key] = enc_next++;
    } else if (clear_when_full) {
      restart();
    }
    current = indexes[i];
  }
  emit(current);
  bits.put(end, width);
  return bits.finish();
}

inline void put_u16(gif_bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Each block is a length byte and up to 255 bytes, and a zero length ends the chain. 600 bytes
// become blocks of 255, 255 and 90; empty data gives just the zero.
inline void put_sub_blocks(gif_bytes& b, const gif_bytes& data) {
  for (size_t at = 0; at < data.size(); at += 255) {
    size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  b.push_back(0);
}

// Header and logical screen; `table` holds 3 bytes per entry (empty: none,
// with `bits` giving the grey ramp's size).
inline gif_bytes gif_start(const char* version, uint32_t width, uint32_t height, const gif_bytes& table,
                           uint32_t bits = 0, uint8_t background = 0) {
  gif_bytes b(version, version + 6);
  put_u16(b, width);
  put_u16(b, height);
  if (!table.empty()) {
    // Finds the smallest power of two that holds the table: 12 bytes give bits 1 (4 entries), 15
    // bytes give bits 2 (8 entries, padded with zeros below). The field has three bits, so a table
    // may hold at most 768 bytes.
    bits = 0;
    while ((3u << (bits + 1)) < table.size()) ++bits;
  }
  b.push_back(uint8_t((table.empty() ? 0 : 0x80) | bits));
  b.push_back(background);
  b.push_back(0);
  b.insert(b.end(), table.begin(), table.end());
  if (!table.empty()) b.resize(b.size() + (3u << (bits + 1)) - table.size(), 0);
  return b;
}

// A negative transparent clears the flag bit and stores index 0, so index 0 itself can still be
// chosen as transparent.
inline void gif_control(gif_bytes& b, uint32_t delay, int transparent, uint32_t disposal = 0) {
  gif_bytes c = {0x21, 0xF9, 4, uint8_t((disposal << 2) | (transparent >= 0 ? 1 : 0)), 0, 0,
                 uint8_t(transparent >= 0 ? transparent : 0), 0};
  c[4] = uint8_t(delay);
  c[5] = uint8_t(delay >> 8);
  b.insert(b.end(), c.begin(), c.end());
}

inline void gif_loop(gif_bytes& b, uint32_t count) {
  std::string s = "\x21\xFF\x0BNETSCAPE2.0";
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(3);
  b.push_back(1);
  put_u16(b, count);
  b.push_back(0);
}

// Row-order indexes of an interlaced frame, in the order they are stored.
inline gif_bytes interlace_rows(const gif_bytes& indexes, uint32_t width, uint32_t height) {
  gif_bytes out;
  // The passes take every 8th row from 0, every 8th from 4, every 4th from 2 and every 2nd from 1.
  // Five rows are stored as 0, 4, 2, 1, 3; in a short frame some passes are empty.
  const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (uint32_t y = start[p]; y < height; y += step[p])
      out.insert(out.end(), indexes.begin() + long(y * width), indexes.begin() + long((y + 1) * width));
  return out;
}

inline void gif_frame(gif_bytes& b, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                      const gif_bytes& indexes, uint32_t min_size, bool interlaced = false,
                      const gif_bytes& local = {}, bool clear_when_full = true) {
  b.push_back(0x2C);
  put_u16(b, left);
  put_u16(b, top);
  put_u16(b, width);
  put_u16(b, height);
  uint32_t bits = 0;
  if (!local.empty())
    while ((3u << (bits + 1)) < local.size()) ++bits;
  b.push_back(uint8_t((local.empty() ? 0 : 0x80 | bits) | (interlaced ? 0x40 : 0)));
  b.insert(b.end(), local.begin(), local.end());
  if (!local.empty()) b.resize(b.size() + (3u << (bits + 1)) - local.size(), 0);
  // The code size stands outside the sub-blocks and must be the one the codes were made with.
  // Interlacing reorders rows before coding, so callers pass indexes in plain row order.
  b.push_back(uint8_t(min_size));
  put_sub_blocks(b, lzw_encode(interlaced ? interlace_rows(indexes, width, height) : indexes, min_size,
                               clear_when_full));
}

}  // namespace tavrin::test
