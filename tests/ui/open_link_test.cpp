/*
 * Feeds a table of texts to open_link and checks the returned kind against what two recording
 * openers received. Web addresses and world links land in separate lists, so a link sent to the
 * wrong opener shows up in the counts.
 */
#include "ui/open_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(OpenLink, WebLinksOpenOnlyWhenPlainAndWorldLinksJoinTheServer) {
  struct link_case {
    std::u16string text;
    link_kind kind;
  };
  const link_case cases[] = {
      {u"http://example.org/page", link_kind::web_page},
      {u"https://example.org/a?b=c&d=e", link_kind::web_page},
      {u"http://example.org/a page", link_kind::ignored},  // a blank
      {u"http://example.org/\"x", link_kind::ignored},
      {u"http://example.org/\\x", link_kind::ignored},
      {u"http://example.org/\u00e9", link_kind::ignored},
      {u"ftp://example.org/", link_kind::ignored},
      {u"file:///etc/passwd", link_kind::ignored},
      {u"--help", link_kind::ignored},
      {u"tavrin://other.example:13001/#place", link_kind::world},
  };
  std::vector<std::string> pages, worlds;
  set_link_openers([&](const std::string& url) { pages.push_back(url); },
                   [&](const std::string& url) { worlds.push_back(url); });
  size_t web_count = 0;
  for (const link_case& c : cases) {
    EXPECT_EQ(open_link(c.text), c.kind);
    if (c.kind == link_kind::web_page) ++web_count;
  }
  // The count catches an ignored link that still reached the web opener.
  EXPECT_EQ(pages.size(), web_count);
  EXPECT_EQ(pages.front(), "http://example.org/page");
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0], "tavrin://other.example:13001/#place");

  std::u16string long_world = u"tavrin://" + std::u16string(400, u'a');
  // The text is 9 + 400 = 409 characters, and the opener must receive it at exactly
  // world_link_limit.
  open_link(long_world);
  EXPECT_EQ(worlds.back().size(), world_link_limit);
  // The installed lambdas refer to the local vectors, so they are replaced before those go out of
  // scope.
  set_link_openers({}, {});
}

}  // namespace
}  // namespace tavrin
