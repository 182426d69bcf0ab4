/*
 * Checks the JSON reader through its parse call and its accessors, first with fixed tables and
 * then against Python's json module. The table tests pin exact error texts, number conversion,
 * string decoding, and the size and depth limits. The random test builds documents from a fixed
 * seed, damages half of them, and writes them to a file that a Python script reads. The script
 * answers with one line per document, so documents and answers must stay in the same order. Where
 * the two disagree on accepting a document, the difference must fall under a listed tolerance or
 * limit; where both accept it, the numbers are compared in document order.
 */
#include "meshio/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "meshio/json_numbers.h"

namespace tavrin {
namespace {

// Parsing starts at offset 0 and the result is held by a json_tree, which tests false when the
// text was refused. A top-level number needs a byte after it: "5" is a syntax error while "5 " is
// read, so number texts passed here end in a space.
json_tree parse(std::string_view text, std::string& error) {
  uint32_t position = 0;
  return json_tree(json_parse(text, position, error));
}

struct json_case {
  std::string text;
  std::string error;  // empty: read
};

// Several rows come in pairs around a limit: 4096 characters are read and 4097 refused, and 256
// nested arrays are read while 300 are not. Literals such as "\x1f" "1" are split because a hex
// escape would otherwise take the following digit as its own. Bytes below 32 count as blanks
// between tokens, but 0x7f does not.
TEST(JsonReader, EdgeCasesAndErrorTexts) {
  const json_case cases[] = {
      {"", "json value expected"},
      {"  {}  ", ""},
      {"{} x", "json has extra characters"},
      {"[1,2]", ""},
      {"[1,]", "bad json element"},
      {"[1,", "json value expected"},
      {"[1 2]", "json: , or ] expected"},
      {"{\"a\":1 \"b\":2}", "json: , or } expected"},
      {"{1:2}", "json: string expected"},
      {"{\"a\" 1}", "json ':' expected"},
      {"5", "json: number syntax error"},
      {"5 ", ""},
      {"1e308 ", ""},
      {"1e309 ", "json: number overflow"},
      {"1e400 ", "json: number overflow"},
      {"1e512 ", "json: number overflow error"},
      {"1e-320 ", ""},
      {"1e ", "json: number syntax error"},
      {"- ", "json: number syntax error"},
      {"-", "json: number expected"},
      {"007 ", ""},
      {"1. ", ""},
      {"-.5 ", ""},
      {"\x01[\x1f" "1\x02]\x7f", "json has extra characters"},
      {"\x01[\x1f" "1\x02]\x03", ""},
      {"\"\\u00e9\"", ""},
      {"\"\\u00g9\"", "json: string illegal hex"},
      {"\"\\u00e\"", "json: string illegal hex"},
      {"\"\\x\"", "json: string illegal escape sequence"},
      {"\"a\tb\"", "json: string not closed"},
      {"\"abc", "json: string not closed"},
      {"tru", "json: illegal keyword"},
      {"nullx", "json has extra characters"},
      {"[true,false,null]", ""},
      {"+1 ", "bad json element"},
      {"{\"a\":1,\"a\":2}", ""},
      {"\"" + std::string(4096, 'x') + "\"", ""},
      {"\"" + std::string(4097, 'x') + "\"", "json: string too long"},
      {std::string(300, '[') + std::string(300, ']'), "json: nesting too deep"},
      {std::string(256, '[') + std::string(256, ']'), ""},
  };
  for (const json_case& c : cases) {
    std::string error;
    json_tree root = parse(c.text, error);
    // The string starts empty, so a successful parse has to leave it empty. Together with the next
    // check, this ties the two results: a tree comes back exactly when there is no error text.
    EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
    EXPECT_EQ(root != nullptr, c.error.empty()) << c.text.substr(0, 40);
  }
}

// The integer is the value cut toward zero, so -3.99 gives -3. A value outside the 32-bit range
// gives -2147483648 whatever its sign, as 1e10 shows. The double is compared exactly, without a
// tolerance.
TEST(JsonReader, NumbersKeepTheirIntegerAndValue) {
  struct row { const char* text; int64_t integer; double value; };
  const row rows[] = {{"3.99 ", 3, 3.99},      {"-3.99 ", -3, -3.99},          {"1e10 ", -2147483648LL, 1e10},
                      {"007 ", 7, 7.0},        {"-.5 ", 0, -0.5},              {"1. ", 1, 1.0},
                      {"0.05 ", 0, 0.05},      {"2147483647 ", 2147483647, 2147483647.0},
                      {"-2147483648 ", -2147483648LL, -2147483648.0},
                      {"123456789012345678901234 ", -2147483648LL, 1.2345678901234568e23},
                      {"1e308 ", -2147483648LL, 1e308}};
  for (const row& r : rows) {
    std::string error;
    json_tree v = parse(r.text, error);
    ASSERT_TRUE(v) << r.text << error;
    EXPECT_EQ(json_get_integer(v.get()), r.integer) << r.text;
    EXPECT_EQ(v->number, r.value) << r.text;
  }
  std::string error;
  // 1e-320 lies below the smallest normal double, about 2.2e-308, so it is held with few
  // significant bits. The test asks only that it is neither flushed to zero nor made large.
  json_tree tiny = parse("1e-320 ", error);
  ASSERT_TRUE(tiny);
  EXPECT_GT(tiny->number, 0.0);
  EXPECT_LT(tiny->number, 1e-300);
}

TEST(JsonReader, StringsAndAccessors) {
  std::string error;
  json_tree root = parse("{\"a\":1,\"a\":2,\"s\":\"\\u00e9\xf0\x9f\x98\x80\\n\",\"l\":[4,\"x\"]}", error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(json_get_integer(json_get_member(root.get(), u"a")), 1);
  EXPECT_EQ(*json_get_string(json_get_member(root.get(), u"s")), u"\u00e9?\n");
  const json_value* list = json_get_member(root.get(), u"l");
  EXPECT_EQ(json_get_count(list), 2u);
  EXPECT_EQ(json_get_float(json_get_element(list, 0)), 4.0f);
  EXPECT_EQ(json_get_element(list, 2), nullptr);
  EXPECT_EQ(json_get_element(list, -1), nullptr);
  // The number getters answer -1 for a value of another kind and for a null pointer. Lookups that
  // return null can therefore be passed straight to a getter, but a result of -1 alone does not
  // tell a failed lookup from a stored -1.
  EXPECT_EQ(json_get_integer(json_get_element(list, 1)), -1);
  EXPECT_EQ(json_get_float(nullptr), -1.0f);
  EXPECT_FALSE(json_get_string(json_get_element(list, 0)).has_value());
  // Only arrays have a count here: an object gives 0 even though it has members. Code that needs
  // the number of members reads the size field instead.
  EXPECT_EQ(json_get_count(root.get()), 0u);
  EXPECT_EQ(json_get_member(list, u"a"), nullptr);
  json_add_integer_member(root.get(), u"n", 7);
  EXPECT_EQ(json_get_integer(json_get_member(root.get(), u"n")), 7);
  json_add_integer_member(const_cast<json_value*>(list), u"n", 7);  // not an object: nothing
  EXPECT_EQ(json_get_count(list), 2u);
  // An object read from "{}" has no members yet, so this covers adding to an empty list as well as
  // extending a filled one.
  json_tree empty = parse("{}", error);
  json_add_integer_member(empty.get(), u"first", 1);
  EXPECT_EQ(json_get_integer(json_get_member(empty.get(), u"first")), 1);
}

TEST(JsonReader, StringsOfEveryFormDecode) {
  const std::string long_plain(4096, 'x');
  struct row {
    std::string text;
    std::u16string value;
  };
  const row rows[] = {
      {"\"\"", u""},
      {"\"abc \x7f~\"", u"abc \x7f~"},
      {"\"a\\nb\\u0041\"", u"a\nbA"},
      {"\"caf\xc3\xa9\"", u"caf\u00e9"},
      {"\"\xe2\x82\xac" "1\"", u"\u20ac1"},
      {"\"x\xff\"", u"x?"},
      {"\"" + long_plain + "\"", std::u16string(4096, u'x')},
      {"\"" + long_plain.substr(1) + "\xc3\xa9\"", std::u16string(4095, u'x') + u"\u00e9"},
  };
  for (const row& r : rows) {
    std::string error;
    // Each string is placed twice in one array. The second copy is only read correctly if the
    // first left the position just past its closing quote, whichever form it had.
    json_tree root = parse("[" + r.text + "," + r.text + "]", error);
    ASSERT_TRUE(root) << r.text.substr(0, 40) << error;
    for (int k = 0; k < 2; ++k) {
      const auto value = json_get_string(json_get_element(root.get(), k));
      ASSERT_TRUE(value.has_value());
      EXPECT_TRUE(*value == r.value) << r.text.substr(0, 40);
    }
  }
  std::string error;
  // The length limit counts decoded 16-bit units, not bytes. The last table row has 4095 plain
  // characters and one two-byte character: 4097 bytes but 4096 units, so it is read. Here 4096
  // plain characters come before it, which makes 4097 units and is refused.
  EXPECT_FALSE(parse("\"" + long_plain + "\xc3\xa9\"", error));
  EXPECT_EQ(error, "json: string too long");
}

TEST(JsonReader, LargeTreesKeepEveryValueAndGrowByAddedMembers) {
  // 100,000 elements (their list takes a block of its own) of objects with
  // a string member, then 1,000 members added to one object.
  std::string text = "[";
  for (int k = 0; k < 100000; ++k) text += (k ? ",{\"n\":" : "{\"n\":") + std::to_string(k) + ",\"s\":\"v" + std::to_string(k % 10) + "\"}";
  text += "]";
  std::string error;
  json_tree root = parse(text, error);
  ASSERT_TRUE(root) << error;
  ASSERT_EQ(json_get_count(root.get()), 100000u);
  // The step of 997 samples the whole array cheaply. Its last digit is 7, so successive samples
  // also pass through all ten of the "v0" to "v9" strings.
  for (int k = 0; k < 100000; k += 997) {
    const json_value* item = json_get_element(root.get(), k);
    EXPECT_EQ(json_get_integer(json_get_member(item, u"n")), k);
    EXPECT_TRUE(*json_get_string(json_get_member(item, u"s")) == u"v" + std::u16string(1, char16_t(u'0' + k % 10)));
  }
  // Element 5 starts with two members, "n" and "s". The thousand added ones take indices 2 to 1001
  // and the second "n" takes 1002, hence the size of 1003. Names repeat every 26 additions, so
  // "mz" is first added at k = 25, and that is the one found.
  json_value* object = const_cast<json_value*>(json_get_element(root.get(), 5));
  for (int k = 0; k < 1000; ++k) json_add_integer_member(object, u"m" + std::u16string(1, char16_t(u'a' + k % 26)), k);
  json_add_integer_member(object, u"n", 77);  // a second "n": the first one is found
  EXPECT_EQ(json_get_integer(json_get_member(object, u"n")), 5);
  EXPECT_EQ(json_get_integer(json_get_member(object, u"mz")), 25);
  EXPECT_EQ(object->size, 1003u);
  EXPECT_EQ(json_get_integer(object->items[1001]->member_value), 999);
  EXPECT_EQ(json_get_integer(object->items[1002]->member_value), 77);
}

// The error must come from the depth limit while descending. A reader that went on to the end of
// the text would recurse 100,000 levels or report a missing value instead.
TEST(JsonReader, HundredThousandOpenBracketsGiveTheDepthError) {
  std::string error;
  EXPECT_FALSE(parse(std::string(100000, '['), error));
  EXPECT_EQ(error, "json: nesting too deep");
}

// A document from one seed: nested objects and arrays of numbers, strings
// and keywords, then, for most seeds, a few random byte changes.
std::string random_document(std::mt19937& rng, int depth) {
  // All choices draw from the one generator, so the seed fixes the whole run. Adding or removing a
  // draw changes every document after it.
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  // Kinds 0 and 1 are the containers. Beyond depth 4 only kinds 2 to 5 can be drawn, which ends
  // the recursion and keeps the nesting far below the reader's limit. Keywords take both 4 and 5.
  const int kind = depth > 4 ? 2 + pick(4) : pick(6);
  std::string out;
  if (kind == 0 || kind == 1) {
    const bool object = kind == 0;
    out += object ? "{" : "[";
    const int n = pick(5);
    for (int i = 0; i < n; ++i) {
      if (i) out += pick(4) == 0 ? " , " : ",";
      // Keys come from only 50 names, so one object can hold the same key twice. The comparison
      // has to keep both members.
      if (object) out += "\"k" + std::to_string(pick(50)) + "\":";
      out += random_document(rng, depth + 1);
    }
    out += object ? "}" : "]";
  } else if (kind == 2) {
    static const char* const forms[] = {"0", "-0", "12", "-7", "3.25", "1e5", "-2.5E-3", "0.000123",
                                        "123456789012345678901", "9.999999999999999e22", "1e-30"};
    out = forms[pick(11)];
    if (pick(2)) {
      out = std::to_string(pick(1000000) - 500000);
      if (pick(2)) out += "." + std::to_string(pick(1000000));
      if (pick(2)) out += "e" + std::to_string(pick(60) - 30);
    }
  } else if (kind == 3) {
    static const char* const forms[] = {"\"\"", "\"abc\"", "\"\\u00e9\\n\\\"\"", "\"caf\xc3\xa9\"", "\"\\/\\b\""};
    out = forms[pick(5)];
  } else {
    static const char* const forms[] = {"true", "false", "null"};
    out = forms[pick(3)];
  }
  return out;
}

std::string mutate(std::mt19937& rng, std::string text) {
  // The alphabet is mostly JSON syntax, so a change tends to produce nearly valid text. It has no
  // capital N or I, so the NaN and Infinity that Python accepts cannot arise.
  static const char alphabet[] = "{}[],:\"\\0123456789.-+eEtrufalsn \t\n\x01";
  const int changes = 1 + int(rng() % 3);
  // The test for empty text comes before the draw of a position, since a remainder by a size of
  // zero is undefined. An insertion goes before an existing byte, never after the last one.
  for (int i = 0; i < changes && !text.empty(); ++i) {
    const size_t at = rng() % text.size();
    const char c = alphabet[rng() % (sizeof alphabet - 1)];
    switch (rng() % 3) {
      case 0: text[at] = c; break;
      case 1: text.insert(text.begin() + long(at), c); break;
      default: text.erase(at, 1); break;
    }
  }
  return text;
}

// Looks at the length given by each lead byte and at the form of the bytes that follow. The
// generator's only non-ASCII character is the pair c3 a9, and a change can split it: c3 before an
// ASCII byte fails the inner loop, and a lone a9 gives n = 0.
bool is_valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// What the reader accepts beyond strict JSON: control bytes other than the
// four whitespace bytes, the number forms "007", "1.", ".5", and bytes
// that are not UTF-8 (stored as '?').
bool uses_a_tolerance(const std::string& text) {
  if (!is_valid_utf8(text)) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    const bool prev_digit = i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9';
    const bool next_digit = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (c == '.' && (!prev_digit || !next_digit)) return true;
    // A zero followed by a digit matters only at the start of a number. In "007" the first zero
    // counts; in "100" it follows a digit, in "1.05" a point and in "1e05" an exponent letter. A
    // zero after '-' is also excluded here, so "-07" is left to the second half of the next
    // condition.
    const bool starts_number = i == 0 || !(prev_digit || text[i - 1] == '.' || text[i - 1] == 'e' ||
                                           text[i - 1] == 'E' || text[i - 1] == '+' || text[i - 1] == '-');
    if (c == '0' && next_digit && (starts_number || (i > 0 && text[i - 1] == '-' && (i == 1 || !prev_digit))))
      return true;
  }
  return false;
}

TEST(JsonReader, AgreesWithPythonOnRandomDocuments) {
  const std::string folder = testing::TempDir();
  const std::string input = folder + "/json_documents.txt", output = folder + "/json_verdicts.txt";
  std::mt19937 rng(1234);
  std::vector<std::string> documents;
  for (int i = 0; i < 10000; ++i) {
    std::string d = "[" + random_document(rng, 0) + "]\n";  // a number never ends the text
    if (i % 2) d = mutate(rng, d);
    documents.push_back(d);
  }
  {
    // The inner block closes the file before Python opens it. Binary mode keeps every byte as
    // generated.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& d : documents) {
      // Each document must fit on one line, so newlines and backslashes are escaped. The script
      // turns doubled backslashes into a zero byte before it restores newlines; otherwise a
      // backslash followed by n inside a JSON string would become a line break. The zero byte is
      // free for this because no document contains one.
      for (char c : d) out << (c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c));
      out << '\n';
    }
  }
  // Python prints, per document, "-" when it refuses it, else the repr of
  // every number in document order.
  const std::string script =
      "import json,sys\n"
      "def nums(v,o):\n"
      "  if isinstance(v,bool) or v is None or isinstance(v,str): return\n"
      "  if isinstance(v,(int,float)): o.append(repr(float(v))); return\n"
      "  if isinstance(v,list):\n"
      "    for x in v: nums(x,o)\n"
      "  else:\n"
      "    for k,x in v[1]: nums(x,o)\n"
      "for line in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
      "  d=line.replace(b'\\\\\\\\',b'\\x00').replace(b'\\\\n',b'\\n').replace(b'\\x00',b'\\\\')\n"
      "  try:\n"
      "    v=json.loads(d.decode('utf-8'),object_pairs_hook=lambda p:('o',p))\n"
      "    o=[]; nums(v,o); print(' '.join(o) if o else '=')\n"
      "  except Exception: print('-')\n";
  const std::string script_path = folder + "/json_oracle.py";
  // The unnamed stream is destroyed at the end of this statement, so the script is complete on
  // disk before the next line runs it.
  std::ofstream(script_path) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script_path + " " + input + " > " + output).c_str()), 0);
  std::ifstream verdicts(output);
  int compared = 0, both_read = 0;
  for (const std::string& d : documents) {
    std::string line;
    ASSERT_TRUE(std::getline(verdicts, line));
    std::string error;
    json_tree root = parse(d, error);
    const bool python_reads = line != "-";
    // When only the reader accepts, the text must contain a known tolerance. When only Python
    // accepts, the reader must have hit a limit: Python reads 1e999 as infinity, for example,
    // where the reader reports an overflow. These documents are not counted as compared.
    if (bool(root) != python_reads) {
      if (root) {
        EXPECT_TRUE(uses_a_tolerance(d)) << d;
      } else {
        EXPECT_TRUE(error == "json: number overflow" || error == "json: number overflow error" ||
                    error == "json: nesting too deep")
            << d << " -> " << error;
      }
      continue;
    }
    ++compared;
    if (!root) continue;
    ++both_read;
    std::vector<double> ours;
    // An explicit stack walks the tree in document order. Items are pushed last to first so that
    // the first is popped next: [1,[2],3] yields 1, then 2, then 3. A member pushes its value, and
    // repeated keys are all visited, as the script keeps objects as lists of pairs.
    std::vector<const json_value*> walk{root.get()};
    while (!walk.empty()) {
      const json_value* v = walk.back();
      walk.pop_back();
      if (v->kind == json_kind::number) ours.push_back(v->number);
      if (v->kind == json_kind::member) walk.push_back(v->member_value);
      if (v->kind == json_kind::object || v->kind == json_kind::array)
        for (uint32_t k = v->size; k-- > 0;) walk.push_back(v->items[k]);
    }
    std::istringstream theirs(line == "=" ? "" : line);
    size_t k = 0;
    for (std::string word; theirs >> word; ++k) {
      ASSERT_LT(k, ours.size()) << d;
      const double expected = std::strtod(word.c_str(), nullptr);
      // Allows one step between neighbouring doubles, measured toward zero from the expected
      // value, with a little slack for rounding. For an expected 0 that step is 0, and the added
      // smallest denormal remains. Taking the difference also lets -0.0 equal the 0.0 that Python
      // gives for "-0".
      EXPECT_LE(std::fabs(ours[k] - expected), std::fabs(std::nextafter(expected, 0.0) - expected) * 1.0001 +
                                                    std::numeric_limits<double>::denorm_min())
          << d << " number " << k;
    }
    // The loop stops when Python's numbers run out, so this catches extra numbers on the reader's
    // side.
    EXPECT_EQ(k, ours.size()) << d;
  }
  // Guards against a run that passes by comparing almost nothing: fewer than 1,000 of the 10,000
  // documents may differ in acceptance, and more than 4,000 must have had their numbers checked.
  EXPECT_GT(compared, 9000);
  EXPECT_GT(both_read, 4000);
}

}  // namespace
}  // namespace tavrin
