// The text side of the forum search: stored HTML as plain text (its
// character entities checked against Python's html.unescape), the
// normalisation that folds accents and case, the keywords of a query and
// the excerpt of a hit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "web/request_parameters.h"
#include "web/search_text.h"

namespace tavrin::test {
namespace {

std::string plain(std::string html) {
  html_to_plain_text(html);
  return html;
}

TEST(SearchText, PlainTextOfMarkup) {
  struct plain_case {
    const char* html;
    const char* text;
  };
  const plain_case cases[] = {
      {"", ""},
      {"  \t\r\n hello  \n world  ", "hello world"},
      {"two<br>words", "twowords"},
      {"two <br> words", "two words"},
      {"<b>bold</b> and <i>it</i>", "bold and it"},
      {"a<script>var hidden = '<b>';</script>b", "ab"},
      {"a<SCRIPT type=x>hidden</sCrIpT >b", "ab"},
      {"a<style>p { color: red }</style>b", "ab"},
      {"a<!-- hidden -- still > hidden -->b", "ab"},
      {"<a href=\"http://x/hidden>still\" title='>'>shown</a>", "shown"},
      {"<img src='x\n>after", "after"},  // a quoted value ends at the line end
      {"x</p>y", "xy"},
      {"text<", "text"},
      {"&lt;tag&gt; &amp; &quot;q&quot;", "<tag> & \"q\""},
      {"&LT;&Amp;", "<&"},
      {"&eacute;&Eacute;", "\xC3\xA9\xC3\x89"},
      {"x&nbsp;&nbsp;y", "x y"},
      {"&nbsp;lead", "lead"},
      {"&#65;&#233;&#8364;&#32;z", "A\xC3\xA9\xE2\x82\xAC z"},
      {"&#31;&#55296;&#55295;", "&#31;&#55296;\xED\x9F\xBF"},
      {"&#;&#x41;&unknown;&amp", "&#;&#x41;&unknown;&amp"},
      {"&toolongname;", "&toolongname;"},
      {"a & b", "a & b"},
      {"a&nbsp;", "a"},
      {"a \x01 <b> </b>\x1f b", "a b"},
      {"&nbsp; &nbsp;x&nbsp;", "x"},
      {"x &amp", "x &amp"},
      {"<b> </b>", ""},
      {"a&#32;&#32;b", "a b"},
      {"a&amp; b &", "a& b &"},
  };
  for (const plain_case& c : cases) EXPECT_EQ(plain(c.html), c.text) << c.html;
  std::string with_zero("cut\0here", 8);
  EXPECT_EQ(plain(with_zero), "cut");
}

// Python's names and code points of the HTML 4 entities of the markup
// characters and the Latin-1 range.
std::vector<std::pair<std::string, std::string>> python_entities() {
  const char* script =
      "import html, html.entities\n"
      "for n, c in sorted(html.entities.name2codepoint.items()):\n"
      "    if c in (34, 38, 60, 62) or 160 <= c <= 255:\n"
      "        print(n, html.unescape('&' + n + ';').encode('utf-8').hex())\n";
  std::string command = "python3 -c \"" + std::string(script) + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::pair<std::string, std::string>> entities;
  if (!pipe) return entities;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream in(line);
    std::string name, hex;
    in >> name >> hex;
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    entities.emplace_back(name, bytes);
  }
  return entities;
}

TEST(SearchText, EntitiesMatchPython) {
  auto entities = python_entities();
  ASSERT_EQ(entities.size(), 100u);
  for (const auto& [name, bytes] : entities) {
    std::string expected = name == "nbsp" ? "x y" : "x" + bytes + "y";
    EXPECT_EQ(plain("x&" + name + ";y"), expected) << name;
  }
}

std::u16string normalised(const char* utf8) { return normalise_search_text(utf8); }

TEST(SearchText, NormalisationFoldsTheTable) {
  struct fold_case {
    const char* text;
    const char16_t* folded;
  };
  const fold_case cases[] = {
      {"\xC3\xA9" "cole", u"ECOLE"},            // é
      {"\xC3\x89" "COLE", u"ECOLE"},            // É
      {"\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA4\xC3\xA5", u"AAAAA"},
      {"\xC3\x80\xC3\x84\xC3\x85", u"AAA"},
      {"\xC3\x81\xC3\x88", u"\u00C1\u00C8"},  // capitals the table leaves
      {"stra\xC3\x9F" "e", u"STRASE"},
      {"\xC3\xA7\xC3\x87\xC3\xB1\xC3\x91\xC3\xBF", u"CCNNY"},
      {"\xC3\xB6\xC3\x96\xC3\xBC\xC3\x9C", u"OOUU"},
      {"\xC3\xB8\xC3\xB0", u"\u00F8\u00F0"},  // unlisted, and no a..z
      {"mixed Case 42", u"MIXED CASE 42"},
      {"bad\xFFutf", u"BAD?UTF"},
  };
  for (const fold_case& c : cases) EXPECT_EQ(normalised(c.text), c.folded) << c.text;
}

// The normalised text equals the text decoded, then folded, whatever the
// bytes: sequences cut by an ASCII byte or by the end, overlong ones,
// surrogates, stray continuation bytes, four-byte sequences, and random
// bytes.
TEST(SearchText, NormalisationEqualsDecodingThenFolding) {
  auto reference = [](const std::string& text) {
    std::u16string wide;
    utf8_to_utf16(text, wide);
    normalise_wide_text(wide);
    return wide;
  };
  std::vector<std::string> texts = {
      "", "\xC3", "\xC3" "a", "ab\xE2\x82", "ab\xE2\x82 cd", "\xF0\x9F\x98\x80 smile",
      "\xC0\xAF", "\xED\xA0\x80x", "\xEF\xBF\xBE", "\x80\x80" "a\xBF", "caf\xC3\xA9\xC3\xA9t\xC3\xA9",
      "\xC4\x81\xC5\x81\xE2\x82\xAC", "\xF4\x90\x80\x80", "\xFE\xFF" "end"};
  std::mt19937 random(5);
  const char pieces[] = {'a', 'Z', ' ', '\0', char(0x80), char(0xBF), char(0xC3), char(0xA9),
                         char(0xE2), char(0xF0), char(0x9F), char(0xED), char(0xFF)};
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (uint32_t length = random() % 24; length > 0; --length)
      text += pieces[random() % sizeof pieces];
    texts.push_back(text);
  }
  std::u16string out = u"left over";
  for (const std::string& text : texts) {
    normalise_search_text(text, out);
    EXPECT_EQ(out, reference(text));
    EXPECT_EQ(normalise_search_text(text), reference(text));
  }
}

