// database/records.h: record chains and the record operations.
//
// A record of S bytes is a chain of n blocks, n = 1 when S <= 508, else
// 1 + ceil((S - 508) / 500). Every block but the last holds the next block
// number (u64) and 500 record bytes; the last holds the remaining bytes
// from offset 0. Index entries name the chain's first block. A chain keeps
// its blocks for the record's whole life: updates overwrite it in place.
//
// The workers below run inside the caller's transaction (entered by the
// public functions). A duplicate key or a missing record changes nothing:
// the changes already made to other indexes are undone before returning.
// Any other error leaves the operation unfinished; the caller's rollback
// discards it. Called by the thread that holds the transaction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/table_record.h"

namespace tavrin {

constexpr size_t record_first_block_bytes = 508;
constexpr size_t record_link_bytes = 8;
constexpr size_t record_piece_bytes = 500;

// Blocks of a record chain for `size` bytes.
size_t record_chain_length(size_t size);

// Chains longer than this, read without asking for their blocks, are read
// through copies of their blocks
// (cache_copy_block): the blocks that the cache and the committed copies
// do not hold come straight from the file, so that reading large records
// does not fill either. Shorter chains (index-sized records, read again
// soon) are read through the cache and leave committed copies.
constexpr size_t record_copied_chain_blocks = 8;

// Places block i of an n-block chain of a `size`-byte record into `out`;
// the next block of the chain, or 0 after the last.
int64_t place_chain_piece(const uint8_t* data, size_t i, size_t n, uint8_t* out, size_t size);
// The next block of the chain after block i of n, or 0 after the last, as
// place_chain_piece gives it, without placing anything.
int64_t chain_piece_link(const uint8_t* data, size_t i, size_t n);
// The record bytes [*first, *end) that block i of an n-block chain of a
// `size`-byte record holds.
void chain_piece_bytes(size_t i, size_t n, size_t size, size_t* first, size_t* end);
// Places the record bytes of [from, to) that block i holds
// (chain_piece_bytes) into `out`, reading only them from the block; gives
// the next block as place_chain_piece does.
int64_t place_chain_piece_part(const uint8_t* data, size_t i, size_t n, size_t size, size_t from, size_t to,
                               uint8_t* out);

// Reads a chain into `out` (size bytes); the chain's blocks into `blocks`
// when given. The bytes and the errors are those of cache_read_block on
// each block, whichever way the chain is read.
int read_record(open_database& db, int64_t first, uint8_t* out, size_t size, int64_t* blocks);
#ifdef TAVRIN_TEST_HOOKS
// false: every chain is read through the cache, as short ones are.
void set_long_chains_copied(bool on);
#endif

// Mode 0..6: 0 and the record in `record`, or -238 (not found) or an error.
// `generation` names the unchanged state of the database the caller is in
// (0: none that lasts beyond this call); while it stays the same, a
// "greater" retrieve that follows an ordered one on the same index
// continues from the table's cursor instead of searching from the root.
int retrieve_record(open_database& db, table_record& table, uint8_t* record, uint16_t mode,
                    size_t slot, uint64_t generation);
// 0, -230 (no index), -231 (duplicate) or an error.
int insert_record(open_database& db, const table_record& table, const uint8_t* record);
// 0, -238, -231 or an error.
int update_record(open_database& db, const table_record& table, const uint8_t* record, size_t slot);
// 0, -238 or an error.
int delete_record(open_database& db, const table_record& table, const uint8_t* record, size_t slot);

// True for the failures that leave the stored data as it was (bad names,
// missing tables, indexes or records, duplicates, bad definitions); every
// other error spoils an open explicit transaction.
bool is_ordinary_failure(int code);

}  // namespace tavrin
