/*
 * Tests a pull reader for XML: exact results, exact error positions and its limits on names,
 * values and nesting. Most tests go through the dump helpers, which walk a whole document and
 * return one line of text, so tree and error message are compared the same way. Others call the
 * reader step by step to pin call order, caller buffers and reuse after closing. The last part
 * generates random documents and compares the dumps with those of Python's parser.
 */
#include "meshio/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "tests/meshio/xml_dump.h"

namespace tavrin {
namespace {

struct xml_case {
  std::string text;
  std::string dump;  // the tree, or "error: <text>" with the reader's message
};

TEST(XmlReader, EdgeCasesAsOneTable) {
  const std::string name_4096(4096, 'n'), name_4097(4097, 'n');
  std::string nested_1000, nested_1001;
  // 1000 open elements is the deepest nesting accepted. The 1001st start tag begins at column 1000
  // * 3 + 1 = 3001, where the error is expected; that text needs no end tags, because the reader
  // stops there.
  for (int k = 0; k < 1000; ++k) nested_1000 += "<e>";
  for (int k = 0; k < 1000; ++k) nested_1000 += "</e>";
  for (int k = 0; k < 1001; ++k) nested_1001 += "<e>";
  // Runs of whitespace in text become one space and those at the ends go. Around a child the rule
  // is uneven: "1 <b/>2" gives 12, while "1<b/> 2" gives "1 2", since a space is kept only once a
  // later word follows it. References that can't be decoded, such as &#256; or &#0;, stay as
  // written. Errors about a bad token give the column where it starts, but a text, attribute value
  // or DOCTYPE cut off by the end gives the last byte.
  const xml_case cases[] = {
      {"\xEF\xBB\xBF<a>x</a>", "a=\"x\""},
      {"", "(none)"},
      {"<?xml version='1.0'?>\n<!-- only a prolog -->\n", "(none)"},
      {"<a/>", "a=\"\""},
      {"<a  />", "a=\"\""},
      {"<a>  x \n\t y  </a>", "a=\"x y\""},
      {"<a><![CDATA[  x \n\t y  ]]></a>", "a=\"  x \n\t y  \""},
      {"<a>1<b/>2</a>", "a(b=\"\")=\"12\""},
      {"<a>1 <b/>2</a>", "a(b=\"\")=\"12\""},
      {"<a>1<b/> 2</a>", "a(b=\"\")=\"1 2\""},
      {"<a>1 <b/> 2</a>", "a(b=\"\")=\"1 2\""},
      {"<a k=' a   b '/>", "a[k=a b]=\"\""},
      {"<a k = \"v\" j='w'></a>", "a[k=v,j=w]=\"\""},
      {"<a k='&#65;&#x41;&#256;&foo;&amp;lt;'/>", "a[k=AA&#256;&foo;&lt;]=\"\""},
      {"<a>&#65;&#x41;&#X41;&#0;&#;&#65&lt;&gt;&quot;&apos;</a>", "a=\"AA&#X41;&#0;&#;&#65<>\"'\""},
      {"<a></A>", "error: line 1 col 4 : name of end-tag does not match"},
      {"<" + name_4096 + "/>", name_4096 + "=\"\""},
      {"<" + name_4097 + "/>", "error: line 1 col 1 : <name is too long"},
      {"<a " + name_4097 + "='1'/>", "error: line 1 col 4 : name is too long"},
      {nested_1000, "e(e(e("},
      {nested_1001, "error: line 1 col 3001 : too many nested tags"},
      {"<a><![CDATA[&gt;\r\nx\r]]></a>", "a=\">\nx\n\""},
      {"<a><!-- c --><?pi x?>t<![CDATA[ ]]>u</a>", "a=\"t u\""},
      {"<a>x", "error: line 1 col 4 : unexpected end of file"},
      {"<a><!-- x", "error: line 1 col 4 : unexpected end-of-file"},
      {"<a><?pi x", "error: line 1 col 4 : unexpected end-of-file"},
      {"<a><!- x --></a>", "error: line 1 col 4 : <!-- expected"},
      {"<a><![CDAT x]]></a>", "error: line 1 col 4 : <![CDATA[ expected"},
      {"<a><!1></a>", "error: line 1 col 4 : <!-- , <![CDATA or [!name expected"},
      {"<a><!DOCTYPE x></a>", "error: line 1 col 4 : intern error : unexpected token"},
      {"<a></1></a>", "error: line 1 col 4 : </name expected"},
      {"<a>< b/></a>", "error: line 1 col 4 : illegal tag"},
      {"<a / >", "error: line 1 col 4 : /> expected"},
      {"<a k></a>", "error: line 1 col 5 : '=' expected"},
      {"<a k=v></a>", "error: line 1 col 6 : \" or ' expected"},
      {"<a k='v></a>", "error: line 1 col 12 : unexpected end of file"},
      {"<a></a x>", "error: line 1 col 8 : </name> expected"},
      {"x<a/>", "error: line 1 col 1 : <tag expected"},
      {"<a>\n  <b>\n</c></a>", "error: line 3 col 1 : name of end-tag does not match"},
      {"<!DOCTYPE r [<!ENTITY e 'x>y'><!ELEMENT r (#PCDATA)>]><r>&e;</r>", "r=\"&e;\""},
      {"<!DOCTYPE r [<!ENTITY e 'x'>", "error: line 1 col 28 : unexpected end of file"},
      {"<a/><b>t</b>", "a=\"\" b=\"t\""},
  };
  for (const xml_case& c : cases) {
    std::string dump = dump_xml_memory(c.text);
    // The full dump of 1000 levels would be unwieldy in the table, so this row holds its beginning
    // and is compared as a prefix.
    if (c.dump == "e(e(e(") {
      EXPECT_TRUE(dump.starts_with("e(e(e(")) << dump.substr(0, 80);
      continue;
    }
    EXPECT_EQ(dump, c.dump) << c.text.substr(0, 80);
  }
}

TEST(XmlReader, AttributeValueLimitAndCallOrder) {
  const std::string at_limit = "<a k='" + std::string(4096, 'v') + "'/>";
  EXPECT_EQ(dump_xml_memory(at_limit), "a[k=" + std::string(4096, 'v') + "]=\"\"");
  // The value starts at column 7, so byte 4097 stands at column 7 + 4096 = 4103. The dump helper's
  // buffers hold 5000 bytes, which means the reader's own limit is hit here and not the caller's.
  const std::string over = "<a k='" + std::string(4097, 'v') + "'/>";
  EXPECT_EQ(dump_xml_memory(over).substr(0, 40), "error: line 1 col 4103 : value is too lo");

  auto r = std::make_unique<xml_reader>();
  const std::string text = "<a k='1'><b/></a>";
  open_xml_memory(*r, text);
  char name[16], value[16], error[80];
  ASSERT_EQ(get_xml_element(*r, name), 0);
  ASSERT_EQ(get_xml_element(*r, name), 0);  // b: a's attributes consumed on the way
  ASSERT_EQ(get_xml_end_element(*r, value), 0);
  // Once b has ended there is no open start tag whose attributes could be read. The position,
  // column 14, is where the end tag of a begins.
  EXPECT_EQ(get_xml_attribute(*r, name, value), -1);
  get_xml_error(*r, error);
  EXPECT_EQ(xml_buffer_text(error), "line 1 col 14 : get_xml_attribute() : incorrect call order");
  EXPECT_EQ(close_xml_file(*r), 0);
  // Closing twice is an error, and from then on the message has no line or column.
  EXPECT_EQ(close_xml_file(*r), -1);
  get_xml_error(*r, error);
  EXPECT_EQ(xml_buffer_text(error), "xml not open");
  EXPECT_EQ(get_xml_element(*r, name), -1);
}

TEST(XmlReader, ValueAsLongAsTheCallersBuffer) {
  auto r = std::make_unique<xml_reader>();
  const std::string text = "<a>0123456789</a>";
  // The text has ten bytes, so the first size fits exactly and the second is one short. Opening
  // again after a close also shows that one reader can be reused.
  for (size_t size : {10, 9}) {
    open_xml_memory(*r, text);
    char name[8];
    ASSERT_EQ(get_xml_element(*r, name), 0);
    // One byte more than the reader is told about; it must still be 'z' afterwards, which shows
    // nothing was written past the span.
    std::vector<char> value(size + 1, 'z');
    const int rc = get_xml_end_element(*r, std::span<char>(value.data(), size));
    if (size == 10) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(std::string(value.data(), 11), "0123456789z");  // no terminating zero
    } else {
      EXPECT_EQ(rc, -1);
      char error[80];
      get_xml_error(*r, error);
      EXPECT_EQ(xml_buffer_text(error), "line 1 col 14 : get_xml_end_element() : tag value is too long");
    }
    close_xml_file(*r);
  }
  open_xml_memory(*r, text);
  // No element has been opened yet, so the order of calls is reported.
  EXPECT_EQ(get_xml_end_element(*r, std::span<char>()), -1);
  char error[80];
  get_xml_error(*r, error);
  EXPECT_EQ(xml_buffer_text(error), "line 1 col 1 : get_xml_end_element() : incorrect call order");
  close_xml_file(*r);
}

// An element text of short words between mixed whitespace over many lines,
// collapsed to `length` bytes, then `after` before the end tag. Sets where
// the byte past `limit` of the collapsed text starts (the whitespace before
// it when that byte is the space).
std::string words_over_lines(size_t length, size_t limit, const std::string& after, int& line, int& column) {
  static const char* const gaps[] = {" ", "\n", "\t \r\n ", "  "};
  std::string text = "<a>";
  size_t collapsed = 0;
  int at_line = 1;
  size_t line_start = 0;
  auto mark = [&] {
    line = at_line;
    column = int(text.size() - line_start) + 1;
  };
  for (size_t k = 0; collapsed < length; ++k) {
    if (k > 0) {
      // Marked before the gap is appended, because a run of several whitespace bytes counts as one
      // collapsed space and the error points at the run's first byte.
      if (collapsed == limit) mark();
      for (const char* g = gaps[k % 4]; *g; ++g) {
        text += *g;
        if (*g == '\n') ++at_line, line_start = text.size();
      }
      // Whatever its length, the gap adds one byte to the collapsed text.
      ++collapsed;
    }
    // Words have one to seven letters, and the last is cut so that the collapsed text has exactly
    // the wanted length.
    const size_t word = std::min<size_t>(1 + k % 7, length - collapsed);
    for (size_t j = 0; j < word; ++j, ++collapsed) {
      if (collapsed == limit) mark();
      text += char('a' + j);
    }
  }
  return text + after + "</a>";
}

TEST(XmlReader, LongTextsUpToTheValueLimit) {
  const struct {
    const char* name;
    size_t length;   // collapsed text
    std::string after;
    bool accepted;
  } cases[] = {
      {"exactly the limit", xml_value_limit, "", true},
      {"exactly the limit, trailing whitespace", xml_value_limit, " \n ", false},
      {"one word byte more", xml_value_limit + 1, "", false},
      {"a space more", xml_value_limit + 2, "", false},
  };
  for (const auto& c : cases) {
    int line = 0, column = 0;
    // The byte past the limit: a word byte, or the space before one, or the
    // trailing whitespace (which the text would drop, yet it is counted
    // before it is known to be trailing).
    std::string text = words_over_lines(c.length, xml_value_limit, c.after, line, column);
    if (c.after.size() > 0) {
      // Index of the first trailing whitespace byte: the 4 is the length of "</a>".
      const size_t gap = text.size() - 4 - c.after.size();
      line = 1 + int(std::count(text.begin(), text.begin() + long(gap), '\n'));
      // The search starts before the gap, so a newline inside the trailing whitespace is not
      // found. Index minus index gives a column counted from 1: a newline at 9 and a gap at 12
      // give column 3.
      column = int(gap - text.rfind('\n', gap - 1));
    }
    const std::string dump = dump_xml_memory(text);
    if (c.accepted) {
      // The dump adds four characters to the value: a, = and two quotes.
      EXPECT_EQ(dump.size(), 4 + c.length) << c.name << ": " << dump.substr(0, 100);
      continue;
    }
    EXPECT_EQ(dump, "error: line " + std::to_string(line) + " col " + std::to_string(column) + " : value is too long")
        << c.name;
  }
}

TEST(XmlReader, ExpectTagAndAttributeIgnoreCase) {
  auto r = std::make_unique<xml_reader>();
  const std::string text = "<collada Version='1.4'><asset/></collada>";
  open_xml_memory(*r, text);
  char error[80], value[16];
  EXPECT_EQ(expect_xml_tag(*r, "COLLADA", error), 0);
  EXPECT_EQ(xml_buffer_text(error), "");
  EXPECT_EQ(expect_xml_attribute(*r, "version", value, error), 0);
  EXPECT_EQ(xml_buffer_text(value), "1.4");
  EXPECT_EQ(expect_xml_attribute(*r, "id", value, error), -1);
  // The start tag's closing '>' is at column 23, where the search for another attribute ends.
  EXPECT_EQ(xml_buffer_text(error), "line 1 col 23 : id expected");
  EXPECT_EQ(expect_xml_tag(*r, "library", error), -1);
  // Column 30 is the '/' behind the name asset: the name has to be read before it can be compared,
  // and the position has moved on by then.
  EXPECT_EQ(xml_buffer_text(error), "line 1 col 30 : tag library expected");
  close_xml_file(*r);
}

// A file larger than the window, with names and texts across its refills,
// a byte order mark and CR LF line ends, reads the same as from memory.
TEST(XmlReader, FileAcrossManyRefills) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xml_reader_test";
  std::filesystem::create_directories(folder);
  std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<root>\r\n";
  // Text lengths cycle through 13 values and names through 97, so tags, values and references fall
  // at shifting places relative to the window's edge.
  for (int k = 0; k < 20000; ++k)
    text += "  <item_" + std::to_string(k % 97) + " n='" + std::to_string(k) + "'>" + std::string(k % 13, 'x') +
            " &amp; " + std::to_string(k) + "</item_" + std::to_string(k % 97) + ">\r\n";
  text += "</root>\r\n";
  const std::filesystem::path path = folder / "big.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read. Binary mode keeps the CR LF pairs as they are.
  std::ofstream(path, std::ios::binary) << text;
  const std::string from_file = dump_xml_file(path.string());
  EXPECT_EQ(from_file, dump_xml_memory(text));
  // 19985 % 97 is 3. The element lies near the end of the file, so finding it shows that reading
  // did not stop early.
  EXPECT_NE(from_file.find("item_3[n=19985]"), std::string::npos);
  EXPECT_EQ(from_file.find("error"), std::string::npos) << from_file.substr(0, 200);
  EXPECT_EQ(dump_xml_file((folder / "missing.xml").string()), "error: line 0 col 0 : cannot open file");
  std::filesystem::remove_all(folder);
}

