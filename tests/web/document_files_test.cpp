// The file branch: a GET that the access hook declines is served from the
// document root, which no path may leave.
#include "web/document_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/web/echo_config.h"
#include "tests/web/web_fixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Checks how the web server answers file requests, mostly by comparing whole replies byte for
// byte. The fixture writes a small tree under www, with one file and some symbolic links that lead
// outside it, sets the hooks and only then starts a listener on that configuration. Tests send raw
// requests to the listener's port over a socket. The last two tests need no server and call the
// functions that turn URL paths into file names directly.
void write_file(const fs::path& path, const std::string& text) {
  // A bare name such as "outside.txt" has an empty parent path, which names no folder to create.
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  // Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
  // so the file is complete before a request can ask for it.
  std::ofstream(path, std::ios::binary) << text;
}

std::string thousand_bytes() {
  std::string s(1000, '\0');
  // The letters repeat every 26 bytes, so a reply cut at a wrong offset shows: byte 100 is 'w',
  // since 100 % 26 is 22.
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 26);
  return s;
}

class DocumentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_echo_config(config_);
    // Declining each request here is what sends it on to the file branch.
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return false; };
    config_.template_test_hook = [](uint32_t, tcp_handler&, http_path path, http_request&) {
      return std::string(path).find(".tpl") != std::string::npos;
    };
    // Variable x becomes "1" and another name comes back in brackets, so a reply shows which name
    // the server read between the dollars.
    config_.template_variable_hook = [](uint32_t, tcp_handler&, http_path, http_request&,
                                        const char* name) {
      return std::string(name) == "x" ? std::string("1") : std::string("[") + name + "]";
    };
    write_file("www/dir/dir.html", "directory page");
    write_file("www/a.GIF", "GIF89a");
    write_file("www/x.unknown", "unknown");
    write_file("www/k.txt", thousand_bytes());
    // The percent sign is part of the name on disk. A request for /con.txt finds this file because
    // the server escapes the first letter of a device name.
    write_file("www/%63on.txt", "escaped device name");
    // No expected reply holds this text, so a request that reached this file would fail its row.
    write_file("www/%2E%2E", "escaped dots");
    write_file("www/t1.tpl", "a$x$b");
    write_file("www/t2.tpl", "a$x");
    write_file("outside.txt", "secret");
    write_file("www/sub/inner.txt", "inner");
    fs::create_symlink(fs::absolute("outside.txt"), "www/link.txt");
    fs::create_symlink(fs::absolute("."), "www/up");
    // Resolved from www, this leads to www/sub/inner.txt, which is inside the root. Even so, the
    // expected answer is 404.
    fs::create_symlink("sub/inner.txt", "www/inner_link.txt");
    listener_ = std::make_unique<web_listener>(config_);
    // A fatal failure in SetUp keeps the test body from running against a listener that did not
    // start.
    ASSERT_TRUE(listener_->ready());
  }
  // Each header line in `extra` must bring its own line end; the blank line that closes the
  // request is added here.
  std::string get(const std::string& path, const std::string& extra = "", bool* closed = nullptr) {
    return exchange(listener_->port(), "GET " + path + " HTTP/1.0\r\n" + extra + "\r\n", closed);
  }
  // Members are destroyed in reverse order, so the listener goes first, then its configuration,
  // and the folder last.
  current_test_folder folder_;
  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

// The complete 404 reply. It has no X-Test line, unlike the replies that deliver a file.
const std::string not_found =
    "HTTP/1.1 404 NOT FOUND\r\n\r\n<HTML><HEAD><TITLE>404 NOT FOUND</TITLE></HEAD>\r\n"
    "<BODY><H1>404 PAGE NOT FOUND</H1></BODY></HTML>\r\n";

