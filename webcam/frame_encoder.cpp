// webcam/frame_encoder.cpp: the frame encoder.
#include "webcam/frame_encoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/trace.h"
#include "webcam/block_map.h"
#include "webcam/huff_statistics.h"
#include "webcam/zigzag_scan.h"

namespace tavrin {

namespace {

// What the encoder keeps per plane between its steps.
struct plane_plan {
  uint32_t method = webcam_method_unchanged;
  std::vector<int8_t> map;
  // The nonzero_zigzag_mask of each coded block b, found by the statistics
  // and used again by the coder: [2b] of the block, [2b + 1] of its
  // difference from the reference (entries of skipped blocks are not set).
  std::unique_ptr<uint64_t[]> masks;
  huff_table dc, ac;
  huff_code dc_codes[dc_alphabet_size];
  huff_code ac_codes[ac_alphabet_size];
};

// One candidate coding of a plane (replace or delta).
struct plane_candidate {
  huff_statistics statistics;
  huff_table dc, ac;
  huff_code dc_codes[dc_alphabet_size];
  huff_code ac_codes[ac_alphabet_size];
  uint64_t bits = 0;
};

webcam_block block_difference(const webcam_block& current, const webcam_block& reference) {
  webcam_block d;
  for (uint32_t i = 0; i < webcam_block_size; ++i)
    d[i] = int16_t(uint16_t(uint32_t(uint16_t(current[i])) - uint32_t(uint16_t(reference[i]))));
  return d;
}

// Length of the skipped run starting at block b (at most 32767 blocks);
// 0 when block b is coded.
uint32_t skipped_run(const std::vector<int8_t>& map, size_t b) {
  uint32_t run = 0;
  while (b + run < map.size() && map[b + run] < 0 && run < webcam_max_skip_run) ++run;
  return run;
}

int32_t prepare_reference(const webcam_codec_state& current, webcam_codec_state& reference) {
  if (webcam_state_is_empty(reference) || reference.width != current.width ||
      reference.height != current.height || reference.quality != current.quality) {
    free_webcam_codec_state(reference);
    int32_t rc = init_webcam_codec_state(reference, current.width, current.height, current.quality);
    if (rc < 0) return rc;
  }
  for (uint32_t p = 0; p < webcam_plane_count; ++p)
    if (!current.planes[p] ||
        webcam_plane_block_count(current, p) != webcam_plane_block_count(reference, p)) {
      write_trace("error: huff_encode_dct_image (plane %d) : mismatching plane count\n", int32_t(p));
      return webcam_plane_count_mismatch;
    }
  return 0;
}

bool block_is_zero(const webcam_block& block) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < webcam_block_size; i += 4) {
    uint64_t four;
    std::memcpy(&four, block.data() + i, sizeof four);
    any |= four;
  }
  return any == 0;
}

void add_statistics(const huff_statistics& from, huff_statistics& to) {
  for (uint32_t i = 0; i < dc_alphabet_size; ++i) to.dc_freq[i] += from.dc_freq[i];
  for (uint32_t i = 0; i < ac_alphabet_size; ++i) to.ac_freq[i] += from.ac_freq[i];
  to.extra_bits += from.extra_bits;
}

