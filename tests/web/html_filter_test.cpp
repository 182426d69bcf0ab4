// The posted HTML filter without a database: the benign set gives its exact
// stored texts, every hostile vector and 10,000 random fragments come out
// sound (only allowed markup, safe values, balanced tags), and filtering
// twice gives the same text.
#include "web/html_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/web/html_filter_cases.h"

namespace tavrin::test {
namespace {

std::string filter(const std::string& text) { return filter_posted_html(text, nullptr, 0); }

TEST(HtmlFilter, BenignSetKeepsItsStoredForm) {
  std::vector<benign_case> cases = benign_cases();
  ASSERT_GE(cases.size(), 25u);
  for (const benign_case& c : cases) {
    EXPECT_EQ(filter(c.in), c.out) << c.in;
    EXPECT_EQ(filter(c.out), c.out) << c.out;
  }
}

TEST(HtmlFilter, HostileSetComesOutSound) {
  std::vector<std::string> cases = hostile_cases();
  ASSERT_GE(cases.size(), 100u);
  for (const std::string& c : cases) {
    std::string once = filter(c);
    EXPECT_EQ(check_filtered_text(once), "") << c << "\n -> " << once;
    EXPECT_EQ(filter(once), once) << c;
  }
}

TEST(HtmlFilter, RandomFragmentsComeOutSoundAndStable) {
  std::mt19937 random(76);
  for (int n = 0; n < 10000; ++n) {
    std::string fragment = random_fragment(random, 12);
    std::string once = filter(fragment);
    ASSERT_EQ(check_filtered_text(once), "") << fragment << "\n -> " << once;
    ASSERT_EQ(filter(once), once) << fragment;
  }
}

TEST(HtmlFilter, EdgesOfNamesValuesAndReferences) {
  std::string long_name(33, 'b');
  EXPECT_EQ(filter("<" + long_name + ">x"), "x");
  EXPECT_EQ(filter("<b " + std::string(33, 'c') + "=1>x</b>"), "<b>x</b>");
  EXPECT_EQ(filter("<font color='" + std::string(1024, 'a') + "'>x</font>"),
            "<font color='" + std::string(1024, 'a') + "'>x</font>");
  EXPECT_EQ(filter("<font color='" + std::string(1025, 'a') + "'>x</font>"), "<font>x</font>");
  // The limit counts decoded bytes: an escaped value read again stays.
  std::string ampersands;
  for (int i = 0; i < 1000; ++i) ampersands += "&amp;";
  std::string once = filter("<a href='/?" + ampersands + "'>x</a>");
  EXPECT_EQ(once, "<a href='/?" + ampersands + "'>x</a>");
  EXPECT_EQ(filter(once), once);
  EXPECT_EQ(filter(std::string("a\0<script>", 10)), "a");
  EXPECT_EQ(filter("<b title='never closed>x</b>"), "<b></b>");
  EXPECT_EQ(decode_character_references("&#106&#x41;&#0;&#xD800;&amp&lt;&colon;&#1114112;"),
            "jA\xEF\xBF\xBD\xEF\xBF\xBD&amp<:\xEF\xBF\xBD");
  std::string value = "/img/12.jpg";
  EXPECT_FALSE(check_posted_attribute("img", "src", value, nullptr, 0));  // no message to own it
  value = "x";
  EXPECT_FALSE(check_posted_attribute("b", "src", value, nullptr, 0));
}

// html5lib (Debian python3-html5lib) reads the hostile set's and 2,000
// random fragments' filtered texts as an HTML5 browser would.
TEST(HtmlFilter, Html5libFindsNoForbiddenMarkup) {
  if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-html5lib is not installed (tools/install-deps.sh test)";
  std::filesystem::path file = std::filesystem::path(testing::TempDir()) /
                               ("tavrin_filtered_" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(file);
    auto write_hex = [&](const std::string& text) {
      static const char digits[] = "0123456789abcdef";
      for (unsigned char c : text) out << digits[c >> 4] << digits[c & 15];
      out << "\n";
    };
    for (const std::string& c : hostile_cases()) write_hex(filter(c));
    std::mt19937 random(1976);
    for (int n = 0; n < 2000; ++n) write_hex(filter(random_fragment(random, 12)));
  }
  std::string command = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                        "/tests/web/html5lib_check.py " + file.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tavrin::test
