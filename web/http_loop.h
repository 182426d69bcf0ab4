// web/http_loop.h: one HTTP connection after the two-byte sniff.
//
// The loop reads a request header (at most 8192 bytes; 10 s of inactivity
// or 30 s from its first byte end it), checks the request line (GET or
// POST), resolves the URL, asks the optional Basic authentication hook, and
// then either answers through the config's hooks (200 header, then the GET
// page or POST action hook, whose writes are sent after it returns) or
// serves a file from the document root. Any error before a reply closes the
// connection without an answer; only a plain file keeps the connection for
// a further request (bytes after a request are dropped).
//
// POST bodies: form data up to 32 KiB in memory; multipart bodies up to
// 32 MiB spooled to "%d.post.temp" (handler index, current folder) with at
// most 16 spool files at once; a body must average 1 KiB/s after its first
// 10 s. The spool file is deleted on every path.
//
// Runs on the connection's thread.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t http_header_size = 8192;
constexpr uint32_t header_inactivity_seconds = 10;
constexpr uint32_t header_total_seconds = 30;
constexpr uint32_t form_body_limit = 32768;
constexpr uint32_t multipart_body_limit = 32u << 20;
constexpr uint32_t spool_file_limit = 16;
constexpr uint32_t upload_chunk_size = 8192;
constexpr uint32_t upload_chunk_seconds = 1200;
constexpr uint32_t body_grace_seconds = 10;
constexpr uint32_t body_min_bytes_per_second = 1024;
constexpr uint32_t reply_header_seconds = 10;

void http_handle_connection(tcp_handler& handler, http_server_config& config, str_desc first_bytes);

// How many spool files are open now (tests).
uint32_t open_spool_files();

}  // namespace tavrin
