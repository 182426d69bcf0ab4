// database/block_checksum.h: the checksum stored in bytes 508..511 of a block.
// Adler-32 from 1 over the block number (8 bytes, little-endian) and content
// bytes 0..507, so a block moved to another position fails its check.
// Pure functions; any thread.
#pragma once
#include <cstdint>

namespace tavrin {

uint32_t compute_block_checksum(int64_t block_number, const uint8_t block[512]);
void store_block_checksum(int64_t block_number, uint8_t block[512]);
// compute_block_checksum and store_block_checksum for a block whose content
// bytes are all zero, without reading them.
uint32_t zero_block_checksum(int64_t block_number);
void store_zero_block_checksum(int64_t block_number, uint8_t block[512]);
bool block_checksum_matches(int64_t block_number, const uint8_t block[512]);
// The block whose bytes are in[i] ^ mask[i] stored into `out` (which may be
// `in`), and compute_block_checksum of it, in one pass.
uint32_t store_xored_block_summed(int64_t block_number, const uint8_t* in, const uint8_t* mask, uint8_t* out);
// compute_block_checksum of `in`, and in[i] ^ mask[i] stored into `out`
// (which may be `in`), in one pass.
uint32_t sum_block_storing_xored(int64_t block_number, const uint8_t* in, const uint8_t* mask, uint8_t* out);

}  // namespace tavrin
