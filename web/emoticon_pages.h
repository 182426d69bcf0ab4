// web/emoticon_pages.h: the emoticon pictures of the web pages
// ("/icon<n>.gif", "/favicon.ico" = cell 0) and the emoticon picker
// ("/emoticons.html") that the message editor opens in a second window.
//
// An icon is the 21 x 21 cell of the emoticon sheet (chat/text), its
// 62, 62, 62 pixels transparent, as a GIF; each is encoded once and kept.
// A cell number not below the sheet's cell count answers an empty body.
//
// Connection threads.
#pragma once
#include <cstdint>
#include <vector>

#include "tcpip/tcp_connection.h"

namespace tavrin {

// The GIF bytes of the cell (empty outside the sheet).
std::vector<uint8_t> emoticon_icon_gif(uint32_t cell);
void serve_emoticon_icon(tcp_handler& connection, uint32_t cell);
void write_emoticon_picker(tcp_handler& connection);

}  // namespace tavrin
