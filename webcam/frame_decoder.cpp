// webcam/frame_decoder.cpp: the frame decoder.
#include "webcam/frame_decoder.h"

#include "foundation/trace.h"
#include "webcam/bit_stream.h"
#include "webcam/huff_lookahead.h"

namespace tavrin {

namespace {

// For an unchanged plane the tables stay unfilled, and no decoder is built from them.
struct plane_header {
  uint32_t method = webcam_method_unchanged;
  huff_table dc, ac;
};

struct plane_decoder {
  huff_decoding_table dc, ac;
  huff_lookahead_table dc_lookahead, ac_lookahead;
  ac_value_lookahead ac_values;
};

// Fills positions 1 to 63; the caller has set position 0 and cleared the rest, because runs of
// zeros are stepped over and not written. Symbol 0x23 at k = 1 means run 2, size 3: the value goes
// to zigzag position 3 and k becomes 4. A block whose last value lands on position 63 ends there,
// with no end-of-block symbol read.
int32_t decode_ac_coefficients(webcam_bit_reader& reader, webcam_block& block,
                               const huff_decoding_table& ac_table) {
  for (uint32_t k = 1; k < 64;) {
    uint32_t rs = decode_huff_symbol(ac_table, reader);
    uint32_t size = rs & 15, run = rs >> 4;
    if (size != 0) {
      if (size > huff_largest_value_size) return webcam_bad_ac_size;
      int32_t value = extend_value(get_bits(size, reader), size);
      k += run;
      if (k > 64) return webcam_run_past_block;
      block[webcam_zigzag[k]] = int16_t(value);
      ++k;
    } else if (rs == ac_symbol_sixteen_zeros) {
      // Sixteen zeros from k = 48 reach 64 and end the block; from k = 49 they reach 65 and are
      // refused.
      k += 16;
      if (k > 64) return webcam_sixteen_zeros_past_block;
    } else if (rs == ac_symbol_end_of_block) {
      break;
    } else {
      return webcam_bad_ac_symbol;
    }
  }
  return 0;
}

// Adds with 16-bit wrap-around: formed in 32 bits, then cut.
int16_t add_wrapping(int16_t stored, int16_t difference) {
  // The unsigned casts avoid sign extension and signed overflow: 32767 + 1 gives 32768, stored as
  // -32768.
  return int16_t(uint16_t(uint32_t(uint16_t(stored)) + uint32_t(uint16_t(difference))));
}

// Any method other than replace is taken as a difference and added to the stored coefficients.
// Unchanged planes do not get here.
void apply_block(uint32_t method, const webcam_block& item, webcam_block& stored) {
  if (method == webcam_method_replace) {
    stored = item;
    return;
  }
  for (uint32_t i = 0; i < webcam_block_size; ++i) stored[i] = add_wrapping(stored[i], item[i]);
}

int32_t read_frame_size(webcam_bit_reader& reader, webcam_codec_state& state) {
  uint32_t width = get_bits(webcam_width_bits, reader);
  uint32_t height = get_bits(webcam_height_bits, reader);
  uint32_t quality = get_bits(webcam_quality_bits, reader);
  if (width > webcam_max_dimension || height > webcam_max_dimension ||
      quality > webcam_max_quality)
    return webcam_bad_frame_header;
  // With the same size and quality the stored coefficients must survive, since unchanged planes,
  // skipped blocks and differences all build on the previous frame. Any change sets the state up
  // anew.
  if (!webcam_state_is_empty(state) && state.width == width && state.height == height &&
      state.quality == quality)
    return 0;
  return init_webcam_codec_state(state, width, height, quality);
}

int32_t read_plane_header(webcam_bit_reader& reader, int32_t p, plane_header& header) {
  header.method = get_bits(webcam_method_bits, reader);
  if (header.method == webcam_method_invalid) {
    write_trace("error: huff_decode_dct_image (plane %d) : bad method\n", p);
    return webcam_bad_method;
  }
  // An unchanged plane carries no tables, so reading on would take bits that belong to the next
  // plane's header.
  if (header.method == webcam_method_unchanged) return 0;
  int32_t rc = receive_huff_table(dc_alphabet_size, header.dc, reader);
  if (rc < 0) {
    write_trace("error: receive_huff_table(dc, plane %d) returned %d\n", p, rc);
    return rc;
  }
  rc = receive_huff_table(ac_alphabet_size, header.ac, reader);
  if (rc < 0) {
    write_trace("error: receive_huff_table(ac, plane %d) returned %d\n", p, rc);
    return rc;
  }
  return 0;
}

int32_t build_plane_decoder(const plane_header& header, int32_t p, plane_decoder& decoder) {
  int32_t rc = create_huff_decoding_table(header.dc, dc_alphabet_size, decoder.dc);
  // The AC table is tried only when the DC table was accepted, so rc holds the first failure.
  if (rc >= 0) rc = create_huff_decoding_table(header.ac, ac_alphabet_size, decoder.ac);
  if (rc < 0) {
    write_trace("error: create_huff_decoding_table(plane %d) returned %d\n", p, rc);
    return rc;
  }
  // The lookahead tables are derived from the decoding tables, so they are made only once both of
  // those have succeeded.
  make_huff_lookahead_table(decoder.dc, decoder.dc_lookahead);
  make_huff_lookahead_table(decoder.ac, decoder.ac_lookahead);
  make_ac_value_lookahead(decoder.ac, decoder.ac_values);
  return rc;
}

// The natural positions that a coded item wrote, so that its block can be
// cleared again for the next item by clearing just those.
struct written_positions {
  uint8_t at[webcam_block_size];  // the DC term and at most 63 AC terms
  uint32_t count = 0;
};

// huff_decode_dct_coef's item, read from the stream with the lookahead
// tables: the same checks in the same order, the same bits taken. `block`
// comes in all zero.
[[gnu::always_inline]] inline int32_t decode_item(webcam_bit_stream& stream, webcam_block& block,
                                                  written_positions& written,
                                                  const plane_decoder& decoder, uint32_t& skip) {
  skip = 0;
  // One refill serves a symbol together with the value bits after it. The skip path decodes a
  // second symbol, so it refills again first.
  need_bits(32, stream);
  uint32_t s = decode_symbol(decoder.dc_lookahead, stream);
  if (s == dc_symbol_skip_run) {
    need_bits(32, stream);
    uint32_t n = decode_symbol(decoder.dc_lookahead, stream);
    // At most 15 bits follow, so one run skips at most 32767 blocks.
    if (n > 15) return webcam_bad_skip_bit_count;
    skip = take_bits(n, stream);
    return 0;
  }
  if (s > huff_largest_value_size) return webcam_bad_dc_size;
  block[0] = int16_t(extend_value(take_bits(s, stream), s));
  written.at[written.count++] = 0;
  for (uint32_t k = 1; k < 64;) {
    need_bits(32, stream);
    // A coefficient whose code and value bits are all in the next 10 bits.
    uint32_t whole = decoder.ac_values.entries[look_bits(huff_lookahead_bits, stream)];
    // A nonzero entry packs the run in bits 0 to 3, the bits to consume in 8 to 12 and the value
    // in the upper 16. Thus 0x00050602 takes 6 bits, steps over 2 zeros and stores 5. Zero means
    // the table has no whole coefficient here, and the symbol is decoded on its own below.
    if (whole != 0) {
      skip_bits(whole >> 8 & 31, stream);
      k += whole & 15;
      if (k > 64) return webcam_run_past_block;
      block[webcam_zigzag[k]] = int16_t(uint16_t(whole >> 16));
      written.at[written.count++] = webcam_zigzag[k];
      ++k;
      continue;
    }
    uint32_t rs = decode_symbol(decoder.ac_lookahead, stream);
    uint32_t size = rs & 15, run = rs >> 4;
    if (size != 0) {
      if (size > huff_largest_value_size) return webcam_bad_ac_size;
      int32_t value = extend_value(take_bits(size, stream), size);
      k += run;
      if (k > 64) return webcam_run_past_block;
      block[webcam_zigzag[k]] = int16_t(value);
      written.at[written.count++] = webcam_zigzag[k];
      ++k;
    } else if (rs == ac_symbol_sixteen_zeros) {
      k += 16;
      if (k > 64) return webcam_sixteen_zeros_past_block;
    } else if (rs == ac_symbol_end_of_block) {
      break;
    } else {
      return webcam_bad_ac_symbol;
    }
  }
  return 0;
}

int32_t decode_plane_data(webcam_bit_stream& stream, int32_t p, uint32_t method,
                          const plane_decoder& decoder, webcam_plane& plane) {
  const uint64_t block_count = plane.blocks.size();
  // Must be all zero whenever decode_item starts. It is cleared in full once here, and after that
  // only at the positions the last item wrote.
  webcam_block item{};
  written_positions written;
  // A copy of the stream that lives in registers while the plane is read.
  webcam_bit_stream bits = stream;
  for (uint64_t b = 0; b < block_count;) {
    uint32_t skip = 0;
    int32_t rc = decode_item(bits, item, written, decoder, skip);
    if (rc < 0) {
      write_trace("error: huff_decode_dct_coef (plane %d) returned %d\n", p, rc);
      return rc;
    }
    // Skipped blocks keep their stored coefficients, even under the replace method: a run of 3 at
    // block 5 leaves 5, 6 and 7 alone and goes on at 8. The skip path writes nothing to the item,
    // so there is nothing to clear.
    if (skip != 0) {
      b += skip;  // a run past the last block ends the plane
      continue;
    }
    apply_block(method, item, plane.blocks[b]);
    for (uint32_t k = 0; k < written.count; ++k) item[written.at[k]] = 0;
    written.count = 0;
    ++b;
  }
  // The next plane's data begins where this one's ended, so the position must be handed back.
  // After an error it is not, and the caller gives up the frame.
  stream = bits;
  return 0;
}

}  // namespace

// Clears the whole block itself, unlike decode_item, which relies on its caller for that. After a
// skip run the block is all zero and the run length is in skip.
int32_t huff_decode_dct_coef(webcam_bit_reader& reader, webcam_block& block,
                             const huff_decoding_table& dc_table,
                             const huff_decoding_table& ac_table, uint32_t& skip) {
  block.fill(0);
  skip = 0;
  uint32_t s = decode_huff_symbol(dc_table, reader);
  if (s == dc_symbol_skip_run) {
    uint32_t n = decode_huff_symbol(dc_table, reader);
    if (n > 15) return webcam_bad_skip_bit_count;
    skip = get_bits(n, reader);
    return 0;
  }
  if (s > huff_largest_value_size) return webcam_bad_dc_size;
  block[0] = int16_t(extend_value(get_bits(s, reader), s));
  return decode_ac_coefficients(reader, block, ac_table);
}

// Reads the frame in its stored order: size and quality, the headers of all planes, then the data
// of the changed ones. The headers are kept in an array because they all come before the first
// plane's data.
int32_t huff_decode_dct_image(const webcam_chunk_chain& chain, webcam_codec_state& state) {
  // Comes before any check, so it also happens for a frame that is then refused.
  drop_kept_pictures(state);
  webcam_bit_reader reader;
  init_bit_reader(chain, reader);
  int32_t rc = read_frame_size(reader, state);
  if (rc < 0) return rc;
  plane_header headers[webcam_plane_count];
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    rc = read_plane_header(reader, int32_t(p), headers[p]);
    if (rc < 0) return rc;
  }
  // Every needed decoder is built before any block is decoded, so a bad table is reported before
  // plane data is applied.
  plane_decoder decoders[webcam_plane_count];
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (headers[p].method == webcam_method_unchanged) continue;
    rc = build_plane_decoder(headers[p], int32_t(p), decoders[p]);
    if (rc < 0) return rc;
  }
  // The plane data is the rest of the frame.
  webcam_bit_stream stream;
  // Takes over from the reader, which is not used after this.
  start_bit_stream(reader, stream);
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (headers[p].method == webcam_method_unchanged) continue;
    // A failure here leaves the blocks decoded so far already applied to the state.
    rc = decode_plane_data(stream, int32_t(p), headers[p].method, decoders[p], *state.planes[p]);
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace tavrin
