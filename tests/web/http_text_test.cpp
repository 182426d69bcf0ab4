// The loop's text helpers: MIME types, Base64, request URLs, the trace's
// secret redaction.
#include "web/http_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/mime_types.h"
#include "web/request_url.h"

namespace tavrin {
namespace {

// Inserting each extension into the set returns false in second on a repeat, so a duplicate row
// fails by name here. The count of 49 also catches a row that was added or lost.
TEST(MimeTypes, ExtensionsAndTypes) {
  std::set<std::string> seen;
  for (const mime_type_row& row : mime_type_table) {
    // Building a std::string from a null pointer is undefined, so the test has to stop here before
    // the insert below.
    ASSERT_NE(row.extension, nullptr);
    EXPECT_TRUE(seen.insert(row.extension).second) << row.extension;
  }
  EXPECT_EQ(seen.size(), 49u);
  // The lookup ignores case and takes the text after the last dot of the last path segment:
  // "/a.tar.gz" is looked up as gz, and "/d.x/file" has no extension. An unknown, empty or absent
  // extension gives text/html.
  const std::pair<const char*, const char*> rows[] = {
      {"/a.GIF", "image/gif"},    {"/x.unknown", "text/html"},        {"/noext", "text/html"},
      {"/d.x/file", "text/html"}, {"/p.jpeg", "image/jpeg"},          {"/s.css", "text/css"},
      {"/t.TxT", "text/plain"},   {"/a.tar.gz", "application/x-zip"}, {"/v.wmv", "video/x-ms-wmv"},
      {"/e.", "text/html"},
  };
  for (const auto& [path, type] : rows) EXPECT_STREQ(mime_type_for_path(path), type) << path;
  EXPECT_EQ(get_file_extension("/a/b.c/d"), "");
  // An extension is cut to 15 characters; the 18 given here lose "fgh".
  EXPECT_EQ(get_file_extension("/a.0123456789abcdefgh"), "0123456789abcde");
}

TEST(Base64, DecodesWithPaddingRules) {
  EXPECT_EQ(base64_decode("dXNlcjpwYXNz"), "user:pass");
  EXPECT_EQ(base64_decode("dXNlcjpwYQ=="), "user:pa");
  // Missing padding is accepted and gives the same bytes as the padded form above.
  EXPECT_EQ(base64_decode("dXNlcjpwYQ"), "user:pa");
  // Decoding stops at the first character outside the alphabet: "dXNl" gives "use", and the valid
  // text after the mark is dropped.
  EXPECT_EQ(base64_decode("dXNl!cjpw"), "use");
  // 400 characters would decode to 300 bytes; the result is capped at 120.
  EXPECT_EQ(base64_decode(std::string(400, 'Q')).size(), 120u);
  EXPECT_EQ(base64_decode(""), "");
}

TEST(RequestUrl, ResolvesAgainstTheBase) {
  url_record base;
  ASSERT_EQ(make_absolute_url("http://H", base), 0);
  struct row {
    const char* url;
    int32_t rc;
    const char* path;
    const char* rest;
  };
  // Escapes are decoded before dot segments are resolved, so "/a%2f..%2f..%2fx" counts as
  // "/a/../../x" and climbs out just as the plain form does. The query goes to rest untouched, and
  // another host or port in the URL does not change the path.
  const row rows[] = {
      {"/", 0, "/", ""},
      {"/a/./b/../c.html?x=1", 0, "/a/c.html", "?x=1"},
      {"/a%20b.html", 0, "/a b.html", ""},
      {"/../x", url_climbs_above_root, "", ""},
      {"/a/%2e%2e/%2e%2e/x", url_climbs_above_root, "", ""},
      {"/a%2f..%2f..%2fx", url_climbs_above_root, "", ""},
      {"/a%00b", url_malformed, "", ""},
      {"relative.html", 0, "/relative.html", ""},
      {"http://other:81/p", 0, "/p", ""},
      {"http://other", 0, "/", ""},
      {"//a", url_malformed, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    url_record out;
    EXPECT_EQ(resolve_request_url(r.url, base, out), r.rc);
    if (r.rc == 0) {
      EXPECT_STREQ(out.path, r.path);
      EXPECT_STREQ(out.rest, r.rest);
    }
  }
}

TEST(TraceText, SecretsAreRedacted) {
  // Header names match in either case and are printed in one fixed spelling. The blank line that
  // ends the head stays as an empty quoted line, and the form body after it is redacted by field
  // name.
  std::string lines = traced_text_lines(
      "POST /login2.html HTTP/1.1\r\nCookie: tavrin=0123\r\nauthorization: Basic dXNlcg==\r\n"
      "Host: x\r\n\r\ncode=12345&x=1");
  EXPECT_EQ(lines,
            "   \"POST /login2.html HTTP/1.1\"\n   \"Cookie: [redacted]\"\n"
            "   \"Authorization: [redacted]\"\n   \"Host: x\"\n   \"\"\n"
            "   \"code=[redacted]&x=1\"\n");
  // The field name must match whole, so zipcode keeps its value although it ends in code.
  EXPECT_EQ(redact_form_fields("a=1&code=9&zipcode=3"), "a=1&code=[redacted]&zipcode=3");
}

TEST(HeaderSearch, FoldsLettersOnly) {
  EXPECT_EQ(find_text_in_buffer("a\r\ncontent-length: 3", "\r\nContent-Length:"), 1);
  EXPECT_EQ(find_text_in_buffer("abc", "abcd"), -1);
  // The result is the offset of the first of the four end bytes, which equals the 14 characters of
  // the request line.
  EXPECT_EQ(find_header_end("GET / HTTP/1.1\r\n\r\nbody"), 14);
  EXPECT_EQ(find_header_end("GET / HTTP/1.1\r\n\n"), -1);
}

}  // namespace
}  // namespace tavrin
