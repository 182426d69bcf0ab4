// foundation/compression/deflate.h: the raw deflate compressor (RFC 1951, no
// zlib or gzip wrapper, no checksum).
//
// Contract: deflate_compress pulls the whole input through `read` (at most
// 32768 bytes per call) and pushes a valid raw deflate stream through `write`
// (full 32768-byte pieces while compressing, the remainder once at the end
// when one is left). `context` reaches both callbacks unchanged.
//
// The choices are fixed, so the same input always gives the same output:
// greedy matching (no lazy evaluation) with a 15-bit hash of three bytes,
// trying the 20 newest earlier positions of the same hash that lie at most
// 32512 bytes back; one block per 32 KB of input, each written stored, with
// the fixed code or with a dynamic code, whichever the size estimate makes
// smallest.
//
// Threads: any thread may call it; each thread keeps its own working state
// (about 3.5 MB, taken at its first call, reused, freed when the thread
// ends), so calls on different threads never share memory. A callback that
// compresses again on the same thread gets a temporary state of its own.
#pragma once
#include <cstdint>

#include "foundation/compression/deflate_format.h"

namespace tavrin {

// 0 when all input was compressed and every output byte accepted;
// compression_read_failed (-1) when `read` returned a negative count or more
// than asked; compression_write_refused (-2) when `write` accepted a different
// count; compression_no_memory (-3) when the working state could not be had.
// After a failure the output already written is incomplete.
int32_t deflate_compress(void* context, deflate_read_fn read, deflate_write_fn write);

// The same with a limit on the stream's length: as soon as the stream can no
// longer fit in output_limit bytes, the call stops with
// compression_output_full (-14) instead of compressing the rest. A stream
// that fits is written byte for byte as deflate_compress writes it.
int32_t deflate_compress_within(void* context, deflate_read_fn read, deflate_write_fn write,
                                uint64_t output_limit);

#ifdef TAVRIN_TEST_HOOKS
// Off: every input is searched through the rings, as large inputs are, so
// that tests compare the two searches' bytes. On by default.
void set_deflate_small_input_chains(bool on);
// Off: inputs that are not small are searched through the rings instead of
// the window's chains, so that tests compare the two searches' bytes. On by
// default.
void set_deflate_window_chains(bool on);
// Off: no floor under a dynamic block's size, so every block's dynamic code
// is built and the full estimates choose, as the floor's skip must agree
// with. On by default.
void set_deflate_dynamic_floor(bool on);
#endif

// Huffman code lengths and canonical codes for `count` symbols of the given
// frequencies, no code longer than `max_length` bits. A table with fewer than
// two used symbols still gets two codes of length 1. Exposed for tests.
void huffman_code_lengths(int count, const int32_t* frequency, int max_length,
                          uint8_t* length, uint16_t* code);

}  // namespace tavrin
