// database/block_io.h: single blocks of a database file, and its growth.
//
// read_db_block deciphers and checks a block; a block whose checksum fails
// is reported to the crash-report file (with its stored bytes) and returns
// -237, never its content. write_db_block stores the checksum, enciphers a
// copy and writes it (the caller's buffer is not changed). write_db_blocks
// does the same for a run of consecutive blocks with one positioned write:
// every block's fault point is passed first, so a failure or a stop at any
// of them leaves the whole run unwritten, and each block still gets its own
// checksum and cipher. grow_db_file
// appends zero blocks so that the file ends on a multiple of 512 blocks with
// at least one block more than needed; the file never shrinks.
//
// All block transfers of the process pass one I/O lock, separate from the
// database's global lock, so any thread may call (the backup thread does).
// Results: 0, or -1 (position outside the file's range), -201 (short read),
// -28 (short write or too large), -237 (checksum), a negated system error.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

int read_db_block(file_handle file, int64_t block_number, uint8_t out[512]);
// Up to `count` consecutive blocks from first_block on, as stored (enciphered,
// unchecked), with one positioned read: the number of whole blocks read, or
// an error. No block is reported here; decode_db_block checks each.
int64_t read_db_block_run(file_handle file, int64_t first_block, size_t count, uint8_t* raw);
// The same without the I/O lock, for a reader whose every block is checked
// after the read (a block torn by a write at the same time fails its check),
// so that readers of different files or parts never wait on each other.
int64_t read_db_block_run_unlocked(file_handle file, int64_t first_block, size_t count, uint8_t* raw);
// Deciphers a stored block into `out`; false when its checksum fails.
bool decode_db_block(int64_t block_number, const uint8_t raw[512], uint8_t out[512]);
int write_db_block(file_handle file, int64_t block_number, const uint8_t block[512]);
// The most blocks one write_db_blocks call takes.
constexpr size_t db_write_run_blocks = 64;
// blocks[i] is written to block first_block + i; count 1 .. db_write_run_blocks.
// With `checksums_stored` the blocks already carry their checksums
// (store_block_checksum), which are then not computed again.
int write_db_blocks(file_handle file, int64_t first_block, const uint8_t* const* blocks,
                    size_t count, bool checksums_stored = false);
// As write_db_blocks, for blocks that are to carry their checksums
// themselves (a cache's buffers): each block's checksum is stored into it
// (store_block_checksum) and its enciphered copy made in the same pass
// over it. The file gets the same bytes. When the run
// fails before its write (position or fault point), every block still has
// its checksum stored.
int write_db_blocks_storing_checksums(file_handle file, int64_t first_block, uint8_t* const* blocks,
                                      size_t count);
int grow_db_file(file_handle file, int64_t needed_blocks);
// The block count the file has at least once grow_db_file(needed_blocks)
// has succeeded.
int64_t db_file_blocks_after_growth(int64_t needed_blocks);
// Flushes the file's data to disk (every flush of the engine goes here).
int sync_db_file(file_handle file);

#ifdef TAVRIN_TEST_HOOKS
// false: write_db_blocks_storing_checksums sums each block in one pass and
// enciphers it in another, instead of both in one.
void set_block_checksum_and_cipher_joined(bool on);
#endif

}  // namespace tavrin
