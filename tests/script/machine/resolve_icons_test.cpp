// resolve_icons through the chat text encoder that the server binds:
// emoticon codes become marker 0 and their icon, and the result never
// grows past the argument.
#include <gtest/gtest.h>

#include <string>

#include "chat/text/chat_text.h"
#include "script/machine/emoticon_resolver.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

std::u16string without_links(std::u16string_view text) { return encode_chat_text(text, chat_links::off); }

class ResolveIconsTest : public ServerBuiltinsTest {
 protected:
  void TearDown() override {
    script::set_emoticon_resolver(nullptr);
    ServerBuiltinsTest::TearDown();
  }
  // Says the result's length, then its units from `from` on.
  static std::string resolved(const std::string& text, int from) {
    return run("event start() { int i; string(16) s = resolve_icons(\"" + text + "\"); say(itos(len(s))); "
               "for (i = " + std::to_string(from) + "; i <= len(s); i++) say(itos(asc(s, i))); }",
               100);
  }
};

TEST_F(ResolveIconsTest, EmoticonCodesBecomeIconsAndLinksStayText) {
  script::set_emoticon_resolver(without_links);
  struct icon_case {
    std::string text;
    int from;
    std::string outcome;
  };
  const icon_case cases[] = {
      {"a :d", 3, "SUCCESS | said 4 | said 0 | said 1 | globals"},
      {":-)b", 1, "SUCCESS | said 3 | said 0 | said 0 | said 98 | globals"},
      {"plain", 6, "SUCCESS | said 5 | globals"},
      {"http://x", 9, "SUCCESS | said 8 | globals"},
  };
  for (const icon_case& c : cases) EXPECT_EQ(resolved(c.text, c.from), c.outcome) << c.text;
}

TEST_F(ResolveIconsTest, WithoutAResolverTheBuiltinIsNotServed) {
  EXPECT_EQ(run("event start() { string(16) s = resolve_icons(\":)\"); }", 100),
            "E_INTERN_ERROR | globals | error: resolve_icons is not served yet\n");
}

}  // namespace
}  // namespace tavrin::test
