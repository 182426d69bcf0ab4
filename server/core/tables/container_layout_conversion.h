// server/core/tables/container_layout_conversion.h: content containers carried
// from pages of 480 data bytes (CONTAINER) to pages of 7980 (CONTAINER2).
//
// A container is a run of pages sharing type, signature and level of detail
// (the key typ u8, sign 16 bytes, lod u8, page u16, then the data). Page 0's
// data begins with 16 header bytes whose last four are the content length
// L (u32); the content follows the header and continues on pages 1, 2, ...
// Converting reassembles the content and cuts it again at the new page size:
// page 0 keeps the key and the header, every further page carries the
// container's key with its own page number. Pure functions: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr size_t container_key_size = 20;  // typ, sign, lod, page
constexpr size_t container_page_number_offset = 18;
constexpr size_t container_header_size = 16;
constexpr size_t container_length_offset = container_key_size + 12;

constexpr size_t old_container_data_size = 480;
constexpr size_t old_container_page_size = container_key_size + old_container_data_size;  // 500
constexpr size_t container_data_size = 7980;
constexpr size_t container_page_size = container_key_size + container_data_size;  // 8000

using old_container_page = std::array<uint8_t, old_container_page_size>;

enum container_conversion_result : int32_t {
  container_conversion_ok = 0,
  container_conversion_first_not_page_0 = -1,
  container_conversion_missing_page = -2,     // fewer pages than the length needs
  container_conversion_out_of_sequence = -3,  // another container or page number
};

// The content length that page 0 states.
uint32_t container_content_length(const uint8_t* page0);

// How many pages of each layout hold a content of `length` bytes.
uint32_t old_container_page_count(uint32_t length);
uint32_t container_page_count(uint32_t length);

// True when both pages carry the same type, signature and level of detail.
bool same_container(const uint8_t* a, const uint8_t* b);

// Converts one container: `pages` are its old pages in page order (page 0
// first, exactly old_container_page_count pages); `out` receives the new
// pages, container_page_size bytes each, back to back.
int32_t convert_container_pages(const std::vector<old_container_page>& pages,
                                std::vector<uint8_t>& out);

}  // namespace tavrin