// Skip runs, and blocks whose reference is zero (their difference is the
// block itself), count the same in both records: they are counted once, in
// `both`, which is added to the two records at the end. The masks of the
// coded blocks go into `masks` (see plane_plan).
int32_t gather_plane_statistics(int32_t p, const webcam_plane& current,
                                const webcam_plane& reference, const std::vector<int8_t>& map,
                                uint64_t* masks, plane_candidate& replace,
                                plane_candidate& delta) {
  huff_statistics both;
  for (size_t b = 0; b < map.size();) {
    if (uint32_t run = skipped_run(map, b)) {
      int32_t rc = gather_statistics_zero_matrices(run, both);
      if (rc < 0) {
        write_trace("error: gather_statistics_zero_matrices (plane %d)(%d) returned %d\n", p, 0,
                    rc);
        return rc;
      }
      b += run;
      continue;
    }
    const webcam_block& block = current.blocks[b];
    const uint64_t mask = nonzero_zigzag_mask(block);
    masks[2 * b] = mask;
    if (block_is_zero(reference.blocks[b])) {
      masks[2 * b + 1] = mask;
      int32_t rc = gather_dct_coef_statistics(block, mask, both);
      if (rc < 0) {
        write_trace("error: gather_dct_coef_statistics (plane %d)(%d) returned %d\n", p, 0, rc);
        return rc;
      }
      ++b;
      continue;
    }
    int32_t rc = gather_dct_coef_statistics(block, mask, replace.statistics);
    int32_t which = 0;
    if (rc >= 0) {
      const webcam_block difference = block_difference(block, reference.blocks[b]);
      const uint64_t difference_mask = nonzero_zigzag_mask(difference);
      masks[2 * b + 1] = difference_mask;
      rc = gather_dct_coef_statistics(difference, difference_mask, delta.statistics);
      which = 1;
    }
    if (rc < 0) {
      write_trace("error: gather_dct_coef_statistics (plane %d)(%d) returned %d\n", p, which, rc);
      return rc;
    }
    ++b;
  }
  add_statistics(both, replace.statistics);
  add_statistics(both, delta.statistics);
  return 0;
}

int32_t make_candidate_tables(int32_t p, plane_candidate& candidate) {
  make_dc_huff_table(candidate.statistics.dc_freq, candidate.dc);
  make_optimal_huff_table(ac_alphabet_size, candidate.statistics.ac_freq, candidate.ac);
  int32_t rc = create_huff_encoding_table(candidate.dc, dc_alphabet_size, candidate.dc_codes);
  if (rc < 0) {
    write_trace("error: create_huff_encoding_table(plane %d) dc returned %d\n", p, rc);
    return rc;
  }
  rc = create_huff_encoding_table(candidate.ac, ac_alphabet_size, candidate.ac_codes);
  if (rc < 0) {
    write_trace("error: create_huff_encoding_table(plane %d) ac returned %d\n", p, rc);
    return rc;
  }
  candidate.bits = estimate_plane_bits(candidate.statistics, candidate.dc, candidate.ac,
                                       candidate.dc_codes, candidate.ac_codes);
  return 0;
}

void keep_candidate(const plane_candidate& candidate, plane_plan& plan) {
  plan.dc = candidate.dc;
  plan.ac = candidate.ac;
  for (uint32_t i = 0; i < dc_alphabet_size; ++i) plan.dc_codes[i] = candidate.dc_codes[i];
  for (uint32_t i = 0; i < ac_alphabet_size; ++i) plan.ac_codes[i] = candidate.ac_codes[i];
}

// Statistics, tables and the choice between replace and delta.
int32_t choose_plane_coding(int32_t p, const webcam_plane& current, const webcam_plane& reference,
                            plane_plan& plan) {
  auto replace = std::make_unique<plane_candidate>();
  auto delta = std::make_unique<plane_candidate>();
  // Not zeroed: only the entries of coded blocks are written and read.
  plan.masks.reset(new uint64_t[2 * plan.map.size()]);
  int32_t rc =
      gather_plane_statistics(p, current, reference, plan.map, plan.masks.get(), *replace, *delta);
  if (rc >= 0) rc = make_candidate_tables(p, *replace);
  if (rc >= 0) rc = make_candidate_tables(p, *delta);
  if (rc < 0) return rc;
  if (delta->bits < replace->bits) {
    plan.method = webcam_method_delta;
    keep_candidate(*delta, plan);
  } else {
    plan.method = webcam_method_replace;
    keep_candidate(*replace, plan);
  }
  return 0;
}

