// server/services/domain_directory.h: the in-memory directory of every listed
// domain the server knows: its own (DOMAIN5) and, on servers whose port is
// 13000..14999, those imported from other servers (EXT2_DOM).
//
// Entries are kept in falling traffic, every traffic referred to one common
// reference time (server time, 288 units a day) so that values stay
// comparable while they halve every day. Beside the entries, one array holds
// the word lists (server/services/domain_words.h) of all entries, concatenated
// in entry order, so that the domain search reads words sequentially from
// the busiest domain down. Insertion, removal and repositioning move blocks
// of entries and words; nothing is ever re-sorted after the build.
//
// The directory has no lock of its own: every call (reads included) runs
// inside the caller's database transaction, whose global lock serialises
// them. build_domain_directory begins its own transaction.
#pragma once
#include <cstdint>
#include <span>

namespace tavrin {

struct directory_entry {
  uint8_t server_id[8];  // this server's id, or the exporting server's
  uint32_t domain_id;    // the domain on that server
  uint32_t word_count;   // units of its word list, 1..165
  float traffic;         // referred to the reference time
  uint8_t flag;          // the domain's flag_c byte: left out of searches
};
static_assert(sizeof(directory_entry) == 24);

// What the domain search reads (valid until the next change).
std::span<const directory_entry> directory_entries();
std::span<const uint16_t> directory_words();
uint32_t directory_reference_time();

// Whether an own domain is listed for other servers and the directory:
// lowest bit set in both listed bytes, administrator's block clear.
bool is_domain_exported(const uint8_t* domain_row);

// Start-up, after the database is open and the server id is loaded: the
// directory of the exported DOMAIN5 rows and, with a port of 13000..14999,
// of every EXT2_DOM row.
void build_domain_directory();
// An empty directory whose traffic is referred to `reference_time`.
void reset_domain_directory(uint32_t reference_time);

// When now (server time, 288 a day) is past the reference time, refers
// every traffic to now + 288; the order does not change.
void rebase_directory_traffic(uint32_t now);
// Puts the entry (its word_count becomes `count`, 1..165) after every entry
// of greater or equal traffic.
void insert_directory_entry(const directory_entry& entry, const uint16_t* words, uint32_t count);
// Removes the entry of (server id at row[0..7], domain_id); nothing when absent.
void remove_directory_entry(const uint8_t* row, uint32_t domain_id);

// An own domain's traffic changed (DOMAIN5 row): its entry moves to its
// new place.
void reposition_own_domain(const uint8_t* domain_row);
// An own domain's row changed (DOMAIN5 row): its entry is taken out and,
// when the domain is exported, put in again with its new words.
void refresh_listed_domain(const uint8_t* domain_row);

// An imported EXT2_DOM row enters the directory again with its current words
// and traffic (its old entry, if any, is removed first).
void index_imported_domain(const uint8_t* ext2_row);
// The imported domain (server id at ext2_row[0..7], domain_id) leaves it.
void forget_imported_domain(const uint8_t* ext2_row, uint32_t domain_id);

// The domain of the server's first (busiest) entry; entries with their flag
// set count only with include_flagged. False (and 0) when there is none.
bool first_directory_domain_of_server(const uint8_t server[8], bool include_flagged,
                                      uint32_t& domain_id);

}  // namespace tavrin
