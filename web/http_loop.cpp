/*
 * Serves one connection in rounds of two stages: a header is gathered in a fixed buffer, then the
 * parsed request is answered by a hook, by a file or not at all. Both stages share the buffer and
 * its fill count, because a read may bring body bytes along with the header; these early bytes go
 * in front of what is read later. A POST hook runs once its whole body is in memory or in a closed
 * spool file. If the request stage returns true, the next header is read; otherwise the loop ends.
 * Uploads on different connections meet in one atomic counter.
 */
#include "web/http_loop.h"

#include <atomic>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "platform/file.h"
#include "tcpip/tcp_blocks.h"
#include "tcpip/tcp_deadline.h"
#include "web/document_files.h"
#include "web/handler_state.h"
#include "web/http_text.h"
#include "web/mime_types.h"
#include "web/multipart.h"
#include "web/request_url.h"

namespace tavrin {

namespace {

constexpr uint32_t first_receive_size = 8;
constexpr uint32_t method_size = 32;
constexpr uint32_t version_size = 16;
constexpr uint32_t realm_size = 64;

// Counts places taken rather than files open, so it already includes an upload whose file is still
// to be created.
std::atomic<uint32_t> spool_files{0};

bool trace_on(const tcp_handler& handler) { return handler.trace != 0; }

// One of the spool file places, held for the life of an upload.
class spool_place {
 public:
  // The value before the addition decides, so two threads can't both take the last place: the 16th
  // caller gets 15 and stays, the 17th gets 16 and gives its count back at once. For that moment
  // the counter stands above the limit.
  spool_place() : taken_(spool_files.fetch_add(1) < spool_file_limit) {
    if (!taken_) spool_files.fetch_sub(1);
  }
  // A refused place has already returned its count, so only a taken one is subtracted here.
  ~spool_place() {
    if (taken_) spool_files.fetch_sub(1);
  }
  // A copy would subtract the same place twice.
  spool_place(const spool_place&) = delete;
  spool_place& operator=(const spool_place&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

// The spool file: closed and deleted whatever path leaves the upload.
class spool_file {
 public:
  explicit spool_file(std::string name) : name_(std::move(name)) {}
  ~spool_file() {
    // After close() the handle is invalid_file, so the file isn't closed a second time here.
    // created_ stays set, so the delete still happens, and a file that could not be created is not
    // deleted.
    if (file_ >= 0) file_close(file_);
    if (created_) file_delete(name_);
  }
  spool_file(const spool_file&) = delete;
  spool_file& operator=(const spool_file&) = delete;
  bool create() {
    // The name depends on the handler index alone, so a file left behind under that name is
    // replaced.
    file_ = file_open(name_, file_access::read_write, file_disposition::create_always);
    created_ = file_ >= 0;
    return created_;
  }
  bool append(str_desc bytes) {
    // Empty input succeeds without touching the file; a short write counts as a failure.
    return bytes.empty() || file_append(file_, bytes.data(), bytes.size()) == int64_t(bytes.size());
  }
  bool close() {
    int rc = file_close(file_);
    // The handle is given up even when closing failed, which keeps the destructor from closing it
    // again.
    file_ = invalid_file;
    return rc >= 0;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  file_handle file_ = invalid_file;
  bool created_ = false;
};

void trace_received(const tcp_handler& handler, str_desc text) {
  write_trace("handler %d : received request (%u bytes) :\n", handler.index, uint32_t(text.size()));
  trace_text_lines(text);
}

// Reads until the header's empty line: the header's length, or -1 when the
// connection is to be closed. Bytes after the header stay in the buffer.
int64_t read_request_header(tcp_handler& handler, std::vector<char>& buffer, uint32_t& buffered) {
  uint32_t now = tcp_now_ms();
  uint32_t idle_deadline = tcp_deadline_after(now, header_inactivity_seconds);
  uint32_t total_deadline = tcp_deadline_after(now, header_total_seconds);
  // Bytes handed over by the caller count as the start of the header, so its total time runs from
  // entry.
  bool started = buffered > 0;
  for (;;) {
    if (stop_raised(handler)) return -1;
    // Tested before the size limit, so a header that ends exactly on the last byte of the buffer
    // is still accepted.
    int64_t end = find_header_end(str_desc(buffer.data(), buffered));
    // The 4 bytes are the CR LF CR LF that closes the header: an end found at 96 gives a length of
    // 100, and the body starts at offset 100.
    if (end >= 0) return end + 4;
    if (buffered >= http_header_size) {
      if (trace_on(handler)) {
        trace_received(handler, str_desc(buffer.data(), buffered));
        write_trace("handler %d : input buffer is full but header is incomplete - abort\n",
                    handler.index);
      }
      return -1;
    }
    uint32_t before = buffered;
    // The first bytes are received with a limit of 8, and the full buffer is opened up once these
    // have arrived.
    uint32_t capacity = buffered < first_receive_size ? first_receive_size : http_header_size;
    int rc = TCP_receive(handler, capacity, reinterpret_cast<uint8_t*>(buffer.data()), buffered);
    if (rc < 0) {
      if (trace_on(handler)) {
        if (buffered == 0) {
          write_trace("handler %d : connection closed by client.\n", handler.index);
        } else {
          trace_received(handler, str_desc(buffer.data(), buffered));
          write_trace("handler %d : TCP_receive() returned %d\n", handler.index, rc);
        }
      }
      return -1;
    }
    now = tcp_now_ms();
    if (buffered > before) {
      idle_deadline = tcp_deadline_after(now, header_inactivity_seconds);
      // The total time restarts at the first byte. When that byte comes after 6 seconds of
      // silence, the header has until second 36, not 30. Later bytes extend the idle deadline
      // only.
      if (!started) total_deadline = tcp_deadline_after(now, header_total_seconds);
      started = true;
      continue;
    }
    if (tcp_deadline_passed(now, idle_deadline)) {
      if (trace_on(handler))
        write_trace("handler %d : timeout after %u seconds inactivity\n", handler.index,
                    header_inactivity_seconds);
      return -1;
    }
    // Before the first byte only the idle limit applies.
    if (started && tcp_deadline_passed(now, total_deadline)) {
      if (trace_on(handler))
        write_trace("handler %d : header not complete after %u seconds - abort\n", handler.index,
                    header_total_seconds);
      return -1;
    }
    // Reached when the receive brought nothing and no deadline has passed; without the wait the
    // loop would spin.
    TCP_wait_event(handler, 1);
  }
}

struct request_line {
  std::string method, url, version;
};

// The three blank-separated words of the header's first line; false when
// one is missing or too long for its field.
bool parse_request_line(str_desc header, request_line& line) {
  // Without a CR LF, find gives npos and the whole header is taken as the first line.
  str_desc first = header.substr(0, header.find("\r\n"));
  std::string* fields[3] = {&line.method, &line.url, &line.version};
  const size_t limits[3] = {method_size, request_url_size, version_size};
  size_t at = 0;
  // For "GET /a HTTP/1.1" the words are cut at 0 to 3, 4 to 6 and 7 to 15. A fourth word is
  // ignored. On failure, the fields before the bad one are already filled.
  for (int k = 0; k < 3; ++k) {
    while (at < first.size() && (first[at] == ' ' || first[at] == '\t')) ++at;
    size_t end = at;
    while (end < first.size() && first[end] != ' ' && first[end] != '\t') ++end;
    if (end == at || end - at > limits[k]) return false;
    fields[k]->assign(first.substr(at, end - at));
    at = end;
  }
  return true;
}

// The text after `field` on its header line, blanks skipped; none when
// the field is absent.
bool header_field(str_desc header, str_desc field, str_desc& value) {
  // Callers put CR LF in front of the name, so a match begins a header line and not the middle of
  // one. The value is a view into the header and must not outlive it.
  int64_t at = find_text_in_buffer(header, field);
  if (at < 0) return false;
  value = header.substr(size_t(at) + field.size());
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
  return true;
}

// A " %u" scan: the leading decimal number, 0 when none; values beyond
// 32 bits are held as they are so that the limits refuse them.
uint64_t scan_length(str_desc value) {
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    n = n * 10 + uint64_t(c - '0');
    // Stopping at the first value above 32 bits keeps the sum from wrapping: n is at most
    // 4294967295 before a step, so ten times that plus 9 still fits in 64 bits.
    if (n > 0xFFFFFFFFull) return n;
  }
  return n;
}

int32_t resolve_url(const request_line& line, url_record& url, const http_server_config& config) {
  url_record base;
  int32_t rc = make_absolute_url("http://H", base);
  if (rc != 0) return rc;
  if (base.port == 0) base.port = 80;
  rc = resolve_request_url(line.url, base, url);
  if (rc != 0) return rc;
  if (url_text(url.path, url_path_size) == "/") {
    // Clearing the whole field first leaves zero bytes behind the copied page name, which ends the
    // path for readers of a C string.
    std::memset(url.path, 0, url_path_size);
    str_desc page = url_text(config.default_page, http_default_page_size);
    std::memcpy(url.path, page.data(), page.size());
  }
  return 0;
}

// The 200 header of a hook's reply.
std::string hook_header(tcp_handler& handler, http_server_config& config, http_request& request) {
  std::string header = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                       mime_type_for_path(request.url->path) + "\r\nConnection: close\r\n";
  // The extra lines are cut at 4096 bytes. The empty line that ends the header is added after the
  // cut, so it is present however long they are.
  if (config.reply_header_hook)
    header += config.reply_header_hook(handler.index, handler, request.url->path, request)
                  .substr(0, http_reply_header_size);
  header += "\r\n";
  if (trace_on(handler)) {
    write_trace("handler %d : send reply :\n", handler.index);
    trace_text_lines(header);
  }
  if (config.byte_count_hook) config.byte_count_hook(uint32_t(header.size()));
  return header;
}

// Runs a page or action hook with its writes gathered behind the 200
// header (given 10 s), then sends them: the header and a page that fits
// leave in one write, so no small segment waits for an acknowledgement.
template <typename Hook>
void run_reply_hook(tcp_handler& handler, http_server_config& config, const Hook& hook,
                    http_request& request) {
  std::string reply;
  // The handler gathers its writes in the local string, so end_reply_buffer must come before this
  // function returns and the string is gone. The header is written first because gathered writes
  // keep their order.
  begin_reply_buffer(handler, reply);
  CS_write(handler, hook_header(handler, config, request), reply_header_seconds);
  hook(handler.index, handler, request.url->path, request);
  flush_reply(handler);
  end_reply_buffer(handler);
}

// False when the hook refused the visitor (the 401 reply was sent).
bool authenticate(tcp_handler& handler, http_server_config& config, const http_request& request,
                  str_desc header) {
  // Both stay empty when the header is absent, has another scheme or decodes to text without a
  // colon. The hook is asked even then and decides about such visitors.
  std::string user, password;
  str_desc value;
  if (header_field(header, "\r\nAuthorization: ", value)) {
    size_t blank = value.find(' ');
    if (blank != str_desc::npos && equal_folded(value.substr(0, blank), "Basic")) {
      str_desc coded = value.substr(blank + 1);
      while (!coded.empty() && coded[0] == ' ') coded.remove_prefix(1);
      std::string plain = base64_decode(coded.substr(0, coded.find(' ')));
      // The first colon separates the two, so "ann:x:y" gives user "ann" and password "x:y".
      size_t colon = plain.find(':');
      if (colon != std::string::npos) {
        user = plain.substr(0, colon);
        password = plain.substr(colon + 1);
      }
    }
  }
  std::string realm;
  if (config.basic_authentication_hook(handler.index, handler, request.url->path, user, password,
                                       realm))
    return true;
  realm = realm.substr(0, realm_size - 1);
  std::string reply = "HTTP/1.1 401 LOGIN\r\nWWW-Authenticate: Basic realm=\"" + realm +
                      "\"\r\nConnection: close\r\n\r\n<HTML><HEAD><TITLE>LOGIN</TITLE></HEAD>\r\n"
                      "<BODY><H1><CENTER>Please login to " +
                      realm + "</H1></BODY></HTML>\r\n";
  if (trace_on(handler)) {
    write_trace("handler %d : send reply :\n", handler.index);
    trace_text_lines(reply);
  }
  if (write_tcpip_block(handler, reply, reply_header_seconds) != 0 && trace_on(handler))
    write_trace("handler %d : error sending tcp/ip block\n", handler.index);
  return false;
}

// The wait allowed for the next `more` body bytes: the time at which the
// body would fall below its average rate, within the chunk limit.
uint32_t body_wait_seconds(uint32_t body_start, uint64_t done, uint32_t more) {
  // With nothing done and 8192 bytes wanted, 10 + 8 = 18 seconds are allowed; after 3 seconds 15
  // are left. A body behind its rate still gets 1 second per read. A fast one builds up credit: 16
  // MiB done allows 16402 seconds, which the chunk limit cuts to 1200.
  uint64_t allowed = body_grace_seconds + (done + more) / body_min_bytes_per_second;
  uint64_t elapsed = (tcp_now_ms() - body_start) / 1000u;
  uint64_t left = allowed > elapsed ? allowed - elapsed : 1;
  return uint32_t(left < upload_chunk_seconds ? left : upload_chunk_seconds);
}

// Needs early to be no longer than length, which serve_post ensures; otherwise the subtraction
// would wrap. The bytes are read straight into the block behind the early ones.
bool read_form_body(tcp_handler& handler, http_request& request, str_desc early, uint32_t length) {
  request.parameter_block.assign(early);
  request.parameter_block.resize(length);
  uint32_t missing = length - uint32_t(early.size());
  if (missing == 0) return true;
  if (trace_on(handler))
    write_trace("handler %d : receive additional %u bytes\n", handler.index, missing);
  // The whole rest is one read with one wait, and the start time is now. For a length of 20000
  // with 3000 early bytes that gives 10 + 19 = 29 seconds.
  uint32_t seconds = body_wait_seconds(tcp_now_ms(), early.size(), missing);
  auto* into = reinterpret_cast<uint8_t*>(request.parameter_block.data()) + early.size();
  return read_tcpip_block(handler, missing, into, seconds) == 0;
}

// Runs the hook only on a complete body; when the body is too long or its read fails, the function
// returns without a reply.
void serve_form_post(tcp_handler& handler, http_server_config& config, http_request& request,
                     str_desc early, uint64_t length) {
  // Compared in 64 bits, before the length is narrowed for the read; exactly 32768 bytes pass.
  if (length > form_body_limit) {
    if (trace_on(handler))
      write_trace("handler %d : error: post data (%uKB) exceeds 32KB\n", handler.index,
                  uint32_t(length / 1024));
    return;
  }
  if (!read_form_body(handler, request, early, uint32_t(length))) return;
  request.body_kind = body_parameters;
  if (trace_on(handler)) {
    write_trace("handler %d : POST parameter block :\n", handler.index);
    trace_text_lines(request.parameter_block);
  }
  run_reply_hook(handler, config, config.post_action_hook, request);
}

// Spools the rest of the body: false after its line when it failed.
bool spool_body(tcp_handler& handler, spool_file& spool, str_desc early, uint32_t length) {
  // Early bytes go first, so offsets in the file equal offsets in the body.
  if (!spool.append(early)) {
    write_trace("handler %d : error: cannot write to temp file\n", handler.index);
    return false;
  }
  uint32_t done = uint32_t(early.size());
  if (done < length && trace_on(handler))
    write_trace("handler %d : receive additional %u bytes\n", handler.index, length - done);
  uint32_t body_start = tcp_now_ms();
  std::vector<uint8_t> chunk(upload_chunk_size);
  // A length of 20000 with 3000 early bytes is read as 8192, 8192 and 616. Each chunk gets a fresh
  // wait measured from the common start, so slow chunks use up the credit of fast ones.
  while (done < length) {
    uint32_t n = length - done < upload_chunk_size ? length - done : upload_chunk_size;
    if (read_tcpip_block(handler, n, chunk.data(), body_wait_seconds(body_start, done, n)) != 0)
      return false;
    if (!spool.append(str_desc(reinterpret_cast<char*>(chunk.data()), n))) {
      write_trace("handler %d : error: cannot write to temp file\n", handler.index);
      return false;
    }
    done += n;
    // Checked after each chunk, so a service stop waits for one chunk at most and not for the
    // whole upload.
    if (stop_raised(handler)) {
      write_trace("handler %d : upload cancelled due to service stop\n", handler.index);
      return false;
    }
  }
  // Closed before the caller scans the file by name; a failed close means the data may be
  // incomplete, so it ends the upload.
  if (!spool.close()) {
    write_trace("handler %d : error: cannot close temp file\n", handler.index);
    return false;
  }
  return true;
}

// Spools the body, builds the part list from the file and runs the hook while the file still
// exists.
void serve_multipart_post(tcp_handler& handler, http_server_config& config, http_request& request,
                          str_desc early, uint64_t length) {
  if (length > multipart_body_limit) {
    if (trace_on(handler))
      write_trace("handler %d : error: post data (%u MB) exceeds 32MB\n", handler.index,
                  uint32_t(length >> 20));
    return;
  }
  // Declared before the spool file and therefore destroyed after it: the place is free again only
  // when the file has been deleted.
  spool_place place;
  if (!place.taken()) {
    if (trace_on(handler))
      write_trace("handler %d : error: too many uploads at once\n", handler.index);
    return;
  }
  spool_file spool(std::to_string(handler.index) + ".post.temp");
  if (!spool.create()) {
    if (trace_on(handler))
      write_trace("handler %d : error: cannot create temp file\n", handler.index);
    return;
  }
  if (!spool_body(handler, spool, early, uint32_t(length))) return;
  request.spool_file_name = spool.name();
  if (setup_part_list(spool.name(), config, request.part_list) < 0) {
    write_trace("handler %d : scanning post data failed\n", handler.index);
    return;
  }
  request.body_kind = body_spooled;
  run_reply_hook(handler, config, config.post_action_hook, request);
  // The parts refer to the spool file by offset, and that file is deleted when this function
  // returns.
  free_part_list(request.part_list);
}

// Chooses the body path by the start of the content type, so every multipart subtype is spooled
// and everything else, a missing type included, is read as form data.
void serve_post(tcp_handler& handler, http_server_config& config, http_request& request,
                str_desc header, str_desc after_header) {
  if (!config.post_action_hook) return;
  str_desc value;
  bool multipart = header_field(header, "\r\nContent-Type:", value) && value.size() >= 9 &&
                   equal_folded(value.substr(0, 9), "multipart");
  if (!header_field(header, "\r\nContent-Length:", value)) {
    if (trace_on(handler))
      write_trace("handler %d : error: attribute Content-Length was not found in request\n",
                  handler.index);
    return;
  }
  uint64_t length = scan_length(value);
  // Bytes beyond the stated length are cut off: with a length of 5000 and 7000 bytes after the
  // header, 5000 are used and nothing more is read.
  str_desc early =
      after_header.substr(0, length < after_header.size() ? size_t(length) : after_header.size());
  if (multipart)
    serve_multipart_post(handler, config, request, early, length);
  else
    serve_form_post(handler, config, request, early, length);
}

// One request whose header is in the buffer: true when the connection
// stays open for another.
bool serve_request(tcp_handler& handler, http_server_config& config, std::vector<char>& buffer,
                   uint32_t header_length, uint32_t buffered) {
  // Copies exactly the header, so hooks searching it can't run on into body bytes. The request
  // holds plain pointers to this text and to url, both valid until this function returns.
  const std::string header_text(buffer.data(), header_length);  // zero-terminated for the hooks
  str_desc header = header_text;
  if (trace_on(handler)) trace_received(handler, header);
  request_line line;
  if (!parse_request_line(header, line)) {
    if (trace_on(handler)) write_trace("handler %d : unrecognized http request\n", handler.index);
    return false;
  }
  bool get = equal_folded(line.method, "GET"), post = equal_folded(line.method, "POST");
  if (!get && !post) {
    if (trace_on(handler))
      write_trace("handler %d : unrecognized http command '%s'\n", handler.index, line.method);
    return false;
  }
  url_record url;
  if (resolve_url(line, url, config) != 0) {
    if (trace_on(handler)) write_trace("handler %d : bad url '%s'\n", handler.index, line.url);
    return false;
  }
  http_request request;
  request.header = header_text.c_str();
  request.url = &url;
  request.config = get ? &config : nullptr;
  // Asked before any further body bytes are read, so a refused upload takes no spool place.
  if (config.basic_authentication_hook && !authenticate(handler, config, request, header))
    return false;
  if (post) {
    serve_post(handler, config, request, header,
               str_desc(buffer.data() + header_length, buffered - header_length));
    return false;
  }
  // Both hooks must be set and the access hook must agree; otherwise the path is served as a
  // document file, whose result decides whether the connection stays open.
  if (config.access_hook && config.get_page_hook &&
      config.access_hook(handler.index, handler, url.path, request)) {
    run_reply_hook(handler, config, config.get_page_hook, request);
    return false;
  }
  return serve_document_file(handler, config, request, header, line.version);
}

}  // namespace

uint32_t open_spool_files() { return spool_files.load(); }

void http_handle_connection(tcp_handler& handler, http_server_config& config,
                            str_desc first_bytes) {
  // State kept under this handler index is cleared before the first request, not between requests
  // of the same connection. Indexes beyond the state table have nothing to clear.
  if (handler.index < handler_state_count) clear_handler_state(handler.index);
  std::vector<char> buffer(http_header_size);
  // At most 8 of the bytes already received are taken over, the same size as the first receive.
  uint32_t buffered = uint32_t(first_bytes.size() < 8 ? first_bytes.size() : 8);
  std::memcpy(buffer.data(), first_bytes.data(), buffered);
  for (;;) {
    int64_t header_length = read_request_header(handler, buffer, buffered);
    if (header_length < 0) return;
    if (!serve_request(handler, config, buffer, uint32_t(header_length), buffered)) return;
    buffered = 0;  // bytes after the request are dropped
  }
}

}  // namespace tavrin
