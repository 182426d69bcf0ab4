/*
 * Finds domains whose words begin with the words of a search text, and gives names and traffic for
 * a list of domain keys. Word lists, both of the search and of the directory, are flat arrays in
 * which a length unit precedes the letters of its word. A search runs over the directory's entries
 * and their shared word array in step and returns bare 12-byte keys; the short information request
 * turns such keys into entries, from this server's domain table or from the table of other
 * servers' domains.
 */
#include "server/world/domain_search.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_domains.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/domain_words.h"
#include "server/services/login_arrival.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t search_text_offset = request_search_domains::head_size;

// Whether the word of `length` units at `word` begins with the search word.
bool starts_with(const uint16_t* word, uint16_t length, const uint16_t* prefix,
                 uint16_t prefix_length) {
  // The length test comes first so that std::equal cannot read past the end of a shorter word.
  return length >= prefix_length && std::equal(prefix, prefix + prefix_length, word);
}

// Whether one of the domain's words begins with the search word.
bool any_word_starts_with(std::span<const uint16_t> domain_words, const uint16_t* prefix,
                          uint16_t prefix_length) {
  size_t at = 0;
  while (at < domain_words.size()) {
    uint16_t length = domain_words[at];
    // With the units 2, g, o, 3, s, e, a, the first word ends at index 3, where the next length
    // stands. The minimum keeps a length that overruns the list from reaching beyond it.
    size_t end = std::min(domain_words.size(), at + 1 + length);
    if (starts_with(domain_words.data() + at + 1, uint16_t(end - at - 1), prefix, prefix_length))
      return true;
    at = end;
  }
  return false;
}

void write_short_entry(const uint8_t* key, uint8_t entry[short_info_entry_size]) {
  // Clearing first means a domain that is not found still yields an entry, with its key set and
  // name and traffic zero.
  std::memset(entry, 0, short_info_entry_size);
  std::memcpy(entry + short_info_entry::key, key, domain_key_size);
  uint32_t domain_id = get_u32le(key + domain_key::domain_id);
  if (std::memcmp(key, server_id.data(), server_id_size) == 0) {
    uint8_t row[domain_row_size];
    if (!read_domain_row(domain_id, row)) return;
    std::memcpy(entry + short_info_entry::name, row + domain_name, 64);
    // Traffic of an own domain is computed for the present moment, while that of another server's
    // domain is copied below as stored.
    put_f32le(entry + short_info_entry::traffic, domain_traffic_now(row));
    return;
  }
  uint8_t row[ext2_dom_row_size] = {};
  std::memcpy(row + ext2_dom_server_id, key, 8);
  put_u32le(row + ext2_dom_domain_id, domain_id);
  if (!find_row(server_tables[table_ext2_dom], row, sizeof row, search_equal, "PRIMARY")) return;
  std::memcpy(entry + short_info_entry::name, row + ext2_dom_name, 64);
  std::memcpy(entry + short_info_entry::traffic, row + ext2_dom_traffic, 4);
}

}  // namespace

// Word order does not matter, and one domain word may satisfy several search words: "sea se"
// matches a domain with the single word "seaside". An empty search list matches every domain.
bool domain_words_match(std::span<const uint16_t> domain_words,
                        std::span<const uint16_t> search_words) {
  size_t at = 0;
  while (at < search_words.size()) {
    uint16_t length = search_words[at];
    size_t end = std::min(search_words.size(), at + 1 + length);
    if (!any_word_starts_with(domain_words, search_words.data() + at + 1, uint16_t(end - at - 1)))
      return false;
    at = end;
  }
  return true;
}