int32_t write_header(const webcam_codec_state& current, const plane_plan* plans,
                     webcam_bit_writer& writer) {
  int32_t rc = put_bits(writer, current.width, webcam_width_bits);
  if (rc >= 0) rc = put_bits(writer, current.height, webcam_height_bits);
  if (rc >= 0) rc = put_bits(writer, current.quality, webcam_quality_bits);
  for (uint32_t p = 0; p < webcam_plane_count && rc >= 0; ++p) {
    rc = put_bits(writer, plans[p].method, webcam_method_bits);
    if (rc < 0 || plans[p].method == webcam_method_unchanged) continue;
    rc = send_huff_table(dc_alphabet_size, plans[p].dc, writer);
    if (rc >= 0) rc = send_huff_table(ac_alphabet_size, plans[p].ac, writer);
  }
  return rc;
}

// put_huff_code's rule: a code of 1..16 bits, else -1009.
bool usable(const huff_code& code) { return uint32_t(code.length) - 1 < 16; }

bool put_code(webcam_bit_run& bits, const huff_code& code) {
  if (!usable(code)) return false;
  bits.put(code.code, code.length);
  return true;
}

// The bits that follow the code of a value v of s significant bits: v, or
// v - 1 when negative, cut to s bits (by the writer).
uint32_t value_bits(int32_t v) { return uint32_t(v + (v >> 31)); }

// The block's codes and value bits into `bits`, `nonzero` being its
// nonzero_zigzag_mask; -1009 for a symbol without code, -1010 / -1011 for a
// value of more than 11 bits. A code and the value bits after it go in as
// one run of at most 27 bits.
int32_t put_block_bits(webcam_bit_run& bits, const webcam_block& block, uint64_t nonzero,
                       const huff_code* dc_codes, const huff_code* ac_codes) {
  int32_t v = block[0];
  uint32_t s = significant_bits(uint32_t(std::abs(v)));
  if (s > huff_largest_value_size) return webcam_dc_value_unwritable;
  huff_code code = dc_codes[s];
  if (!usable(code)) return webcam_bad_bit_count;
  bits.put_code_and_value(code.code, code.length, value_bits(v), s);
  uint32_t last = 0;  // zig-zag position of the last coefficient written
  for (uint64_t ac = nonzero & ~uint64_t(1); ac != 0; ac &= ac - 1) {
    uint32_t k = lowest_bit(ac);
    uint32_t zeros = k - last - 1;
    for (; zeros >= 16; zeros -= 16)
      if (!put_code(bits, ac_codes[ac_symbol_sixteen_zeros])) return webcam_bad_bit_count;
    v = block[webcam_zigzag[k]];
    s = significant_bits_of_nonzero(uint32_t(std::abs(v)));
    if (s > huff_largest_value_size) return webcam_ac_value_unwritable;
    code = ac_codes[(zeros << 4) + s];
    if (!usable(code)) return webcam_bad_bit_count;
    bits.put_code_and_value(code.code, code.length, value_bits(v), s);
    last = k;
  }
  if (last < 63 && !put_code(bits, ac_codes[ac_symbol_end_of_block])) return webcam_bad_bit_count;
  return 0;
}

// huff_encode_zero_matrices into `bits`: the same codes and results.
int32_t put_zero_matrices(webcam_bit_run& bits, uint32_t run, const huff_code* dc_codes) {
  if (run < 1 || run > webcam_max_skip_run) return webcam_bad_run_written;
  uint32_t n = significant_bits(run);
  if (!put_code(bits, dc_codes[dc_symbol_skip_run])) return webcam_bad_bit_count;
  const huff_code& code = dc_codes[n];
  if (!usable(code)) return webcam_bad_bit_count;
  bits.put_code_and_value(code.code, code.length, run, n);  // n is 1..15
  return 0;
}

