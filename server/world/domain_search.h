// server/world/domain_search.h: finding domains by the words of their
// names and descriptions in the domain directory, and the short
// information of a list of domains of this and other servers.
//
// Channel-4 handlers that answer any session; each reads the directory and
// the rows inside one transaction of its own (the transaction's global lock
// is what guards the directory).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "server/services/domain_directory.h"

namespace tavrin {

constexpr uint32_t search_text_max_units = 80;
// Units of the search text's word list (80 letters give one word of 81).
constexpr uint32_t search_word_capacity = 81;
constexpr uint32_t search_header_size = 8;
constexpr uint32_t domain_key_size = 12;  // server id, domain id
constexpr uint32_t search_max_keys = 8192;
constexpr uint32_t short_info_request_max = 1548;
constexpr uint32_t short_info_max_keys = 128;
constexpr uint32_t short_info_header_size = 12;
constexpr uint32_t short_info_entry_size = 80;

struct directory_search {
  std::span<const uint16_t> words;  // word list of the search text
  bool include_flagged = false;     // also the domains left out of searches
  const uint8_t* only_server = nullptr;  // 8-byte server id, or every server
};

// Whether every search word starts one of the domain's words.
bool domain_words_match(std::span<const uint16_t> domain_words,
                        std::span<const uint16_t> search_words);

// The keys (12 bytes each) of the matching entries in directory order, at
// most search_max_keys.
std::vector<uint8_t> search_directory(std::span<const directory_entry> entries,
                                      std::span<const uint16_t> words,
                                      const directory_search& search);

int32_t treat_request_search_domains(uint8_t channel, uint32_t session, uint32_t size,
                                     const uint8_t* job);
int32_t treat_request_get_domains_short_info(uint8_t channel, uint32_t session, uint32_t size,
                                             const uint8_t* job);

}  // namespace tavrin