std::vector<uint8_t> search_directory(std::span<const directory_entry> entries,
                                      std::span<const uint16_t> words,
                                      const directory_search& search) {
  std::vector<uint8_t> keys;
  size_t offset = 0;
  for (const directory_entry& entry : entries) {
    // Tested before a key is added, so the result stops at exactly 8192 keys, or 98304 bytes.
    if (keys.size() >= size_t(search_max_keys) * domain_key_size) break;
    // The count never exceeds what is left, so offset stays within words.size() and the
    // subtraction cannot wrap.
    size_t count = std::min<size_t>(entry.word_count, words.size() - offset);
    std::span<const uint16_t> own_words = words.subspan(offset, count);
    // The offset must advance before any of the skips below. If a skipped entry with 4 units did
    // not move it, the next entry would be matched against those 4 units instead of its own.
    offset += count;
    if (entry.flag != 0 && !search.include_flagged) continue;
    if (search.only_server && std::memcmp(entry.server_id, search.only_server, 8) != 0) continue;
    if (!domain_words_match(own_words, search.words)) continue;
    uint8_t key[domain_key_size];
    std::memcpy(key, entry.server_id, 8);
    put_u32le(key + domain_key::domain_id, entry.domain_id);
    keys.insert(keys.end(), key, key + sizeof key);
  }
  return keys;
}

int32_t treat_request_search_domains(uint8_t, uint32_t session, uint32_t size,
                                     const uint8_t* job) {
  if (size < search_text_offset) return -1;
  // Halving drops an odd last byte: 7 bytes of text give 3 units. Text beyond 80 units is ignored.
  uint32_t units = std::min((size - search_text_offset) / 2, search_text_max_units);
  uint16_t words[search_word_capacity];
  uint32_t count = 0;
  add_text_words(count, words, search_word_capacity, job + search_text_offset, units);
  directory_search search;
  search.words = std::span<const uint16_t>(words, count);
  search.include_flagged = job[request_search_domains::include_flagged] != 0;
  search.only_server =
      job[request_search_domains::this_server_only] != 0 ? server_id.data() : nullptr;
  std::vector<uint8_t> reply(search_header_size, 0);
  {
    server_transaction transaction;
    // The directory is read through spans while the transaction is open; the keys are copies and
    // can outlive it.
    std::vector<uint8_t> keys =
        search_directory(directory_entries(), directory_words(), search);
    reply.insert(reply.end(), keys.begin(), keys.end());
  }
  put_u32le(reply.data(), EVENT_TYPE_SEARCH_DOMAINS);
  // The count is derived from the bytes: a reply of 44 bytes, less the 8 of the header, holds 3
  // keys.
  put_u32le(reply.data() + event_search_domains::count,
            uint32_t((reply.size() - search_header_size) / domain_key_size));
  server_io().put_job(channel_number{4}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t treat_request_get_domains_short_info(uint8_t, uint32_t session, uint32_t size,
                                             const uint8_t* job) {
  // Keys beyond the job's end read as zeros.
  uint8_t request[short_info_request_max] = {};
  // The buffer has room for 128 keys of 12 bytes and 12 bytes more, 1548 in all. With the limit on
  // n below, no key is read outside it, however short the job is.
  std::memcpy(request, job, std::min(size, short_info_request_max));
  uint32_t n = get_u32le(request + request_get_domains_short_info::count);
  if (n > short_info_max_keys) return -1;
  // Sized in full before the loop, so entries are written in place, in the order of the request; a
  // key sent twice is answered twice.
  std::vector<uint8_t> reply(short_info_header_size + size_t(n) * short_info_entry_size, 0);
  put_u32le(reply.data(), EVENT_TYPE_GET_DOMAINS_SHORT_INFO);
  std::memcpy(reply.data() + event_get_domains_short_info::tag,
              request + request_get_domains_short_info::tag, 4);
  put_u32le(reply.data() + event_get_domains_short_info::count, n);
  {
    server_transaction transaction;
    for (uint32_t i = 0; i < n; ++i)
      write_short_entry(request + request_get_domains_short_info::head_size + i * domain_key_size,
                        reply.data() + short_info_header_size + i * short_info_entry_size);
  }
  server_io().put_job(channel_number{4}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

}  // namespace tavrin