// The plane's items through one bit run; after a failure the bits before it
// stay written, as with the writer's own calls.
int32_t write_plane_data(int32_t p, const plane_plan& plan, const webcam_plane& current,
                         webcam_plane& reference, webcam_bit_writer& writer) {
  webcam_bit_run bits(writer);
  const bool delta = plan.method == webcam_method_delta;
  for (size_t b = 0; b < plan.map.size();) {
    if (uint32_t run = skipped_run(plan.map, b)) {
      int32_t rc = put_zero_matrices(bits, run, plan.dc_codes);
      if (rc < 0) {
        bits.finish();
        write_trace("error: huff_encode_zero_matrices (plane %d) returned %d\n", p, rc);
        return rc;
      }
      b += run;
      continue;
    }
    const webcam_block& block = current.blocks[b];
    const uint64_t mask = plan.masks[2 * b + (delta ? 1 : 0)];
    int32_t rc = delta ? put_block_bits(bits, block_difference(block, reference.blocks[b]), mask,
                                        plan.dc_codes, plan.ac_codes)
                       : put_block_bits(bits, block, mask, plan.dc_codes, plan.ac_codes);
    if (rc < 0) {
      bits.finish();
      write_trace("error: huff_encode_dct_coef (plane %d) returned %d\n", p, rc);
      return rc;
    }
    reference.blocks[b] = block;
    ++b;
  }
  bits.finish();
  return 0;
}

bool any_coded(const std::vector<int8_t>& map) {
  for (int8_t value : map)
    if (value >= 0) return true;
  return false;
}

}  // namespace

int32_t send_huff_table(uint32_t alphabet_size, const huff_table& table, webcam_bit_writer& writer) {
  uint32_t field = alphabet_size <= dc_alphabet_size ? 4 : 8;
  uint32_t total = 0;
  for (uint32_t length = 1; length <= huff_max_code_length; ++length) {
    int32_t rc = put_bits(writer, table.counts[length], field);
    if (rc < 0) return rc;
    total += table.counts[length];
  }
  for (uint32_t k = 0; k < total && k < 256; ++k) {
    int32_t rc = put_bits(writer, table.values[k], field);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t huff_encode_zero_matrices(webcam_bit_writer& writer, uint32_t run,
                                  const huff_code* dc_codes) {
  if (run < 1 || run > webcam_max_skip_run) return webcam_bad_run_written;
  uint32_t n = significant_bits(run);
  int32_t rc = put_huff_code(dc_codes[dc_symbol_skip_run], writer);
  if (rc >= 0) rc = put_huff_code(dc_codes[n], writer);
  if (rc >= 0) rc = put_bits(writer, run, n);
  return rc;
}

int32_t huff_encode_dct_coef(webcam_bit_writer& writer, const webcam_block& block,
                             const huff_code* dc_codes, const huff_code* ac_codes) {
  webcam_bit_run bits(writer);
  int32_t rc = put_block_bits(bits, block, nonzero_zigzag_mask(block), dc_codes, ac_codes);
  bits.finish();  // also after a failure: the bits before it stay written
  return rc;
}

int32_t huff_encode_dct_image(const webcam_codec_state& current, webcam_codec_state& reference,
                              int32_t luma_threshold, int32_t chroma_threshold,
                              webcam_chunk_chain& chain) {
  free_webcam_chunks(chain);
  int32_t rc = prepare_reference(current, reference);
  if (rc < 0) return rc;
  drop_kept_pictures(reference);

  auto plans = std::make_unique<plane_plan[]>(webcam_plane_count);
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    int32_t threshold = p == 0 ? luma_threshold : chroma_threshold;
    plans[p].map = make_block_map(*current.planes[p], *reference.planes[p], threshold);
    if (!any_coded(plans[p].map)) continue;
    rc = choose_plane_coding(int32_t(p), *current.planes[p], *reference.planes[p], plans[p]);
    if (rc < 0) return rc;
  }

  webcam_bit_writer writer;
  init_bit_writer(writer);
  rc = write_header(current, plans.get(), writer);
  if (rc < 0) return rc;
  for (uint32_t p = 0; p < webcam_plane_count; ++p) {
    if (plans[p].method == webcam_method_unchanged) continue;
    rc = write_plane_data(int32_t(p), plans[p], *current.planes[p], *reference.planes[p], writer);
    if (rc < 0) return rc;
  }
  rc = flush_bits(writer);
  if (rc < 0) {
    write_trace("error: flush_bits() returned %d\n", rc);
    return rc;
  }
  chain = std::move(writer.chain);
  return 0;
}

}  // namespace tavrin
