// server/core/domain_directory.h: the in-memory directory of every listed
// domain the server knows (its own and, on servers that import them, those
// of other servers), ordered by falling traffic. Every call runs inside the
// caller's database transaction, which serialises them.
#pragma once
#include <cstdint>

namespace tavrin {

// Removes the entry of (server id at row[0..7], domain_id); nothing when absent.
void remove_directory_entry(const uint8_t* row, uint32_t domain_id);
// An imported EXT2_DOM row enters the directory again with its current words
// and traffic (its old entry, if any, is removed first).
void index_imported_domain(const uint8_t* ext2_row);
// The imported domain (server id at ext2_row[0..7], domain_id) leaves it.
void forget_imported_domain(const uint8_t* ext2_row, uint32_t domain_id);

}  // namespace tavrin
