/*
 * Splits a multipart form post, spooled to a file, into a linked list of parts that hold names and
 * the file positions of the bodies; the bodies themselves are not loaded. setup_part_list takes
 * the separator from the file's first line, finds its occurrences, reads the header behind each
 * but the last, and checks the closing mark. Body lengths come last, since each needs the start of
 * the following part. A failure at any step returns -1 and leaves the caller's list empty.
 */
#include "web/multipart.h"

#include <cstring>
#include <vector>

#include "foundation/trace.h"
#include "platform/file.h"
#include "web/http_text.h"

namespace tavrin {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_control_byte(char c) { return uint8_t(c) < 0x20 || c == 0x7F; }

// The separator: the first line up to its first CR; empty when its length
// is outside 10..1024 or the window holds no CR.
std::string read_separator(str_desc window) {
  size_t cr = window.find('\r');
  if (cr == str_desc::npos || cr < separator_min || cr > separator_max) return {};
  return std::string(window.substr(0, cr));
}

// The header offsets of every occurrence of the separator; false on a read
// error. Windows overlap by the separator's length minus one.
bool find_separators(file_handle file, const std::string& separator,
                     std::vector<uint32_t>& offsets) {
  std::vector<char> window(multipart_window_size);
  // One byte less than the separator is carried into the next window. An occurrence across the
  // border is then complete in that window, while one already found cannot be counted twice, as
  // the carried bytes are too few to hold it.
  const size_t overlap = separator.size() - 1;
  int64_t position = 0;  // file offset of window[0]
  size_t kept = 0;       // bytes carried over at the window's start
  for (;;) {
    int64_t n =
        file_read_at(file, window.data() + kept, window.size() - kept, position + int64_t(kept));
    if (n < 0) return false;
    size_t filled = kept + size_t(n);
    str_desc text(window.data(), filled);
    // The 2 steps over the bytes behind the separator: CR LF before a header, or "--" after the
    // closing one. A separator of 30 bytes at offset 0 gives header offset 32.
    for (size_t at = text.find(separator); at != str_desc::npos; at = text.find(separator, at + 1))
      offsets.push_back(uint32_t(position + int64_t(at) + int64_t(separator.size()) + 2));
    if (filled < window.size()) return true;  // a short read ends the scan
    kept = overlap;
    std::memmove(window.data(), window.data() + filled - kept, kept);
    // Moves on by the bytes given up, so that position is again the file offset of window[0]; the
    // old filled and kept values are both needed for it.
    position += int64_t(filled - kept);
  }
}

void trace_part_header(const post_part& node, str_desc header) {
  write_trace("PART (offset=%d) :\n", int32_t(node.header_offset));
  write_trace("header:\n");
  trace_text_lines(header);
  write_trace("\n");
}

// Reads the node's header: false after its line when it is malformed.
int read_part_header(file_handle file, post_part& node, uint32_t next_offset, bool trace) {
  // The read ends at the next part's header offset at the latest, so a part without a header end
  // cannot borrow the header of its successor. Offsets are found in rising order, so the
  // difference is positive.
  uint32_t limit = next_offset - node.header_offset;
  std::vector<char> header(limit < part_header_size ? limit : part_header_size);
  int64_t n = file_read_at(file, header.data(), header.size(), node.header_offset);
  if (n < 0) {
    write_trace("error: setup_part_list() : read() failed\n");
    return -1;
  }
  str_desc text(header.data(), size_t(n));
  int64_t end = find_header_end(text);
  if (end < 0) {
    if (trace) write_trace("warning: setup_part_list() : bad format\n");
    return -1;
  }
  str_desc part_header = text.substr(0, size_t(end));
  // The 4 skips the CR LF that ends the last header line and the empty line after it: with header
  // offset 32 and a header of 50 bytes the body starts at 86.
  node.data_offset = node.header_offset + uint32_t(end) + 4;
  if (auto name = get_header_attribute(part_header, "name"))
    node.name = std::make_unique<std::string>(*name);
  if (auto file_name = get_header_attribute(part_header, "filename"))
    node.file_name = std::make_unique<std::string>(*file_name);
  if (trace) trace_part_header(node, part_header);
  // A part needs a name, and one without it fails the whole post. A missing file name is allowed
  // and leaves file_name null.
  if (!node.name) {
    write_trace("warning: setup_part_list() : missing parameter 'name'\n");
    return -1;
  }
  return 0;
}

// A header line walked word by word: the attribute's value in its part
// header is found on whichever line holds it, so the walk goes on across
// line ends.
std::optional<std::string> attribute_in_line(str_desc line, str_desc attribute) {
  // Attribute names are matched only outside quotes, so a value containing the word name is not
  // mistaken for the attribute.
  bool quoted = false;
  size_t i = 0;
  while (i < line.size() && !is_control_byte(line[i])) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (quoted || !is_letter(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && is_letter(line[i])) ++i;
    // Whole runs of letters are compared: looking for "name" in a line with filename="b.txt";
    // name="a" passes over filename and returns a.
    if (!equal_folded(line.substr(start, i - start), attribute)) continue;
    size_t open = i;
    while (open < line.size() && line[open] != '"' && !is_control_byte(line[open])) ++open;
    // A matching word with no quote after it ends the search of this line only;
    // get_header_attribute goes on with the next one.
    if (open >= line.size() || line[open] != '"') return std::nullopt;
    size_t close = open + 1;
    while (close < line.size() && line[close] != '"' && !is_control_byte(line[close])) ++close;
    // An empty pair of quotes gives an empty text, which differs from the absent value. If the
    // closing quote is missing, the value runs to the end of the line.
    return std::string(line.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_header_attribute(str_desc header, str_desc attribute) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find("\r\n", at);
    str_desc line = header.substr(at, end == str_desc::npos ? str_desc::npos : end - at);
    if (auto value = attribute_in_line(line, attribute)) return value;
    // The header is passed without its final CR LF, so the last line has no line end and must be
    // searched before the loop stops.
    if (end == str_desc::npos) break;
    at = end + 2;
  }
  return std::nullopt;
}

void free_part_list(std::unique_ptr<post_part>& first) {
  // Iterative, so a long list never recurses deeply.
  while (first) first = std::move(first->next);
}

static int scan_spool_file(file_handle file, const std::string& spool_file_name, bool trace,
                           std::string& separator, std::vector<uint32_t>& offsets) {
  // Room for the longest separator allowed and the CR that has to follow it.
  std::vector<char> head(separator_max + 2);
  int64_t n = file_read_at(file, head.data(), head.size(), 0);
  if (n < 0) {
    write_trace("error: setup_part_list() : cannot read '%s'\n", spool_file_name);
    return -1;
  }
  separator = read_separator(str_desc(head.data(), size_t(n)));
  if (separator.empty()) {
    if (trace) write_trace("warning: post data has no separator\n");
    return -1;
  }
  if (!find_separators(file, separator, offsets)) {
    write_trace("error: setup_part_list() : cannot read '%s'\n", spool_file_name);
    return -1;
  }
  // Even a single part needs two separators, one before it and one to close it.
  if (offsets.size() < 2) {
    if (trace) write_trace("warning: empty post data\n");
    return -1;
  }
  return 0;
}

static bool closing_separator_ends(file_handle file, uint32_t last_header_offset, bool trace) {
  char minus[2] = {0, 0};
  // The last header offset lies two bytes beyond the last separator, so the closing "--" is
  // expected just before it. A post cut off in transfer fails here.
  if (last_header_offset < 2 || file_read_at(file, minus, 2, last_header_offset - 2) != 2 ||
      minus[0] != '-' || minus[1] != '-') {
    if (trace) write_trace("warning : missing double minus\n");
    return false;
  }
  return true;
}

int setup_part_list(const std::string& spool_file_name, const http_server_config& config,
                    std::unique_ptr<post_part>& list) {
  // The old list is released before anything can fail, so after -1 the caller holds no parts of an
  // earlier post.
  free_part_list(list);
  bool trace = config.trace.load(std::memory_order_relaxed) != 0;
  int opened = file_open(spool_file_name, file_access::read, file_disposition::open_existing);
  if (opened < 0) {
    write_trace("error: setup_part_list() : cannot open '%s'\n", spool_file_name);
    return -1;
  }
  file_guard reader(opened);  // the spool file closes whatever path leaves the scan
  std::string separator;
  std::vector<uint32_t> offsets;
  if (scan_spool_file(reader.get(), spool_file_name, trace, separator, offsets) < 0) return -1;

  std::vector<std::unique_ptr<post_part>> nodes;
  for (uint32_t offset : offsets) {
    nodes.push_back(std::make_unique<post_part>());
    nodes.back()->header_offset = offset;
  }
  // The last node stands for the closing separator and has no header to read; it supplies the end
  // of the last real part.
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    if (read_part_header(reader.get(), *nodes[i], nodes[i + 1]->header_offset, trace) < 0)
      return -1;
  if (!closing_separator_ends(reader.get(), nodes.back()->header_offset, trace)) return -1;
  // Closed by hand, so that a failing close is noticed before the list is handed over.
  if (reader.close() < 0) {
    write_trace("error: setup_part_list() : cannot close '%s'\n", spool_file_name);
    return -1;
  }
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    // Goes back from the next header over its separator and CR LF, then over the CR LF that ends
    // the body. With a separator of 30 bytes, a body start of 86 and a next header offset of 130
    // the length is 130 - 30 - 2 - 86 - 2 = 10.
    int64_t length = int64_t(nodes[i + 1]->header_offset) - int64_t(separator.size()) - 2 -
                     int64_t(nodes[i]->data_offset) - 2;
    if (length < 0) {
      if (trace) write_trace("error: setup_part_list() : negative body size\n");
      return -1;
    }
    nodes[i]->data_length = int32_t(length);
  }
  // Linking from the back lets each node be moved into its predecessor while that one is still
  // held by the vector. The node of the closing separator stays as the list's tail, so code
  // walking the list must expect a last node whose name is null.
  for (size_t i = nodes.size() - 1; i > 0; --i) nodes[i - 1]->next = std::move(nodes[i]);
  list = std::move(nodes[0]);
  return 0;
}

}  // namespace tavrin
