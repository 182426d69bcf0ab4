/*
 * Recuts a stored container from small pages to large ones by joining its content in memory and
 * splitting it again. The set of pages is checked in full before any output is built, so a
 * negative result leaves the output empty. The length in page 0 governs both page counts and both
 * copy loops.
 */
#include "server/core/tables/container_layout_conversion.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {
namespace {

constexpr size_t old_first_content = old_container_data_size - container_header_size;  // 464
constexpr size_t first_content = container_data_size - container_header_size;          // 7964

uint32_t pages_for(uint32_t length, size_t first, size_t further) {
  // Even an empty content needs one page, which carries the header.
  if (length <= first) return 1;
  uint64_t rest = uint64_t(length) - first;
  // Rounds up in 64 bits so that a large length cannot wrap. For 1000 bytes in the old layout, 536
  // remain after the first 464, and (536 + 479) / 480 = 2 gives 3 pages.
  return uint32_t(1 + (rest + further - 1) / further);
}

uint16_t page_number(const uint8_t* page) { return get_u16le(page + container_page_number_offset); }

}  // namespace

uint32_t container_content_length(const uint8_t* page0) { return get_u32le(page0 + container_length_offset); }

uint32_t old_container_page_count(uint32_t length) {
  return pages_for(length, old_first_content, old_container_data_size);
}

uint32_t container_page_count(uint32_t length) {
  return pages_for(length, first_content, container_data_size);
}

bool same_container(const uint8_t* a, const uint8_t* b) {
  // Compares the 18 key bytes before the page number.
  return std::memcmp(a, b, container_page_number_offset) == 0;
}

int32_t convert_container_pages(const std::vector<old_container_page>& pages,
                                std::vector<uint8_t>& out) {
  out.clear();
  if (pages.empty() || page_number(pages[0].data()) != 0) return container_conversion_first_not_page_0;
  const uint8_t* first = pages[0].data();
  uint32_t length = container_content_length(first);
  uint32_t old_count = old_container_page_count(length);
  if (pages.size() < old_count) return container_conversion_missing_page;
  if (pages.size() > old_count) return container_conversion_out_of_sequence;
  for (uint32_t k = 1; k < old_count; ++k)
    if (!same_container(first, pages[k].data()) || page_number(pages[k].data()) != k)
      return container_conversion_out_of_sequence;

  // Reassemble the content.
  std::vector<uint8_t> content(length);
  size_t taken = 0;
  for (uint32_t k = 0; k < old_count; ++k) {
    size_t from = container_key_size + (k == 0 ? container_header_size : 0);
    // Leaves the unused end of the last page behind: 1000 bytes are taken as 464, 480 and 56.
    size_t n = std::min<size_t>(old_container_page_size - from, length - taken);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(content.data() + taken, pages[k].data() + from, n);
    taken += n;
  }

  // Cut it at the new page size.
  uint32_t new_count = container_page_count(length);
  out.assign(size_t(new_count) * container_page_size, 0);
  taken = 0;
  for (uint32_t k = 0; k < new_count; ++k) {
    uint8_t* page = out.data() + size_t(k) * container_page_size;
    std::memcpy(page, first, container_page_number_offset);
    // The number fits in 16 bits: the sequence check above fails past page 65535, and the new
    // layout never needs more pages than the old.
    put_u16le(page + container_page_number_offset, uint16_t(k));
    size_t to = container_key_size;
    if (k == 0) {
      std::memcpy(page + to, first + container_key_size, container_header_size);
      to += container_header_size;
    }
    size_t n = std::min<size_t>(container_page_size - to, length - taken);
    if (n) std::memcpy(page + to, content.data() + taken, n);
    taken += n;
  }
  return container_conversion_ok;
}

}  // namespace tavrin