// Each keyword's position is its first place in the text, as a plain find
// gives it: repeated letters, the keyword at either end, units that share
// their low byte with a letter, keywords of one to twelve units.
TEST(SearchText, KeywordPositionsAreFirstPlaces) {
  std::mt19937 random(9);
  const char16_t alphabet[] = {u'A', u'B', u'N', u' ', u'\u0141', u'\u0142', u'\u0100'};
  for (int n = 0; n < 4000; ++n) {
    std::u16string text, word;
    for (uint32_t length = random() % 60; length > 0; --length)
      text += alphabet[random() % std::size(alphabet)];
    if (n % 3 == 0 && !text.empty()) {
      size_t at = random() % text.size();
      word = text.substr(at, 1 + random() % 12);
    } else {
      for (uint32_t length = 1 + random() % 12; length > 0; --length)
        word += alphabet[random() % std::size(alphabet)];
    }
    std::vector<search_keyword> keywords(1);
    keywords[0].text = word;
    const size_t expected = std::u16string_view(text).find(word);
    EXPECT_EQ(contains_all_keywords(keywords, text), expected != std::u16string_view::npos);
    if (expected != std::u16string_view::npos) {
      EXPECT_EQ(keywords[0].position, int32_t(expected));
    }
  }
}

// The plain text written to a buffer that held a longer text, and markup
// dense in references (the plain text is never longer than the HTML).
TEST(SearchText, PlainTextIntoAUsedBuffer) {
  const std::string cases[] = {"<b>x</b> &lt;&gt;&amp;",
                               "&lt;&lt;&lt;&#160;&#55295;&yen;&nbsp;&#33;&uml;",
                               "a&#32;b", "&LT;&Eacute;&eacute;", std::string("one\0two", 7)};
  std::string out(5000, 'x');
  for (const std::string& html : cases) {
    html_to_plain_text(html, out);
    EXPECT_EQ(out, plain(html)) << html;
    EXPECT_LE(out.size(), html.size());
  }
}

