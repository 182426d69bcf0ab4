// web/http_server_config.h: the web server's configuration record, the
// request record handed to its hooks, and the multipart part list.
//
// The configuration is filled once before the listener starts and only read
// afterwards, but for its trace byte, which each new HTTP connection sets.
// Hooks run on the connection's own thread. Every hook but the byte-count
// hook gets the handler index, the handler and the request's path.
//
// Reply path: the loop puts the 200 header into a reply buffer, then runs
// the GET or POST hook with the handler gathering its writes behind it
// (CS_write appends to the buffer); the loop sends the gathered bytes after
// the hook returns and closes. A hook that holds no database transaction may send early with
// flush_reply (tcpip/tcp_blocks.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/url.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

constexpr uint32_t http_document_root_size = 256;
constexpr uint32_t http_default_page_size = 64;
constexpr uint32_t http_reply_header_size = 4096;
constexpr uint32_t template_name_size = 64;
constexpr uint32_t template_value_size = 1024;

// One node per separator found in a spooled multipart body; the last node
// stands for the closing separator and has no name.
struct post_part {
  uint32_t header_offset = 0;  // just after the separator line's CR LF
  std::unique_ptr<std::string> name;
  uint32_t data_offset = 0;  // first data byte (after the part header's empty line)
  int32_t data_length = 0;   // up to the CR LF before the next separator
  std::unique_ptr<std::string> file_name;
  std::unique_ptr<post_part> next;
};

struct http_server_config;

enum http_body_kind : uint32_t { body_none = 0, body_parameters = 1, body_spooled = 2 };

struct http_request {
  uint32_t body_kind = body_none;
  std::string parameter_block;           // kind 1: the raw body (a zero byte follows in c_str())
  std::string spool_file_name;           // kind 2: "%d.post.temp"
  std::unique_ptr<post_part> part_list;  // kind 2
  const char* header = nullptr;          // the zero-terminated request header
  const http_server_config* config = nullptr;  // set for GET, null for POST
  const url_record* url = nullptr;
};

using http_path = const char*;  // the request's path (at most 260 bytes)

struct http_server_config {
  char document_root[http_document_root_size] = "www/";
  char default_page[http_default_page_size] = "/default.html";
  std::function<bool(uint32_t, tcp_handler&, http_path, http_request&)> access_hook;
  std::function<void(uint32_t, tcp_handler&, http_path, http_request&)> get_page_hook;
  std::function<bool(uint32_t, tcp_handler&, http_path, http_request&)> template_test_hook;
  // Gets the variable's name, returns its value (at most 1023 bytes are used).
  std::function<std::string(uint32_t, tcp_handler&, http_path, http_request&, const char*)>
      template_variable_hook;
  std::function<void(uint32_t, tcp_handler&, http_path, http_request&)> post_action_hook;
  // user, password, realm out (at most 63 bytes used): true = allowed.
  std::function<bool(uint32_t, tcp_handler&, http_path, const std::string&, const std::string&,
                     std::string&)>
      basic_authentication_hook;
  std::atomic<uint8_t> trace{0};
  std::function<void(uint32_t)> byte_count_hook;
  // Returns the extra header lines, each ending in CR LF (at most 4096 bytes used).
  std::function<std::string(uint32_t, tcp_handler&, http_path, http_request&)> reply_header_hook;
};

}  // namespace tavrin