// Hostile input ends with its text and holds bounded memory: a short file
// of deeply nested long texts, and a DOCTYPE of entities that would expand
// a billion times.
TEST(XmlReader, HostileDocuments) {
  std::string deep;
  // 1000 levels are still allowed, so the error is the end of the text: 1000 pieces of 23 bytes
  // each end at column 23000.
  for (int k = 0; k < 1000; ++k) deep += "<e>text of some length ";
  EXPECT_EQ(dump_xml_memory(deep), "error: line 1 col 23000 : unexpected end of file");

  std::string bomb = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
  for (int k = 1; k < 10; ++k)
    bomb += "<!ENTITY lol" + std::to_string(k) + " '" + [&] {
      std::string refs;
      for (int j = 0; j < 10; ++j) refs += "&lol" + (k == 1 ? std::string() : std::to_string(k - 1)) + ";";
      return refs;
    }() + "'>";
  bomb += "]><lolz>&lol9;</lolz>";
  // The reference comes back as written, so the declarations are skipped without being expanded.
  EXPECT_EQ(dump_xml_memory(bomb), "lolz=\"&lol9;\"");
}

// Each reference is decoded once and its result is not looked at again: "&amp;lt;" becomes "&lt;"
// and not "<". Numbers from 1 to 255 give a single byte, so &#255; is the byte FF and not its
// UTF-8 form; others stay as text.
TEST(XmlReader, EntityDecodingInPlace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a&amp;b", "a&b"},       {"&amp;lt;", "&lt;"},   {"&#x4a;&#x4A;", "JJ"}, {"&#255;&#1;", "\xFF\x01"},
      {"&#x100;&#00;", "&#x100;&#00;"}, {"&am", "&am"}, {"&#12a;", "&#12a;"}, {"&", "&"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    decode_xml_entities(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Random well-formed documents: element and attribute names, collapsed
// texts and decoded references agree with Python's xml.etree for every
// document, and entities that a DOCTYPE defines are never expanded.
class random_document {
 public:
  explicit random_document(uint32_t seed) : random_(seed) {}

  std::string make(bool with_entity) {
    std::string out = pick({"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "\xEF\xBB\xBF"});
    // The '>' inside the quoted default must not be taken for the end of the declaration.
    if (with_entity) out += "<!DOCTYPE r [\n<!ENTITY e \"EXPANDED\">\n<!ATTLIST r k CDATA \"d>\">\n]>\n";
    // Set before the elements are made, because word() reads it to decide whether it may use the
    // entity.
    entity_ = with_entity;
    out += element(0);
    return out + pick({"", "\n", "<!-- after -->\n"});
  }

 private:
  std::string pick(std::initializer_list<const char*> options) {
    std::uniform_int_distribution<size_t> d(0, options.size() - 1);
    return *(options.begin() + d(random_));
  }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Text pieces: whitespace only between words, so comments and CDATA
  // never touch it.
  std::string word() {
    std::string w = pick({"alpha", "b", "12.5", "x&amp;y", "&lt;tag&gt;", "&#65;&#x42;", "q&quot;q", "&apos;",
                          "caf\xC3\xA9", "-1", ">"});
    // Only documents whose DOCTYPE defines e may use it; an undefined entity is an error to
    // Python's parser.
    if (entity_ && below(4) == 0) w += "&e;";
    return w;
  }
  std::string space() { return pick({" ", "  ", "\n", "\t ", "\r\n  "}); }
  // Up to three words. Half of the joints are a comment, CDATA section or processing instruction,
  // which glue the words together without a space.
  std::string text() {
    std::string t;
    const int words = below(4);
    for (int k = 0; k < words; ++k) {
      if (k > 0) {
        const int joint = below(6);
        t += joint == 0 ? "<!--c-->" : joint == 1 ? "<![CDATA[cd]]>" : joint == 2 ? "<?pi x?>" : space();
      }
      t += word();
    }
    return t;
  }
  std::string attributes() {
    std::string a;
    const char* names[] = {"k", "id", "type", "v_2"};
    const int count = below(4);
    // Names are taken in order and not drawn at random, since a repeated attribute would make the
    // document malformed. None of the values contains a quote, so either kind can enclose them.
    for (int k = 0; k < count; ++k) {
      const char quote = below(2) ? '"' : '\'';
      std::string value = below(3) == 0 ? space() : "";
      for (int j = below(3); j > 0; --j) value += pick({"a", "b c", "&amp;", "&#65;", "x\ty", "1.5"}) + space();
      a += std::string(" ") + names[k] + (below(2) ? "=" : " = ") + quote + value + quote;
    }
    return a;
  }
  std::string element(int depth) {
    const std::string name = pick({"a", "node", "Item", "n-1", "_u", "v.2", "library_geometries"});
    std::string out = "<" + name + attributes();
    // An element at depth 5 is always empty, which ends the recursion: a document has at most six
    // levels.
    if (depth > 4 || below(5) == 0) return out + (below(2) ? "/>" : " />");
    out += ">" + (below(2) ? space() : "") + text();
    for (int children = below(4); children > 0; --children)
      out += (below(2) ? space() : "") + element(depth + 1) + (below(2) ? space() : "") + text();
    return out + (below(2) ? space() : "") + "</" + name + (below(3) == 0 ? " >" : ">");
  }

  std::mt19937 random_;
  bool entity_ = false;
};

TEST(XmlReader, AgreesWithPythonEtree) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xml_etree_test";
  std::filesystem::create_directories(folder);
  std::map<std::string, std::pair<std::string, bool>> ours;  // file: dump, has an entity
  std::string command = "/usr/bin/python3 " TAVRIN_SOURCE_DIR "/tests/meshio/xml_etree_dump.py";
  // The fixed seed makes a failing document come back on the next run of the same build.
  random_document generator(20261214);
  for (int k = 0; k < 300; ++k) {
    // Every fifth document, 60 of the 300, has a DOCTYPE with the entity.
    const bool entity = k % 5 == 0;
    const std::string text = generator.make(entity);
    const std::string path = (folder / ("d" + std::to_string(k) + ".xml")).string();
    std::ofstream(path, std::ios::binary) << text;
    ours[path] = {dump_xml_file(path), entity};
    // All files go to a single Python process, which saves starting the interpreter 300 times.
    command += " " + path;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // The exit status arrives once the output has been read to its end; a script that failed stops
  // the test here.
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream lines(output);
  size_t compared = 0;
  for (std::string line; std::getline(lines, line);) {
    // Each line is a path, a tab and the dump. Only the first tab separates them.
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string path = line.substr(0, tab);
    std::string theirs = line.substr(tab + 1);
    // at() throws for a path that was not generated, so a stray line of output can't pass
    // unnoticed.
    const auto& [dump, entity] = ours.at(path);
    ASSERT_NE(theirs, "REFUSED") << path;
    ASSERT_FALSE(dump.starts_with("error")) << path << ": " << dump;
    if (entity) {
      // Python expands what the DOCTYPE defines; this reader never does.
      EXPECT_EQ(dump.find("EXPANDED"), std::string::npos) << path;
      // Turns Python's expanded text back into the reference this reader keeps. The loop ends
      // because "&e;" does not contain the searched word.
      for (size_t at; (at = theirs.find("EXPANDED")) != std::string::npos;) theirs.replace(at, 8, "&e;");
      // Python also adds the attribute default the DOCTYPE declares.
      for (size_t at; (at = theirs.find("[k=d>]")) != std::string::npos;) theirs.erase(at, 6);
      for (size_t at; (at = theirs.find(",k=d>")) != std::string::npos;) theirs.erase(at, 5);
    }
    EXPECT_EQ(dump, theirs) << path;
    ++compared;
  }
  // Without this count, documents missing from the script's output would go unnoticed.
  EXPECT_EQ(compared, 300u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin
