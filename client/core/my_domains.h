// client/core/my_domains.h: the user's domains as the server last listed
// them (EVENT_TYPE_BLOCKINGS): a counted list of 40-byte entries whose
// rights words, ORed, make the user's rights mask.
//
//   set_my_domains  the mask becomes the OR of the entries' rights words
//                   (no list: 0), the inventory is told
//                   (notify_rights_change), and the list is kept in place of
//                   the previous one
//   clear_blocking_flags  the rights word of the entries of one object
//                   becomes 0 (the avatar left that blocking) and the mask
//                   is made again the same way, with no notice (the
//                   movement step calls it on the render thread); false
//                   when no entry names the object or its word was 0
//
// Threads: any; the list and the mask have their own lock.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

struct my_domain_list {
  uint32_t count = 0;
  std::vector<uint8_t> entries;  // count x 40 bytes
};

void set_my_domains(std::optional<my_domain_list> list);
uint32_t my_rights_mask();
my_domain_list copy_my_domains_list();
bool clear_blocking_flags(uint32_t object_id);

}  // namespace tavrin
