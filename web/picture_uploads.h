// web/picture_uploads.h: pictures uploaded for messages
// ("uploadpicture.html"). The file part "thefile" (at most 16 MiB) is
// checked by its size before any decoding (at most 64 million pixels),
// decoded, fitted into 2500 x 2000 and recompressed as JPEG (quality 80)
// unless it is a small GIF or PNG or the JPEG would be larger; it is stored
// once by its signature and the uploader gets a link that is usable by
// that web user alone for one day. Each upload removes at most one expired
// upload. One address may upload 30 pictures an hour.
//
// Runs its own transaction; the address count has a lock of its own.
// Connection threads.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/crypto/signature.h"
#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr size_t upload_file_limit = 16777216;
constexpr uint32_t upload_max_width = 2500;
constexpr uint32_t upload_max_height = 2000;
constexpr uint64_t upload_pixel_limit = 64000000;
constexpr uint16_t upload_jpeg_quality = 80;
constexpr size_t kept_gif_limit = 3145728;
constexpr size_t kept_png_limit = 524288;
constexpr uint64_t upload_lifetime = 864000000000ull;  // one day in 100 ns units
constexpr uint32_t uploads_per_address_hour = 30;

void upload_picture(uint32_t handler, tcp_handler& connection, const http_request& request);

// True when the bytes are a picture worth storing; they may be replaced
// by the recompressed JPEG.
bool prepare_uploaded_picture(std::vector<uint8_t>& bytes);
// The largest size with the picture's proportions inside 2500 x 2000
// (each side truncated, at least 1).
void fit_size(uint32_t& width, uint32_t& height);
// The size from the decoder's header alone; false when it does not open.
bool get_picture_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);
// The oldest link, deleted when it is an upload older than a day.
void expire_oldest_upload();

// The upload link of a stored picture, stamped now (one step later when
// another upload holds the stamp): its seq.
uint64_t insert_upload_link(const signature& sig, int64_t user);

// Tests: forget the per-address counts.
void reset_upload_counts();

}  // namespace tavrin
