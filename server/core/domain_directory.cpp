#include "server/core/domain_directory.h"

namespace tavrin {

// Placeholders until the directory is built: there is no entry to move.
void remove_directory_entry(const uint8_t*, uint32_t) {}
void index_imported_domain(const uint8_t*) {}
void forget_imported_domain(const uint8_t*, uint32_t) {}

}  // namespace tavrin
