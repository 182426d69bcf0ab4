// web/portal_pages.h: the portal (the home page: the groups open to the
// visitor by forum activity, then the other servers worth visiting), a
// domain's mini-chat page and its description page with the link that
// opens the 3D client there, and the rule that opens a domain's group
// pages to a visitor.
//
// The pages run inside the caller's transaction (is_mini_chat_open takes
// the cabin lock and must run before it). Every text from rows is escaped;
// host texts in links are also percent-encoded. Connection threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"
#include "web/page_buffer.h"

namespace tavrin {

// The DOMAIN5 byte with the access level of the group pages, and the
// description lines of domains and of server rows (4 x 32 UTF-16 units).
constexpr uint32_t domain_group_level = 398;
constexpr uint32_t description_line_units = 32;
constexpr uint32_t description_line_count = 4;

bool is_domain_group_visible(uint32_t handler, uint32_t domain_id);
// The cabin table holds a mini-chat of the domain (takes the cabin lock).
bool is_mini_chat_open(uint32_t domain_id);
// Both visit bytes of the domain are set (false without a row).
bool is_visit_link_shown(uint32_t domain_id);

// "<img src=/img/<hex>.jpg class=domain_photo>" unless the signature is zero.
void append_photo(page_buffer& page, const uint8_t signature[16]);

// A host text for a link: percent-encoded outside the unreserved
// characters and the brackets and colons of an address, then escaped.
std::string link_host_text(str_desc host);

struct domain_activity {
  uint32_t domain_id;
  uint32_t total;
};
struct server_score {
  uint8_t checksum[16];
  float score;
};
// Largest first (equal values in no particular order).
void sort_domains_by_activity(std::vector<domain_activity>& list);
void sort_servers_by_score(std::vector<server_score>& list);
// The score halved for every day (288 five-minute units) since last seen.
float weighted_server_score(float score, uint32_t last_seen, uint32_t now);

void write_portal_page(uint32_t handler, tcp_handler& connection);
void write_mini_chat_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                          bool chat_open);
void write_domain_description_page(uint32_t handler, tcp_handler& connection, uint32_t domain_id);

}  // namespace tavrin
