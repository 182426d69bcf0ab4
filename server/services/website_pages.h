// server/services/website_pages.h: the website pages kept in the database and
// their copying from server to server.
//
// A page is one WSBU row (url, nr, stamp, length; layout_wsbu.h) and its
// content in WSBC rows of 8192 bytes, parts 0, 1, .. (layout_wsbc.h). Every
// page stored here gets the next number (the highest stored + 1); a page
// copied from a peer keeps the peer's number, which must be above every
// number stored here. Each page travels with an MD5 digest over its url (80
// bytes), its number (copies only), its stamp and its content.
//
// Channel-7 jobs:
//   GET_WEBSITE_PAGE_INFO   84 bytes: type, url (80)          -> PAGE_INFO
//   EVENT_GET_WEBSITE_PAGE_INFO 24: type, nr, stamp, length (zeros: none)
//   PUT_WEBSITE_PAGE        112 + length: type, url (4), stamp (84),
//                           digest (92), length (108), content (112)
//   EVENT_PUT_WEBSITE_PAGE  8: type, 0
//   GET_WEBSITE_UPDATE      12: type, the asker's highest nr (4)
//   EVENT_GET_WEBSITE_UPDATE 120 + length: type, url (4), nr (84),
//                           stamp (92), digest (100), length (116),
//                           content (120)
// A PUT is stored only for an administrator (admin_tool_access.h); a PUT of
// a url already stored with the same stamp and length changes nothing and
// gets no reply. A website update is accepted only on the export cycle's
// peer connection (server_links.h); storing one marks the cycle as changed.
// A refused job returns -1, so its connection is dropped.
//
// Everything runs on the channel-7 thread, each handler inside one
// transaction of its own. A missing content part of a stored page, like any
// other unexpected database result, is a program error.
#pragma once
#include <cstdint>

#include "protocol/jobs_federation.h"

namespace tavrin {

constexpr uint32_t website_part_size = 8192;
constexpr uint32_t website_max_content = 15728640;  // 15 MiB
constexpr uint32_t website_url_size = 80;
constexpr uint32_t website_put_header_size = request_put_website_page::head_size;
constexpr uint32_t website_update_header_size = event_get_website_update::head_size;

int32_t treat_request_get_website_page_info(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_website_page(uint8_t channel, uint32_t session, uint32_t size,
                                       const uint8_t* job);
int32_t treat_request_get_website_update(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_event_get_website_update(uint8_t channel, uint32_t session, uint32_t size,
                                       const uint8_t* job);

// The highest page number stored, 0 when none; inside the caller's
// transaction.
int64_t highest_website_page();

// Deletes the WSBU row (as read) and every content part of its number;
// inside the caller's transaction.
void delete_website_page(const uint8_t* url_row);

}  // namespace tavrin
