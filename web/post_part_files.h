// web/post_part_files.h: one part of a spooled multipart body moved to a
// file of its own ("ihandler<n>.tmp", "tf<n>.tmp": the handler index keeps
// the names apart), and that file read back whole and deleted.
//
// Failures write their trace line whether or not tracing is on. Connection
// threads; the files belong to one connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

// The first part named `name` (case ignored; the walk stops at the first
// part without a name) copied in 8192-byte chunks: 0, or -1 (no multipart
// body, no such part, an empty part, a file failure; a created target is
// deleted).
int copy_post_parameter_to_file(const http_request& request, str_desc name,
                                const std::string& file_name);

enum class temporary_file_read { done, not_opened, too_large, short_read };

// Reads the file whole when it holds at most `limit` bytes; the file is
// deleted whenever it was opened.
temporary_file_read take_temporary_file(const std::string& file_name, size_t limit,
                                        std::vector<uint8_t>& bytes);

std::string handler_file_name(const char* stem, uint32_t handler);

}  // namespace tavrin