// Pins the whole reply for each path. Only the start of a range counts: bytes=100-199 of 1000
// yields the 900 bytes 100 to 999, and a start past the end yields the full file with status 200.
// Templates are sent without a length and end with the connection. An empty expected reply means
// nothing is sent at all, as for paths whose dot segments climb above the root; other refused
// names get the 404 page.
TEST_F(DocumentFiles, EdgeCases) {
  struct row {
    const char* name;
    std::string path, extra, reply;
  };
  std::string k = thousand_bytes();
  const row rows[] = {
      {"directory page", "/dir/", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 14\r\nX-Test: yes\r\n\r\n"
       "directory page"},
      {"upper-case extension", "/a.GIF", "",
       "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\nX-Test: yes\r\n\r\n"
       "GIF89a"},
      {"unknown extension", "/x.unknown", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\nX-Test: yes\r\n\r\n"
       "unknown"},
      {"range start", "/k.txt", "Range: bytes=100-199\r\n",
       "HTTP/1.1 206 Partial content\r\nContent-Type: text/plain\r\nContent-Length: 900\r\n"
       "Content-Range: bytes 100-999/1000\r\nX-Test: yes\r\n\r\n" +
           k.substr(100)},
      {"range beyond the file", "/k.txt", "range: BYTES=2000\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\nX-Test: "
       "yes\r\n\r\n" +
           k},
      {"device name escaped", "/con.txt", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 19\r\nX-Test: yes\r\n\r\n"
       "escaped device name"},
      {"template", "/t1.tpl", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nX-Test: yes\r\n\r\na1b"},
      {"template without closing dollar", "/t2.tpl", "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nX-Test: yes\r\n\r\na$x"},
      {"missing file", "/none.html", "", not_found},
      {"symbolic link out of the root", "/link.txt", "", not_found},
      {"symbolic link to a folder out of the root", "/up/outside.txt", "", not_found},
      {"symbolic link inside the root", "/inner_link.txt", "", not_found},
      {"folder", "/sub", "", not_found},
      {"dots inside a name are escaped", "/a..b", "", not_found},
      {"encoded slash and dots climbing", "/sub%2f%2e%2e%2f%2e%2e%2foutside.txt", "", ""},
      {"absolute URL climbing", "http://h/../outside.txt", "", ""},
      {"dot segments climbing", "/sub/../../outside.txt", "", ""},
      {"backslash climbing", "/..%5coutside.txt", "", not_found},
      {"trailing dot", "/k.txt.", "", not_found},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // HTTP/1.0: the connection closes after the file too.
    std::string reply =
        exchange(listener_->port(), "GET " + r.path + " HTTP/1.0\r\n" + r.extra + "\r\n");
    EXPECT_EQ(reply, r.reply);
  }
}

// Three requests share one socket. The first two can only be answered in turn if the connection
// stays open after a file, and the third, sent as HTTP/1.0, makes the server close it.
TEST_F(DocumentFiles, Http11KeepsTheConnectionAfterAPlainFile) {
  int s = connect_loopback(listener_->port());
  send_text(s, "GET /a.GIF HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_one_reply(s)), "GIF89a");
  send_text(s, "GET /x.unknown HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_body(read_one_reply(s)), "unknown");
  send_text(s, "GET /x.unknown HTTP/1.0\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(reply_body(read_until_close(s, &closed)), "unknown");
  EXPECT_TRUE(closed);
  ::close(s);
}

TEST_F(DocumentFiles, LargeFileAndLongTemplateArriveWhole) {
  std::string big(300000, '\0');
  // The pattern repeats every 251 bytes, a prime, so a block sent twice or out of order does not
  // line up with its neighbours.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
  write_file("www/big.bin", big);
  std::string text;
  std::string expected;
  // A lone '$' with no other within 63 bytes is text.
  std::string padding(70, ' ');
  // After the lone dollar come 70 spaces, a line end and "line " before the next dollar, 76 bytes
  // in all and so beyond the 63. Without the padding the two would enclose a variable name.
  for (int i = 0; i < 3000; ++i) {
    text += "line $x$ $name" + std::to_string(i % 10) + "$ cost $" + padding + "\n";
    expected += "line 1 [name" + std::to_string(i % 10) + "] cost $" + padding + "\n";
  }
  write_file("www/long.tpl", text);
  // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of thousands of bytes.
  EXPECT_TRUE(reply_body(get("/big.bin")) == big);
  EXPECT_TRUE(reply_body(get("/long.tpl")) == expected);
}

// For a device name only the first letter is escaped, with or without an extension, and its case
// is kept: CON gives %43ON. "com" needs a digit to count as a device. Dots and spaces are escaped
// at the start or end of a name, but dots in the middle stay.
TEST(FileNames, SegmentEscapes) {
  const std::pair<const char*, const char*> rows[] = {
      {"con.txt", "%63on.txt"}, {"CON", "%43ON"},
      {"console", "console"},   {"com1.log", "%63om1.log"},
      {"lpt9", "%6Cpt9"},       {"com", "com"},
      {"..", "%2E%2E"},         {".hidden", "%2Ehidden"},
      {"name. ", "name%2E%20"}, {"a..b", "a..b"},
      {" nul", "%20%6Eul"},     {"a:b*c?d", "a%3Ab%2Ac%3Fd"},
      {"x\\y", "x%5Cy"},        {"q\"<>|", "q%22%3C%3E%7C"},
      {"\x01z", "%01z"},
  };
  for (const auto& [segment, escaped] : rows)
    EXPECT_EQ(escape_file_name_segment(segment), escaped) << segment;
  // Escapes use upper-case digits, which the escaped file names written in SetUp must match on a
  // case-sensitive file system.
  EXPECT_EQ(hex_digit(10), 'A');
}

// A path ending in a slash gets the directory page's name appended. The result is 0 on success, -1
// for a path without a leading slash and -2 for the hundred dots followed by x. A request without
// a Range header starts at 0.
TEST(FileNames, UrlPathsToFileNames) {
  url_record url{};
  std::string name;
  std::strcpy(url.path, "/dir/");
  EXPECT_EQ(url_path_to_file_name(url, name, "dir.html"), 0);
  EXPECT_EQ(name, "/dir/dir.html");
  std::strcpy(url.path, "relative");
  EXPECT_EQ(url_path_to_file_name(url, name, "dir.html"), -1);
  std::string long_path = "/" + std::string(100, '.') + "x";
  std::strcpy(url.path, long_path.c_str());
  EXPECT_EQ(url_path_to_file_name(url, name, "dir.html"), -2);
  EXPECT_EQ(range_start("GET / HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n"), 100);
  EXPECT_EQ(range_start("GET / HTTP/1.1\r\nX: y\r\n\r\n"), 0);
}

}  // namespace
}  // namespace tavrin
