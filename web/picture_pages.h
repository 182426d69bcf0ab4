// web/picture_pages.h: the pictures and stored pages that live in the
// server's tables: photos (picture containers of kind 11) as PNG under
// "/img/<32 hex digits>.<ext>", forum pictures under "/img/<seq>.jpg", and
// the website pages of the WSBU and WSBC rows under "/tavrin/<name>".
//
// Every reader runs inside a transaction of its own and the bytes are sent
// after it ends, so no send holds the database lock. Whatever is missing,
// refused or does not decode gives an empty body; a picture sent by a
// client that does not decode also writes one trace line (the server goes
// on). Connection threads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

// Photos of domains and servers, uploaded by clients.
constexpr uint8_t photo_container_kind = 11;
constexpr uint32_t picture_send_seconds = 6;

// A signature as 32 lowercase hexadecimal digits, as "/img/" paths name it.
std::string signature_hex(const uint8_t signature[16]);

// The PNG file of a picture container: the payload itself when it is
// already a PNG (or an encoded picture without a PNG option), otherwise the
// decoded picture encoded with the header's PNG option. Nothing for a blob
// shorter than 17 bytes, a header whose format nibble is not 1, or a payload
// that does not decode.
std::optional<std::vector<uint8_t>> container_to_png(const std::vector<uint8_t>& blob);

// "/img/..." paths: a photo by its signature, a forum picture by its
// number, any other path an empty body.
void serve_picture_path(uint32_t handler, tcp_handler& connection, str_desc path);

// The photo container of kind 11 with the signature, as PNG.
void serve_photo_picture(tcp_handler& connection, const uint8_t signature[16]);

// A forum picture by its FORUM_LINK number: an upload only to its own web
// user, a message picture to those who may read its panel.
void serve_forum_image(uint32_t handler, tcp_handler& connection, uint64_t seq);

// The bytes of a forum picture (FORUM_IMAGE pages 0, 1 ..), inside the
// caller's transaction; nothing when a page is missing.
std::optional<std::string> read_forum_image(const uint8_t signature[16]);

// The stored website page of that url (at most 80 bytes), whole, or
// nothing when there is none or a part is missing.
std::optional<std::string> read_stored_web_page(str_desc name);
void serve_stored_web_page(tcp_handler& connection, str_desc name);

}  // namespace tavrin
