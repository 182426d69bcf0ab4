// Query, POST and header parameters, domain paths, UTF-8 decoding, the
// "tavrin" cookie in a Cookie header and the language of Accept-Language.
#include "web/request_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web/reply_headers.h"

namespace tavrin {
namespace {

// Feeds literal text to the request parsers and compares results, with no server or socket
// involved. Where a test walks a table, each row holds an input and its expected outcome, so a new
// case is one more row. The query tests build their request through with_query, which zeroes the
// record and copies at most one byte less than the field holds, so the text stays terminated. The
// request keeps only a pointer to the caller's record, which must therefore outlive it.
http_request with_query(url_record& url, const char* query) {
  std::memset(&url, 0, sizeof url);
  std::strncpy(url.rest, query, sizeof url.rest - 1);
  http_request request;
  request.url = &url;
  return request;
}

TEST(RequestParameters, QueryPairsAreDecodedAndNamesExact) {
  struct row {
    const char* query;
    const char* name;
    int result;
    // A missing name gives -1 and the default, while a name without "=" counts as present, with
    // result 0 and an empty value. Names are decoded before they are compared: "n%61me" matches
    // "name" because %61 is "a".
    const char* value;
  } rows[] = {
      {"?a=1&b=x%20y+z", "b", 0, "x y z"},
      {"?a=1&b=x%20y+z", "a", 0, "1"},
      {"?A=1", "a", -1, "dflt"},
      {"?a=%4", "a", 0, "%4"},
      {"?a=1#b=2", "b", -1, "dflt"},
      {"?n%61me=v", "name", 0, "v"},
      {"a=1", "a", -1, "dflt"},  // no "?"
      {"?a", "a", 0, ""},
      {"?a=1&a=2", "a", 0, "1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.query) + " " + r.name);
    url_record url;
    http_request request = with_query(url, r.query);
    std::string value;
    EXPECT_EQ(get_query_parameter(request, r.name, value, 12, "dflt"), r.result);
    EXPECT_EQ(value, r.value);
  }
  url_record url;
  http_request request = with_query(url, "?login=12345678901234567");
  std::string value;
  get_query_parameter(request, "login", value, 12, "");
  EXPECT_EQ(value, "123456789012");  // cut to the buffer
}

TEST(RequestParameters, PostFormNamesIgnoreCase) {
  http_request request;
  request.body_kind = body_parameters;
  // The block covers a name in another case, an escape cut short, "+" and %21, and a control
  // character that ends the value, so "ctl" yields only "x".
  request.parameter_block = "Name=1&code=%4&text=a+b%21&ctl=x\x01y";
  std::string value;
  get_post_parameter(request, "name", value, 64, "d");
  EXPECT_EQ(value, "1");
  get_post_parameter(request, "code", value, 64, "d");
  EXPECT_EQ(value, "%4");
  get_post_parameter(request, "text", value, 64, "d");
  EXPECT_EQ(value, "a b!");
  get_post_parameter(request, "ctl", value, 64, "d");
  EXPECT_EQ(value, "x");
  get_post_parameter(request, "ame", value, 64, "d");  // not at a pair's start
  EXPECT_EQ(value, "d");
  // The limit cuts the decoded text, so two characters of "a+b%21" are "a" and a blank.
  get_post_parameter(request, "text", value, 2, "d");
  EXPECT_EQ(value, "a ");
  // The block still holds "Name=1", so getting the default shows that body_kind decides whether it
  // is read at all.
  request.body_kind = body_none;
  get_post_parameter(request, "name", value, 64, "d");
  EXPECT_EQ(value, "d");
}

TEST(RequestParameters, HeaderValuesIgnoreTheFieldNamesCase) {
  const char header[] =
      "GET / HTTP/1.1\r\naccept-language: \tde-DE,de\r\nCookie: a=1\r\nX-Open: no end";
  http_request request;
  request.header = header;
  std::string value;
  get_header_value(request, "Accept-Language", value, 64, "none");
  EXPECT_EQ(value, "de-DE,de");
  // A limit shorter than the value cuts it: "a=1" becomes "a=", not the default.
  get_header_value(request, "Cookie", value, 2, "none");
  EXPECT_EQ(value, "a=");
  get_header_value(request, "X-Open", value, 64, "none");  // no CR LF after it
  EXPECT_EQ(value, "none");
  get_header_value(request, "Missing", value, 64, "none");
  EXPECT_EQ(value, "none");
}

TEST(RequestParameters, DomainPaths) {
  struct row {
    const char* path;
    // Zero means no domain was recognised. Eight digits are accepted, nine are refused outright
    // and not cut.
    uint32_t number;
    const char* rest;
  } rows[] = {{"/domain123/messages.html", 123, "/messages.html"},
              {"/domain/x", 0, ""},
              {"/domain0/x", 0, ""},
              {"/domain123456789/x", 0, ""},
              {"/domain12345678", 12345678, ""},
              {"/domai", 0, ""},
              {"/other12/x", 0, ""}};
  for (const row& r : rows) {
    // Starting from "old" proves that a refused path also clears the rest.
    std::string rest = "old";
    EXPECT_EQ(parse_domain_path(r.path, rest), r.number) << r.path;
    EXPECT_EQ(rest, r.rest) << r.path;
  }
}

TEST(RequestParameters, Utf8SequencesAndTheirFaults) {
  struct row {
    std::string bytes;
    std::u16string units;
    // Counts faulty sequences, not bytes: the cut "\xE2\x82" is one error and one "?". The
    // four-byte row is U+1F600; less 0x10000 that is 0xF600, whose upper ten bits give 0xD83D and
    // lower ten 0xDE00.
    size_t errors;
  } rows[] = {
      {"\xC3\xA9", u"\u00E9", 0},
      {"\xC0\x80", u"?", 1},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", 0},
      {"a\xE2\x82", u"a?", 1},
      {"\xED\xA0\x80x", u"?x", 1},      // a surrogate
      {"\xEF\xBF\xBF", u"?", 1},        // U+FFFF
      {"\xF4\x90\x80\x80", u"?", 1},    // above U+10FFFF
      {"\x80\x80z", u"?z", 1},          // a bad lead skips the continuation bytes after it
      {"\xE2\x82\xAC", u"\u20AC", 0},
  };
  for (const row& r : rows) {
    std::u16string out;
    EXPECT_EQ(utf8_to_utf16(r.bytes, out), r.errors);
    EXPECT_EQ(out, r.units);
  }
}

TEST(RequestParameters, TheTavrinCookieOfACookieHeader) {
  const std::string hex = "00112233445566778899aabbccddeeff";
  // Begins with another byte than hex does, so the first byte alone tells which of two cookies was
  // taken.
  const std::string other = "ffeeddccbbaa99887766554433221100";
  struct row {
    std::string header;
    bool taken;
    uint8_t first;
  } rows[] = {
      {"tavrin=" + hex, true, 0x00},                       // the 39-character form
      {"a=1; tavrin=" + hex, true, 0x00},                  // after another cookie
      {"tavrin=" + hex + "; b=2", true, 0x00},             // before another cookie
      {"tavrin=" + other + "; tavrin=" + hex, true, 0xFF}, // the first of two
      {"tavrin=xyz; tavrin=" + hex, true, 0x00},           // a malformed one is passed
      {"tavrin=" + hex.substr(1), false, 0},               // 31 digits
      {"tavrin=" + hex + "0", false, 0},                   // 33 digits
      {"xtavrin=" + hex, false, 0},
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.header);
    uint8_t cookie[16];
    // The filler byte shows whether a refused header left the start of the caller's buffer
    // untouched.
    std::memset(cookie, 0x5A, 16);
    EXPECT_EQ(parse_tavrin_cookie(r.header, cookie), r.taken);
    EXPECT_EQ(cookie[0], r.taken ? r.first : 0x5A);
  }
}

TEST(RequestParameters, LanguageOfAcceptLanguage) {
  EXPECT_EQ(language_of_accept("fr-FR,fr"), 0u);
  EXPECT_EQ(language_of_accept("de-DE,de"), 2u);
  EXPECT_EQ(language_of_accept("en"), 1u);
  EXPECT_EQ(language_of_accept(""), 1u);
  // Matching is case-sensitive: "FR" gets 1, the same result as an empty header, not the 0 of
  // "fr-FR,fr".
  EXPECT_EQ(language_of_accept("FR"), 1u);
}

}  // namespace
}  // namespace tavrin
