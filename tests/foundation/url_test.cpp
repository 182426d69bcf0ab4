/*
 * Runs tables of texts through the URL functions and compares the return code and the resulting
 * fields. parse_url splits and decodes but keeps dot segments, remove_dot_segments resolves them
 * inside a path buffer, and make_absolute_url delivers the resolved path and insists on a scheme
 * and a host. The last test compares make_absolute_url with Python's urlsplit and is skipped where
 * python3 does not run.
 */
#include "foundation/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {
namespace {

// The record's fields are fixed buffers whose text ends at a zero or, when it fills the buffer, at
// the given size. They must not be read as plain C strings.
std::string field(const char* text, uint32_t size) { return std::string(url_text(text, size)); }

// A null field is not compared, and with a nonzero rc none of the fields is looked at.
struct url_case {
  std::string text;
  int32_t rc;
  const char* scheme;
  const char* host;
  uint32_t port;
  const char* path;
  const char* rest;
};

// Escapes are decoded in the path but kept in the rest: "/x%41y?q=%41" gives "/xAy" and "?q=%41".
// Decoding comes before the dot segments are resolved, so "/a/%2e%2E" ends as "/". A broken escape
// such as "%zz" stays as text, while "%00" is refused. The host is lowercased, the scheme is not,
// and port 0 means either no port or ":0". A zero inside the text ends it, which is why that case
// gives its length of 21.
TEST(Url, MakeAbsoluteUrlTable) {
  // The long texts come in pairs around each limit: 256 characters pass and 257 fail for scheme
  // and host, 260 and 261 for the path with its slash, 1024 and 1025 for the rest with its '?' or
  // '#'.
  const url_case cases[] = {
      {"tavrin://Example.ORG:13000/a/b", 0, "tavrin", "example.org", 13000, "/a/b", ""},
      {"tavrin://[::1]:13001", 0, "tavrin", "[::1]", 13001, "/", ""},
      {"TAVRIN://[FE80::1:a]/x", 0, "TAVRIN", "[fe80::1:a]", 0, "/x", ""},
      {"tavrin://h/a/../b/./c", 0, "tavrin", "h", 0, "/b/c", ""},
      {"tavrin://h/x%41y?q=%41", 0, "tavrin", "h", 0, "/xAy", "?q=%41"},
      {"tavrin://h/a;p?q#f", 0, "tavrin", "h", 0, "/a", ";p?q#f"},
      {"tavrin://h/a/%2e%2E", 0, "tavrin", "h", 0, "/", ""},
      {"tavrin://h/a/%zz%4", 0, "tavrin", "h", 0, "/a/%zz%4", ""},
      {"tavrin://h/a/..", 0, "tavrin", "h", 0, "/", ""},
      {"tavrin://h/a/b/.", 0, "tavrin", "h", 0, "/a/b/", ""},
      {"tavrin://h:0", 0, "tavrin", "h", 0, "/", ""},
      {"tavrin://h:65535/", 0, "tavrin", "h", 65535, "/", ""},
      {std::string("tavrin://h/a\0/ignored", 21), 0, "tavrin", "h", 0, "/a", ""},
      {"tavrin://h:70000/", -5, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h:/", -5, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h:-1/", -5, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin:/h/a", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h:13000x", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h?q", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/a//b", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/a%00b", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/a\x7f", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/a?q\tr", -2, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://", -3, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin:///a", -3, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://a b/", -3, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/..", -9, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/a/../..", -9, nullptr, nullptr, 0, nullptr, nullptr},
      {"example.org/a", -7, nullptr, nullptr, 0, nullptr, nullptr},
      {"/just/a/path", -7, nullptr, nullptr, 0, nullptr, nullptr},
      {"", -7, nullptr, nullptr, 0, nullptr, nullptr},
      {std::string(257, 's') + "://h/", -1, nullptr, nullptr, 0, nullptr, nullptr},
      {std::string(256, 's') + "://h/", 0, nullptr, "h", 0, "/", ""},
      {"tavrin://" + std::string(257, 'h') + "/", -4, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://" + std::string(256, 'h') + "/", 0, "tavrin", nullptr, 0, "/", ""},
      {"tavrin://h/" + std::string(260, 'p'), -6, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/" + std::string(259, 'p'), 0, "tavrin", "h", 0, nullptr, ""},
      {"tavrin://h/?" + std::string(1024, 'r'), -10, nullptr, nullptr, 0, nullptr, nullptr},
      {"tavrin://h/#" + std::string(1023, 'r'), 0, "tavrin", "h", 0, "/", nullptr},
  };
  for (const url_case& c : cases) {
    url_record url;
    ASSERT_EQ(make_absolute_url(c.text, url), c.rc) << c.text;
    if (c.rc != 0) continue;
    if (c.scheme) {
      EXPECT_EQ(field(url.scheme, url_scheme_size), c.scheme) << c.text;
    }
    if (c.host) {
      EXPECT_EQ(field(url.host, url_host_size), c.host) << c.text;
    }
    EXPECT_EQ(url.port, c.port) << c.text;
    if (c.path) {
      EXPECT_EQ(field(url.path, url_path_size), c.path) << c.text;
    }
    if (c.rest) {
      EXPECT_EQ(field(url.rest, url_rest_size), c.rest) << c.text;
    }
  }
}

TEST(Url, ParseUrlLeavesThePathAsDecoded) {
  url_record url;
  ASSERT_EQ(parse_url("http://H/a/../b%2F", url), 0);
  EXPECT_EQ(field(url.host, url_host_size), "h");
  EXPECT_EQ(field(url.path, url_path_size), "/a/../b/");
  // The same record is used again, so the empty scheme also shows that "http" from the first call
  // does not linger.
  ASSERT_EQ(parse_url("/a/./b?x", url), 0);  // no host needed
  EXPECT_EQ(field(url.scheme, url_scheme_size), "");
  EXPECT_EQ(field(url.path, url_path_size), "/a/./b");
  EXPECT_EQ(field(url.rest, url_rest_size), "?x");
}

// Only whole segments "." and ".." are resolved, so "..b" and "..." stay as names. A path that
// does not begin with '/' gives -8, and an empty segment gives -2.
TEST(Url, RemoveDotSegments) {
  // RFC 3986 section 5.2.4 where the rules agree; a climb above the root is
  // refused (-9) where the RFC stops it at the root.
  const std::tuple<const char*, int32_t, const char*> cases[] = {
      {"/a/b/c/./../../g", 0, "/a/g"},
      {"/a/b/c/..", 0, "/a/b/"},
      {"/a/./", 0, "/a/"},
      {"/.", 0, "/"},
      {"/./a", 0, "/a"},
      {"/a/b/../../c", 0, "/c"},
      {"/a/..b/c", 0, "/a/..b/c"},
      {"/a/.../c", 0, "/a/.../c"},
      {"/", 0, "/"},
      {"/../g", -9, nullptr},
      {"/a/../../g", -9, nullptr},
      {"mid/content=5/../6", -8, nullptr},
      {"", -8, nullptr},
      {"/a//b", -2, nullptr},
      {"//a", -2, nullptr},
  };
  for (auto [input, rc, output] : cases) {
    char path[url_path_size] = {};
    // strncpy fills the rest of the buffer with zeros, which mark the end of the path.
    std::strncpy(path, input, sizeof path);
    ASSERT_EQ(remove_dot_segments(path), rc) << input;
    if (output) {
      EXPECT_EQ(field(path, url_path_size), output) << input;
    }
  }
  // A path that fills the whole buffer has no zero after it.
  char full[url_path_size];
  // The buffer becomes "/x/../" followed by url_path_size - 6 times 'x'. Those first 6 characters
  // shrink to "/", so the result is 5 shorter than the buffer, and field() finds its end only if a
  // zero now follows the text.
  std::memset(full, 'x', sizeof full);
  full[0] = '/';
  full[2] = '/';
  full[3] = '.';
  full[4] = '.';
  full[5] = '/';
  ASSERT_EQ(remove_dot_segments(full), 0);
  EXPECT_EQ(field(full, url_path_size), "/" + std::string(url_path_size - 6, 'x'));
}

// Python's urlsplit splits valid URLs the same way.
TEST(Url, SplitAgreesWithPythonUrlsplit) {
  // Each URL goes between single quotes on a shell command line, so none may contain one.
  const std::vector<std::string> urls = {
      "tavrin://example.org:13000/a/b",     "tavrin://Example.ORG/path/to/x?y=1#frag",
      "http://[::1]:8080/index.html?a=b",   "https://host.example/a/b/c#only-fragment",
      "tavrin://h/p?q=%41&r=2",             "tavrin://10.0.0.1:13001/",
      "scheme+x.y-z://host/a-b_c~d/e"};
  const std::string script = testing::TempDir() + "/tavrin_urlsplit.py";
  {
    // Prints one line for each URL, as in "http|[::1]|8080|/index.html|?a=b". The port is cut off
    // at the last ':' unless the host ends with ']', because the colons inside brackets belong to
    // the address. A missing port is printed as 0, an empty path as "/" and an empty rest as "-".
    std::ofstream(script) << "import sys\nfrom urllib.parse import urlsplit\n"
                             "for u in sys.argv[1:]:\n"
                             "  s = urlsplit(u)\n"
                             "  h = s.netloc\n"
                             "  h = h[:h.rindex(':')] if ':' in h and not h.endswith(']') else h\n"
                             "  r = ('?' + s.query if s.query else '') + "
                             "('#' + s.fragment if s.fragment else '')\n"
                             "  print(s.scheme, h.lower(), s.port or 0, s.path or '/', r or '-', "
                             "sep='|')\n";
  }
  std::string command = "python3 " + script;
  for (const std::string& u : urls) command += " '" + u + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) GTEST_SKIP() << "python3 is not available";
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // popen succeeds as soon as the shell starts, so a missing python3 shows up only in the exit
  // status.
  if (::pclose(pipe) != 0) GTEST_SKIP() << "python3 is not available";
  size_t start = 0;
  for (const std::string& u : urls) {
    size_t end = output.find('\n', start);
    // Too few lines of output stop the test here, before npos is used as a position.
    ASSERT_NE(end, std::string::npos);
    std::string expected = output.substr(start, end - start);
    start = end + 1;
    url_record url;
    ASSERT_EQ(make_absolute_url(u, url), 0) << u;
    // An empty rest is written as "-" below to match the script's line.
    std::string rest = field(url.rest, url_rest_size);
    std::string ours = field(url.scheme, url_scheme_size) + "|" + field(url.host, url_host_size) +
                       "|" + std::to_string(url.port) + "|" + field(url.path, url_path_size) + "|" +
                       (rest.empty() ? "-" : rest);
    // urlsplit keeps escapes in the path; ours are decoded, so only
    // escape-free paths are compared.
    EXPECT_EQ(ours, expected) << u;
  }
}

}  // namespace
}  // namespace tavrin
