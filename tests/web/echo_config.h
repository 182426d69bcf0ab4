// tests/web/echo_config.h: a web configuration whose hooks echo what they
// got: the GET hook writes the path and the query, the POST hook the body
// kind with the parameter block or, per part, its name, file name and data.
#pragma once
#include <string>
#include <vector>

#include "platform/file.h"
#include "tcpip/tcp_blocks.h"
#include "web/http_server_config.h"

namespace tavrin {

inline std::string read_part_data(const http_request& request, const post_part& part) {
  std::string data(size_t(part.data_length), '\0');
  int f = file_open(request.spool_file_name, file_access::read, file_disposition::open_existing);
  if (f < 0) return "(no spool file)";
  file_read_at(f, data.data(), data.size(), part.data_offset);
  file_close(f);
  return data;
}

inline void fill_echo_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = [](uint32_t, tcp_handler& handler, http_path path, http_request& request) {
    std::string text = std::string("GET ") + path + " " + request.url->rest;
    CS_write(handler, text, 6);
  };
  config.post_action_hook = [](uint32_t, tcp_handler& handler, http_path path,
                               http_request& request) {
    std::string text = std::string("POST ") + path + " kind " + std::to_string(request.body_kind);
    if (request.body_kind == body_parameters) text += " [" + request.parameter_block + "]";
    for (const post_part* p = request.part_list.get(); p && p->name; p = p->next.get()) {
      text += " {" + *p->name + "|" + (p->file_name ? *p->file_name : std::string("-")) + "|" +
              read_part_data(request, *p) + "}";
    }
    CS_write(handler, text, 6);
  };
  config.reply_header_hook = [](uint32_t, tcp_handler&, http_path, http_request&) {
    return std::string("X-Test: yes\r\n");
  };
}

}  // namespace tavrin
