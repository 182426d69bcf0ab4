// web/page_pieces.h: the pieces that every page shares: the head, the top
// bar (title, two links, the visitor's name) and its three variants, the
// section with the domain menu, and the footer with the time-zone probe.
//
// Texts come in French, English and German, picked by the visitor's
// language (web/handler_state.h). The pieces that read DOMAIN5 run inside
// the page's transaction. Connection threads.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"
#include "web/page_buffer.h"

namespace tavrin {

// One text in the three languages (Latin-1).
struct text_triple {
  const char* french;
  const char* english;
  const char* german;
  const char* pick(uint32_t language) const;
};

// Whether the address is an IPv4 address mapped into IPv6.
bool is_ipv4_mapped(const net_address& address);
// ":<port>" after a host name, nothing for the default server port.
std::string port_suffix(uint16_t port);

// Replaces the page's text by the head.
void write_page_head(page_buffer& page);

void write_top_bar(page_buffer& page, uint32_t handler, uint32_t domain_id,
                   const text_triple& label0, str_desc href0, const text_triple& label1,
                   str_desc href1);
void write_top_bar_groups(page_buffer& page, uint32_t handler, uint32_t domain_id);
void write_top_bar_group(page_buffer& page, uint32_t handler, uint32_t domain_id);
void write_top_bar_messages(page_buffer& page, uint32_t handler, uint32_t domain_id);

void open_page_section(page_buffer& page, uint32_t handler, uint32_t domain_id,
                       bool absolute_links, bool group_layout);
void write_domain_menu(page_buffer& page, uint32_t handler, uint32_t domain_id,
                       bool absolute_links);
void close_page_section(page_buffer& page);

// The time-zone probe (once a day per visitor), then the end of the page.
void write_page_footer(uint32_t handler, page_buffer& page);

// Sends the page's text (within 6 s) and empties it; the send's own
// failures are logged by the connection layer. A page written into the
// connection's reply (web/page_buffer.h) adds only its 6 s to the reply's
// wait.
void send_page(tcp_handler& connection, page_buffer& page);
// Sends a text that is too long to pass through a page buffer.
void send_page_text(tcp_handler& connection, str_desc text);
// For pages that list an open number of rows, after each row: sends and
// empties a page that holds more than 16384 bytes.
void flush_page_when_full(tcp_handler& connection, page_buffer& page);
// The end of every page: the section closed when one is open, the footer,
// then the send.
void end_page(tcp_handler& connection, uint32_t handler, page_buffer& page, bool section_open);

// The DOMAIN5 name of a domain (empty when it has no row).
std::u16string domain_name_text(uint32_t domain_id);

}  // namespace tavrin
