// web/document_files.h: the file branch of the HTTP loop: a GET that no hook
// answers is served from the document root.
//
// A URL path maps to a file name that cannot leave the root or name a
// device: every segment is escaped (escape_file_name_segment), and the file
// is opened below the root without following any symbolic link. A missing
// file gets the 404 reply; the start of a byte range is honoured (206); a
// template file has its $name$ variables replaced through the config's
// hooks. Only a plain file leaves the connection open for a further request.
//
// Runs on the connection's thread.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/url.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t file_name_size = 260;
constexpr uint32_t escaped_segment_size = 780;
constexpr uint32_t file_block_size = 65536;
constexpr uint32_t counted_file_block_size = 1024;  // when the byte-count hook is set
constexpr const char* directory_page = "dir.html";

// '0'..'9', 'A'..'F'.
char hex_digit(uint32_t value);
// The segment with the bytes a file name must not hold written "%HH".
std::string escape_file_name_segment(str_desc segment);
// 0 with the file name ("/" + escaped segments, `directory_page` appended
// to a path ending in "/"), -1 when the path does not start with "/", -2
// when the name passes 260 characters.
int url_path_to_file_name(const url_record& url, std::string& file_name,
                          str_desc directory_page_text);

// The start offset of a "Range: bytes=N-" header (0 when absent).
int64_t range_start(str_desc header);

// Serves the file: true when the connection stays open for another request.
bool serve_document_file(tcp_handler& handler, http_server_config& config, http_request& request,
                         str_desc header, str_desc version);

}  // namespace tavrin
