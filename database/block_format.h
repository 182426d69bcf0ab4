// database/block_format.h: byte layouts of the database file, in one place.
//
// A database is a file of 512-byte blocks; block n lies at byte n * 512.
// Every block ends with a 32-bit Adler-32 checksum over the block number (8
// bytes, little-endian) and the 508 content bytes, and the whole block is
// stored through the page cipher when one is installed. Block 0 is the
// header; the other layouts below are the rollback journal's directory block
// and the free-range overflow block. All integers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t db_block_size = 512;
constexpr size_t db_content_size = 508;
constexpr size_t db_checksum_offset = 508;
constexpr int64_t db_largest_block_count = INT64_MAX;  // block numbers are below 2^63 - 1
// Byte offsets must fit a signed 64-bit file position.
constexpr int64_t db_largest_addressable_block = INT64_MAX / int64_t(db_block_size) - 1;

// Header block (block 0).
constexpr uint32_t db_header_magic = 0x7d43148a;
constexpr size_t db_header_magic_offset = 0;
constexpr size_t db_header_rollback_flag_offset = 7;
constexpr size_t db_header_journal_start_offset = 8;
constexpr size_t db_header_commit_counter_offset = 16;
constexpr size_t db_header_commit_check_offset = 20;
constexpr size_t db_header_stamp_offset = 16;  // the 8-byte db_stamp: counter and check
constexpr size_t db_stamp_size = 8;
constexpr size_t db_header_table_list_offset = 24;
constexpr size_t db_header_block_count_offset = 32;
constexpr size_t db_header_companion_name_offset = 40;
constexpr size_t db_companion_name_size = 76;
constexpr size_t db_header_overflow_head_offset = 116;
constexpr size_t db_header_free_ranges_offset = 124;
constexpr size_t db_free_range_entry_size = 16;
constexpr size_t db_free_range_capacity = 24;
constexpr size_t db_free_range_spill_from = 12;  // entries 12..23 move to an overflow block
constexpr size_t db_free_range_spill_count = 12;

// Free-range overflow block.
constexpr size_t db_overflow_next_offset = 0;
constexpr size_t db_overflow_entries_offset = 8;

// Rollback journal directory block.
constexpr size_t db_journal_next_offset = 0;
constexpr size_t db_journal_count_offset = 14;
constexpr size_t db_journal_homes_offset = 16;
constexpr size_t db_journal_group_capacity = 61;
// Directory, 61 images and the saved header.
constexpr size_t db_journal_group_max_blocks = db_journal_group_capacity + 2;

// Companion file header (the first 116 bytes of the companion file).
constexpr uint32_t db_companion_magic = 0x13764fe6;
constexpr size_t db_companion_header_size = 116;
constexpr size_t db_companion_slot_a_stamp_offset = 16;
constexpr size_t db_companion_slot_a_end_offset = 24;
constexpr size_t db_companion_slot_b_stamp_offset = 28;
constexpr size_t db_companion_slot_b_end_offset = 36;
constexpr uint32_t db_companion_log_limit = 0x7fffffff;

// Companion log operation codes.
constexpr uint8_t db_log_create_table = 100;
constexpr uint8_t db_log_create_index = 110;
constexpr uint8_t db_log_insert = 120;
constexpr uint8_t db_log_delete = 121;
constexpr uint8_t db_log_update = 122;

// The file grows in steps of this many blocks.
constexpr int64_t db_growth_step = 512;

}  // namespace tavrin
