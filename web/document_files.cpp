/*
 * Turns a request's URL path into an escaped file name, opens it below the document root and sends
 * header and body in blocks. serve_document_file drives the steps in order: range start, file
 * name, length check, open, size, template test, header, body. Every byte sent passes through
 * send_block, which reports sizes to the byte-count hook and failures to the trace. Plain files
 * are copied from an offset; templates run through a sliding window that keeps its tail back
 * between reads. The bool handed back decides whether the connection may carry another request, so
 * a body that breaks off must yield false.
 */
#include "web/document_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/trace.h"
#include "platform/file_beneath.h"
#include "platform/tcp_socket.h"
#include "tcpip/tcp_blocks.h"
#include "web/http_text.h"
#include "web/mime_types.h"

namespace tavrin {

namespace {

constexpr uint32_t header_send_seconds = 10;
constexpr uint32_t block_send_seconds = 300;
constexpr uint32_t template_piece_size = 1024;
// Tied to template_name_size: a '$' before the scan end has at least 65 more bytes in view, which
// must cover the longest accepted name and its closing '$'. Raise both together.
constexpr uint32_t template_keep_back = 65;  // a $name$ pair is never cut at a window's end

const char not_found_reply[] =
    "HTTP/1.1 404 NOT FOUND\r\n\r\n<HTML><HEAD><TITLE>404 NOT FOUND</TITLE></HEAD>\r\n"
    "<BODY><H1>404 PAGE NOT FOUND</H1></BODY></HTML>\r\n";

bool is_blank_or_dot(char c) { return c == ' ' || c == '.'; }
// The cast matters where char is signed: without it bytes from 0x80 up would compare below 0x20
// and be escaped, while now they pass unchanged. The first test also catches a zero byte, which
// strchr would match at the list's terminator.
bool must_escape(char c) {
  return uint8_t(c) < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

void put_escaped(std::string& out, char c) {
  out += '%';
  out += hex_digit(uint8_t(c) >> 4);
  out += hex_digit(uint8_t(c) & 15);
}

// "con", "aux", "prn", "nul" alone or before a '.', "com" or "lpt" and one
// digit alone or before a '.'.
bool names_device(str_desc rest) {
  // Reads rest[at] only when the size differs from `at`; callers first make sure at least `at`
  // characters exist, so the index stays in range.
  auto ends_name = [&](size_t at) { return rest.size() == at || rest[at] == '.'; };
  if (rest.size() >= 3) {
    str_desc three = rest.substr(0, 3);
    for (str_desc device : {"CON", "AUX", "PRN", "NUL"})
      if (equal_folded(three, device) && ends_name(3)) return true;
    for (str_desc device : {"COM", "LPT"})
      if (equal_folded(three, device) && rest.size() >= 4 && rest[3] >= '0' && rest[3] <= '9' &&
          ends_name(4))
        return true;
  }
  return false;
}

bool trace_on(const tcp_handler& handler) { return handler.trace != 0; }

// Holds partial segments back while a reply's header and blocks are sent
// in several calls, so that they leave in full segments; what is left goes
// out when the guard ends, whatever path leaves the reply.
class held_segments {
 public:
  explicit held_segments(const tcp_handler& handler) : socket_(handler.connection.socket) {
    // Remembers whether the hold succeeded, so that the destructor releases only a hold that was
    // taken.
    held_ = hold_tcp_segments(socket_, true) == 0;
  }
  ~held_segments() {
    if (held_) hold_tcp_segments(socket_, false);
  }
  held_segments(const held_segments&) = delete;
  held_segments& operator=(const held_segments&) = delete;

 private:
  int socket_;
  bool held_ = false;
};

// Sends one block within `seconds`, after the byte-count hook.
bool send_block(tcp_handler& handler, http_server_config& config, str_desc bytes,
                uint32_t seconds) {
  // The hook runs before the write, so it also counts headers, 404 replies and blocks whose
  // sending then fails.
  if (config.byte_count_hook) config.byte_count_hook(uint32_t(bytes.size()));
  if (write_tcpip_block(handler, bytes, seconds) == 0) return true;
  if (trace_on(handler)) write_trace("handler %d : error sending tcp/ip block\n", handler.index);
  return false;
}

void send_not_found(tcp_handler& handler, http_server_config& config, const std::string& name) {
  if (trace_on(handler)) {
    write_trace("handler %d : cannot open '%s'\n", handler.index, name);
    write_trace("handler %d : send reply :\n", handler.index);
    trace_text_lines(not_found_reply);
  }
  // The result can be dropped, because the caller gives up the connection after a 404 in either
  // case.
  send_block(handler, config, not_found_reply, header_send_seconds);
}

std::string file_reply_header(tcp_handler& handler, http_server_config& config,
                              http_request& request, const std::string& name, int64_t start,
                              int64_t size, bool is_template) {
  std::string header = start == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial content\r\n";
  header += std::string("Content-Type: ") + mime_type_for_path(name) + "\r\n";
  // The length of a template's output is unknown until its variables are replaced, so the end of
  // the connection marks the end of the body.
  if (is_template)
    header += "Connection: close\r\n";
  else
    header += "Content-Length: " + std::to_string(size - start) + "\r\n";
  // For start 100 and size 500 this gives "bytes 100-499/500" beside a Content-Length of 400; the
  // last position is inclusive.
  if (start > 0)
    header += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
              "/" + std::to_string(size) + "\r\n";
  if (config.reply_header_hook) {
    std::string extra =
        config.reply_header_hook(handler.index, handler, request.url->path, request);
    // The hook's text is cut at http_reply_header_size and lands before the blank line that ends
    // the header, so it has to bring its own line ends.
    header += extra.substr(0, http_reply_header_size);
  }
  header += "\r\n";
  return header;
}

// Streams the plain file from `start`: true when it was sent whole.
bool send_plain_file(tcp_handler& handler, http_server_config& config, file_guard& file,
                     const std::string& name, int64_t start) {
  // With the hook set, a 2500-byte file goes out as 1024, 1024 and 452 bytes, each reported
  // separately; otherwise it fits in one block.
  std::vector<char> block(config.byte_count_hook ? counted_file_block_size : file_block_size);
  for (int64_t at = start;;) {
    int64_t n = file_read_at(file.get(), block.data(), block.size(), at);
    if (n < 0) {
      if (trace_on(handler)) write_trace("handler %d : reading '%s' failed\n", handler.index, name);
      return false;
    }
    if (n == 0) break;
    if (!send_block(handler, config, str_desc(block.data(), size_t(n)), block_send_seconds))
      return false;
    at += n;
    if (trace_on(handler)) write_trace("handler %d : block sent\n", handler.index);
    // Checked after each block, so a service stop waits for at most the block being sent.
    if (stop_raised(handler)) {
      write_trace("handler %d : abort data sending due to service stop\n", handler.index);
      return false;
    }
  }
  if (trace_on(handler)) write_trace("handler %d : file sent : ok\n", handler.index);
  if (file.close() < 0 && trace_on(handler))
    write_trace("handler %d : error closing file '%s'\n", handler.index, name);
  return true;
}

// Sends text in pieces of at most 1 KiB.
bool send_text_pieces(tcp_handler& handler, http_server_config& config, str_desc text) {
  // Empty text sends nothing and succeeds, which covers a pair at the very start and two pairs
  // side by side.
  for (size_t at = 0; at < text.size(); at += template_piece_size)
    if (!send_block(handler, config, text.substr(at, template_piece_size), block_send_seconds))
      return false;
  return true;
}

// Scans `text` for $name$ pairs, sending text and values; returns how many
// bytes were consumed (a '$' whose pair may lie past `text` stays unless
// `at_end`), or -1 on a send failure.
int64_t send_template_text(tcp_handler& handler, http_server_config& config, http_request& request,
                           str_desc text, bool at_end) {
  // Only a '$' before this point may open a pair, though its closing '$' may lie beyond it. A full
  // window of 65536 bytes gives 65471.
  size_t scan_end = at_end
                        ? text.size()
                        : (text.size() > template_keep_back ? text.size() - template_keep_back : 0);
  size_t sent = 0, at = 0;
  while (at < scan_end) {
    size_t open = text.find('$', at);
    if (open == str_desc::npos || open >= scan_end) break;
    size_t close = text.find('$', open + 1);
    // "$$" counts as a pair with an empty name and reaches the hook too.
    if (close == str_desc::npos || close - open - 1 > template_name_size - 1) {
      // `sent` stays put, so the rejected '$' goes out with the next stretch of text, and a '$'
      // further on can still open a pair.
      at = open + 1;  // no pair in reach: the '$' is text
      continue;
    }
    if (!send_text_pieces(handler, config, text.substr(sent, open - sent))) return -1;
    std::string name(text.substr(open + 1, close - open - 1));
    std::string value = config.template_variable_hook(handler.index, handler, request.url->path,
                                                      request, name.c_str());
    // The value is sent as it is and not scanned again, so a '$' inside it starts no replacement.
    if (value.size() > template_value_size - 1) value.resize(template_value_size - 1);
    if (!value.empty() && !send_text_pieces(handler, config, value)) return -1;
    sent = at = close + 1;
  }
  // A pair that straddles the scan end moves `sent` past it: with scan_end 65471 and a closing '$'
  // at 65480, 65481 bytes are consumed and 55 remain.
  size_t upto = at_end ? text.size() : std::max(scan_end, sent);
  if (upto < sent) upto = sent;
  if (!send_text_pieces(handler, config, text.substr(sent, upto - sent))) return -1;
  return int64_t(upto);
}

bool send_template_file(tcp_handler& handler, http_server_config& config, http_request& request,
                        file_guard& file, const std::string& name) {
  std::vector<char> window(file_block_size);
  size_t kept = 0;
  int64_t position = 0;
  for (;;) {
    int64_t n = file_read_at(file.get(), window.data() + kept, window.size() - kept, position);
    if (n < 0) {
      if (trace_on(handler)) write_trace("handler %d : reading '%s' failed\n", handler.index, name);
      return false;
    }
    position += n;
    size_t filled = kept + size_t(n);
    // A window that is not full is taken as the end of the file, so this relies on file_read_at
    // reading short only there. A file of exactly 65536 bytes needs a second pass, which reads 0
    // bytes and finishes the kept tail.
    bool at_end = filled < window.size();
    int64_t used =
        send_template_text(handler, config, request, str_desc(window.data(), filled), at_end);
    if (used < 0) return false;
    if (at_end) break;
    kept = filled - size_t(used);
    // Moves the unconsumed tail, at most 65 bytes, to the front, so that a pair cut by the
    // window's end is whole after the next read.
    std::memmove(window.data(), window.data() + used, kept);
    if (stop_raised(handler)) {
      write_trace("handler %d : abort data sending due to service stop\n", handler.index);
      return false;
    }
  }
  if (trace_on(handler)) write_trace("handler %d : file with variables sent : ok\n", handler.index);
  if (file.close() < 0 && trace_on(handler))
    write_trace("handler %d : error closing file '%s'\n", handler.index, name);
  return true;
}

}  // namespace

char hex_digit(uint32_t value) { return "0123456789ABCDEF"[value & 15]; }

// Leading and trailing blanks and dots are escaped, so ".." becomes "%2E%2E" and cannot climb a
// directory. For a device name, escaping the first letter is enough: "con.txt" becomes
// "%63on.txt". An empty segment stays empty.
std::string escape_file_name_segment(str_desc segment) {
  size_t lead = 0;
  while (lead < segment.size() && is_blank_or_dot(segment[lead])) ++lead;
  size_t trail = segment.size();
  while (trail > lead && is_blank_or_dot(segment[trail - 1])) --trail;
  std::string out;
  for (size_t i = 0; i < lead; ++i) put_escaped(out, segment[i]);
  str_desc rest = segment.substr(lead, trail - lead);
  bool device = names_device(rest);
  for (size_t i = 0; i < rest.size(); ++i) {
    if ((i == 0 && device) || must_escape(rest[i]))
      put_escaped(out, rest[i]);
    else
      out += rest[i];
  }
  for (size_t i = trail; i < segment.size(); ++i) put_escaped(out, segment[i]);
  return out;
}

// Works segment by segment: "/a:b/" yields "/a%3Ab", then the empty last segment takes the
// directory page, giving "/a%3Ab/dir.html". The directory page text itself is not escaped.
int url_path_to_file_name(const url_record& url, std::string& file_name,
                          str_desc directory_page_text) {
  file_name.clear();
  str_desc path = url_text(url.path, url_path_size);
  if (path.empty() || path[0] != '/') return -1;
  size_t at = 1;
  for (;;) {
    size_t slash = path.find('/', at);
    str_desc segment = path.substr(at, slash == str_desc::npos ? str_desc::npos : slash - at);
    if (slash == str_desc::npos) {
      file_name += "/" + (segment.empty() ? std::string(directory_page_text)
                                          : escape_file_name_segment(segment));
      break;
    }
    file_name += "/" + escape_file_name_segment(segment);
    at = slash + 1;
  }
  return file_name.size() > file_name_size ? -2 : 0;
}

// Only the start counts: "bytes=100-199" gives 100, and the end is ignored. "bytes=-500" gives
// -500, which the caller turns into 0, so the whole file is sent.
int64_t range_start(str_desc header) {
  int64_t range = find_text_in_buffer(header, "\r\nRange:");
  if (range < 0) return 0;
  str_desc after = header.substr(size_t(range) + 8);
  size_t line_end = after.find("\r\n");
  int64_t bytes = find_text_in_buffer(after.substr(0, line_end), "bytes=");
  if (bytes < 0) return 0;
  // Copied into a string because sscanf needs a terminated text, which a view into the header does
  // not provide.
  std::string number(after.substr(size_t(bytes) + 6, 24));
  long long value = 0;
  if (std::sscanf(number.c_str(), "%lld", &value) != 1) return 0;
  return int64_t(value);
}

bool serve_document_file(tcp_handler& handler, http_server_config& config, http_request& request,
                         str_desc header, str_desc version) {
  int64_t start = range_start(header);
  std::string name;
  const char* url_path = request.url->path;
  if (url_path_to_file_name(*request.url, name, directory_page) < 0) {
    if (trace_on(handler))
      write_trace("handler %d : cannot convert url '%s' to filename\n", handler.index, url_path);
    return false;
  }
  std::string root(url_text(config.document_root, http_document_root_size));
  if (root.size() + name.size() > file_name_size) {
    if (trace_on(handler)) write_trace("handler %d : url '%s' too long\n", handler.index, url_path);
    return false;
  }
  // Name and root are joined without the name's leading slash, so the root has to end in its own
  // separator for this path to read correctly. It serves the trace only; the open gets root and
  // relative name separately.
  std::string full_name = root + name.substr(1);
  int opened = open_file_beneath(root, name.substr(1));
  if (opened < 0) {
    send_not_found(handler, config, full_name);
    return false;
  }
  file_guard file(opened);
  int64_t size = file_size(file.get());
  bool is_template = config.template_test_hook && config.template_variable_hook &&
                     config.template_test_hook(handler.index, handler, url_path, request);
  // A start at or past the end falls back to the whole file with a 200 reply; an empty file also
  // ends up here with 0.
  if (is_template || start < 0 || start >= size) start = 0;
  std::string reply = file_reply_header(handler, config, request, name, start, size, is_template);
  // Declared before the header is sent and after the file guard, so header and body share the hold
  // and it is released before the guard goes.
  held_segments held(handler);
  if (!send_block(handler, config, reply, header_send_seconds)) return false;
  if (trace_on(handler)) write_trace("handler %d : send file '%s'\n", handler.index, full_name);
  if (is_template) {
    send_template_file(handler, config, request, file, full_name);
    return false;
  }
  if (!send_plain_file(handler, config, file, full_name, start)) return false;
  return !equal_folded(version, "HTTP/1.0");
}

}  // namespace tavrin
