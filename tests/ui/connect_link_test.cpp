#include "ui/connect_link.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavrin {
namespace {

// With attempt -1 no cleaning gave a usable link, and host and port are not compared. A port of 0
// means that the text named none.
struct link_case {
  const char* typed;
  int32_t attempt;       // the attempt that reads it, -1: none
  const char* link;      // the link of that attempt
  const char* host;
  uint32_t port;
};

TEST(ConnectLink, TypedTextsBecomeLinksInTheirAttempt) {
  const link_case cases[] = {
      // A typed scheme would be doubled on attempt 0; attempt 1 skips its letters.
      {"tavrin://myhost:14000", 1, "tavrin://myhost:14000", "myhost", 14000},
      // The comma becomes a dot, the dot made of the blank after it is dropped.
      {"myhost, 14000", 0, "tavrin://myhost.14000", "myhost.14000", 0},
      {"  127.0.0.1:13500  ", 0, "tavrin://127.0.0.1:13500", "127.0.0.1", 13500},
      {"my host", 0, "tavrin://my.host", "my.host", 0},
      {"my;;host", 0, "tavrin://my.host", "my.host", 0},
      {"[::1]:14001", 0, "tavrin://[::1]:14001", "[::1]", 14001},
      // Everything from '#' on stays as typed.
      {"myhost/#Big World, 2", 0, "tavrin://myhost/#Big World, 2", "myhost", 0},
      {"", -1, "tavrin://", "", 0},
      {"://", -1, "tavrin://", "", 0},
  };
  for (const link_case& c : cases) {
    typed_link read = read_typed_link(c.typed);
    EXPECT_EQ(read.attempt, c.attempt) << c.typed;
    EXPECT_EQ(read.link, c.link) << c.typed;
    if (c.attempt < 0) continue;
    EXPECT_STREQ(read.url.host, c.host) << c.typed;
    EXPECT_EQ(read.url.port, c.port) << c.typed;
  }
}

TEST(ConnectLink, ABlankInAHostIsADotOnTheFirstTwoAttemptsAndDroppedAfter) {
  // Attempts 0 and 2 put the scheme in front even if one was typed, which doubles it here;
  // attempts 1 and 3 skip the typed one.
  const char* expected[link_attempts] = {"tavrin://tavrin://my.host", "tavrin://my.host",
                                         "tavrin://tavrin://myhost", "tavrin://myhost"};
  for (int32_t attempt = 0; attempt < link_attempts; ++attempt)
    EXPECT_EQ(cleaned_link("tavrin://my host", attempt), expected[attempt]) << attempt;
}

TEST(ConnectLink, ALongHostStillReadsAsALink) {
  // 255 characters must come through whole, without being cut.
  std::string host(255, 'h');
  typed_link read = read_typed_link(host);
  EXPECT_EQ(read.attempt, 0);
  EXPECT_EQ(std::strlen(read.url.host), 255u);
}

TEST(ConnectLink, LearnedServerLinksNameThePortOnlyWhenNotTheDefault) {
  EXPECT_EQ(learned_server_link("example.org", 13000, u""), "tavrin://example.org");
  EXPECT_EQ(learned_server_link("example.org", 14000, u""), "tavrin://example.org:14000");
  // The name is narrowed to one byte per unit: é fits as 0xE9, while U+263A does not and becomes a
  // question mark.
  EXPECT_EQ(learned_server_link("example.org", 13000, u"Caf\u00e9 \u263A"), "tavrin://example.org/#Caf\xe9 ?");
}

TEST(ConnectLink, ALinkIsListedOnceIgnoringCaseAndNeverBeyondTheComboLength) {
  std::vector<std::string> links;
  EXPECT_TRUE(add_link_once(links, "tavrin://Example.org"));
  EXPECT_FALSE(add_link_once(links, "TAVRIN://example.ORG"));
  // The limit of 300 units is inclusive: the scheme takes 9, so 291 more still fit.
  EXPECT_FALSE(add_link_once(links, "tavrin://" + std::string(295, 'x')));  // 304 units
  EXPECT_TRUE(add_link_once(links, "tavrin://" + std::string(291, 'x')));   // 300 units
  EXPECT_EQ(links.size(), 2u);
}

}  // namespace
}  // namespace tavrin
