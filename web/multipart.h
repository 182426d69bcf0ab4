// web/multipart.h: the part list of a spooled multipart body.
//
// setup_part_list scans the spool file through one 64 KiB window for the
// separator (the file's first line, 10..1024 bytes), reads each part's
// header (at most 8 KiB, ending at CR LF CR LF), and builds the list of
// post_part nodes (web/http_server_config.h): names, file names, data
// offsets and lengths. The body is never held in memory.
//
// Any thread; the spool file belongs to one connection.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t multipart_window_size = 65536;
constexpr uint32_t part_header_size = 8192;
constexpr uint32_t separator_min = 10;
constexpr uint32_t separator_max = 1024;

// 0 with the list, or -1 (the list empty) after the failure's line.
int setup_part_list(const std::string& spool_file_name, const http_server_config& config,
                    std::unique_ptr<post_part>& list);
void free_part_list(std::unique_ptr<post_part>& first);
// The value of attribute="..." in a part header line (the attribute name
// compared case-insensitively as a whole word outside quotes), or none.
std::optional<std::string> get_header_attribute(str_desc line, str_desc attribute);

}  // namespace tavrin