std::vector<std::u16string> keyword_texts(const std::string& query, int* result = nullptr) {
  std::vector<search_keyword> keywords;
  int r = parse_search_keywords(query, keywords);
  if (result) *result = r;
  std::vector<std::u16string> texts;
  for (const search_keyword& k : keywords) texts.push_back(k.text);
  return texts;
}

TEST(SearchText, KeywordsOfQueries) {
  int result = 0;
  EXPECT_TRUE(keyword_texts("", &result).empty());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(keyword_texts("    ", &result).empty());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(keyword_texts(std::string("\0word", 5), &result).size(), 0u);
  EXPECT_EQ(result, -1);

  using list = std::vector<std::u16string>;
  EXPECT_EQ(keyword_texts("  one   three  ", &result), (list{u"THREE", u"ONE"}));
  EXPECT_EQ(result, 0);
  // The first of the longest changes places with the first word.
  EXPECT_EQ(keyword_texts("a bb ccc ddd e"), (list{u"CCC", u"BB", u"A", u"DDD", u"E"}));
  EXPECT_EQ(keyword_texts("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12").size(), 10u);
  EXPECT_EQ(keyword_texts("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12").back(), u"W1");
  // A long word is cut at 64 bytes; its rest is no word of its own.
  std::string long_word(70, 'x');
  EXPECT_EQ(keyword_texts(long_word + " y"), (list{std::u16string(64, u'X'), u"Y"}));
  // Tabs are no separators.
  EXPECT_EQ(keyword_texts("a\tb"), (list{u"A\tB"}));
}

TEST(SearchText, AllKeywordsFoundWithPositions) {
  std::vector<search_keyword> keywords;
  ASSERT_EQ(parse_search_keywords("bird king", keywords), 0);
  std::u16string text = normalised("the KINGBIRD sings");
  ASSERT_TRUE(contains_all_keywords(keywords, text));
  EXPECT_EQ(keywords[0].text, u"BIRD");  // the first of equal lengths stays first
  EXPECT_EQ(keywords[0].position, 8);
  EXPECT_EQ(keywords[1].position, 4);
  EXPECT_FALSE(contains_all_keywords(keywords, normalised("only a bird")));
}

TEST(SearchText, Excerpts) {
  std::u16string words;
  for (int i = 0; i < 40; ++i) words += u"word" + std::u16string(1, char16_t(u'a' + i % 26)) + u" ";
  struct excerpt_case {
    std::u16string text;
    int32_t position;
    std::u16string excerpt;
  };
  const excerpt_case cases[] = {
      {u"short text", 0, u"short text"},
      {u"short text", 6, u"short text"},
      {u"short text", 99, u"short text"},  // a position past the end
      // 25 units back lands inside a word: the excerpt starts after the
      // next blank.
      {u"aaaaaaaaaa bbbbbbbbbb cccccccccc target", 33, u"bbbbbbbbbb cccccccccc target"},
      {u"aaaaaaaaaa   bbbbbbbbbb cccccccccc target", 35, u"bbbbbbbbbb cccccccccc target"},
      // No blank between: the excerpt starts 25 units back.
      {std::u16string(40, u'x') + u"target", 40, std::u16string(25, u'x') + u"target"},
      // A full hundred units is cut at its last blank.
      {words, 0, words.substr(0, words.rfind(u' ', 99))},
  };
  for (const excerpt_case& c : cases)
    EXPECT_EQ(search_excerpt(c.text, c.position), c.excerpt) << c.position;
}

}  // namespace
}  // namespace tavrin::test
