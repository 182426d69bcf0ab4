// webcam/huff_statistics.h: symbol counts of a plane and the Huffman tables
// made from them for the frame that carries the plane.
#pragma once
#include <cstdint>

#include "webcam/codec_state.h"
#include "webcam/frame_format.h"

namespace tavrin {

struct huff_statistics {
  uint32_t dc_freq[dc_alphabet_size] = {};
  uint32_t ac_freq[ac_alphabet_size] = {};
  uint64_t extra_bits = 0;  // value bits that follow the codes
};

// A skip run of `run` blocks (1..32767, else -1002).
int32_t gather_statistics_zero_matrices(uint32_t run, huff_statistics& statistics);
// One coded block; -1000 / -1001 for a DC / AC value of more than 11 bits.
int32_t gather_dct_coef_statistics(const webcam_block& block, huff_statistics& statistics);
// The same with the block's nonzero_zigzag_mask (zigzag_scan.h) already
// found, so that the encoder finds it once for its two passes.
int32_t gather_dct_coef_statistics(const webcam_block& block, uint64_t nonzero,
                                   huff_statistics& statistics);

// The optimal table for the frequencies (baseline JPEG's procedure with its
// 16-bit length limit; no code is reserved). At least two symbols get codes.
void make_optimal_huff_table(uint32_t alphabet_size, const uint32_t* frequencies,
                             huff_table& table);
// The DC table, made so that no length holds all 16 symbols (whose count a
// 4-bit field cannot carry).
void make_dc_huff_table(const uint32_t* frequencies, huff_table& table);

// Codes indexed by symbol (length 0 for a symbol without code). -1003..-1006
// as for the canonical codes, -1007 for a symbol outside the alphabet.
int32_t create_huff_encoding_table(const huff_table& table, uint32_t alphabet_size,
                                   huff_code* codes);

// Bits that the plane's tables and data take with these tables.
uint64_t estimate_plane_bits(const huff_statistics& statistics, const huff_table& dc_table,
                             const huff_table& ac_table, const huff_code* dc_codes,
                             const huff_code* ac_codes);

}  // namespace tavrin
