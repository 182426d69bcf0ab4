// tests/web/html_filter_cases.h: the benign and hostile sets of posted
// HTML (data files beside this header), random fragments of allowed and
// forbidden markup, and a checker of filtered texts that reads them as the
// browser would need them to be: only the allowed tags and attributes,
// quoted and escaped values, safe link schemes and picture sources, plain
// styles, and every tag closed.
#pragma once
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "web/html_filter.h"

namespace tavrin::test {

// Turns the case files into strings and judges what the filter makes of them. Lines read from a
// data file go through the unescaper here, so a case can hold tabs, line ends, zero bytes and
// other raw bytes while staying on one line. Benign cases carry the exact text expected; hostile
// and random ones have none, so the checker reads the result from left to right and returns the
// first problem it meets. The checker keeps a stack of open tags and, inside a tag, walks the
// attributes one by one.
inline std::string unescape_case_text(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      // Takes the two characters after the x as hex, so \x41 gives A; std::stoi throws when the
      // first of them is not a hex digit.
      case 'x': out += char(std::stoi(line.substr(i + 1, 2), nullptr, 16)); i += 2; break;
      // Any other escaped character stands for itself, so two backslashes give one, and a case can
      // start with # when written as \#.
      default: out += e;
    }
  }
  return out;
}

inline std::vector<std::string> case_file_lines(const std::string& name) {
  std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/tests/web/" + name);
  std::vector<std::string> lines;
  // A file that can't be opened yields no lines and no error, so callers have to check how many
  // cases they got.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

struct benign_case {
  std::string in, out;
};

inline std::vector<benign_case> benign_cases() {
  std::vector<benign_case> cases;
  for (const std::string& line : case_file_lines("html_filter_benign.txt")) {
    // An "in: " line starts a case with an empty expected text; the "out: " line after it fills
    // that in. Without one, the case expects the filter to return nothing.
    if (line.rfind("in: ", 0) == 0) cases.push_back({unescape_case_text(line.substr(4)), ""});
    if (line.rfind("out: ", 0) == 0 && !cases.empty())
      cases.back().out = unescape_case_text(line.substr(5));
  }
  return cases;
}

inline std::vector<std::string> hostile_cases() {
  std::vector<std::string> cases;
  // Each kept line is one whole case, so a line end inside a vector has to be written as \n.
  for (const std::string& line : case_file_lines("html_filter_hostile.txt"))
    cases.push_back(unescape_case_text(line));
  return cases;
}

// A fragment of `pieces` random bits of markup, text and references.
inline std::string random_fragment(std::mt19937& random, int pieces) {
  static const char* const bits[] = {
      "<b>", "</b>", "<i>", "</i>", "<u>", "<p>", "</p>", "<div", "<div>", "</div>", "<span",
      "</span>", "<hr>", "<br/>", "<font", "</font>", "<img", "<a", "</a>", "<script>",
      "</script>", "<iframe", "<svg", "<style>", "<B>", "<IMG", "<Script", "<!--", "-->",
      "<![CDATA[", "]]>", "<!x>", ">", "/>", "<", "/", " ", "\t", "\n", "\"", "'", "`", "=",
      " onclick=", " onerror=alert(1)", " ONLOAD=", " href=", " src=", " style=", " target=",
      " class=", " color=", " face=", " align=", " width=", " rel=", "javascript:", "JavaScript:",
      "vbscript:", "data:", "file:", "http://x/", "https://x/", "mailto:a@b", "/img/1.jpg",
      "/icon2.gif", "&#106;", "&#x6A;", "&#0;", "&#9;", "&amp;", "&lt;", "&quot;", "&#39;",
      "&colon;", "&#58", "url(", "expression(", "@import", "\\", "/*", "*/", "color:red;",
      "font-size:12px", "rgb(1,2,3)", "_blank", "emoticon", "#ff0000", "text", "x", "\xc3\xa9",
      "\x01", ";", ":", "(", ")"};
  // Both bounds are inclusive, hence the size minus one.
  std::uniform_int_distribution<size_t> pick(0, std::size(bits) - 1);
  std::string out;
  // Pieces are joined with nothing between them, so "<a", " href=" and "javascript:" can meet to
  // form a tag. The generator is taken by reference, so the next call continues its sequence.
  for (int i = 0; i < pieces; ++i) out += bits[pick(random)];
  return out;
}

// Empty when the filtered text is sound, else what is wrong.
inline std::string check_filtered_text(const std::string& text) {
  struct tag_rule {
    const char* name;
    bool is_void;
    std::vector<std::string> attributes;
  };
  static const std::vector<tag_rule> rules = {
      {"b", false, {}},      {"i", false, {}},         {"u", false, {}},
      {"p", false, {}},      {"div", false, {"align", "text-align", "style"}},
      {"span", false, {"style"}}, {"hr", true, {}},    {"br", true, {"clear"}},
      {"font", false, {"face", "color", "size"}},
      {"img", true, {"src", "width", "height", "style", "class"}},
      {"a", false, {"href", "target", "rel"}}};
  auto lower = [](std::string s) {
    // std::tolower is undefined for negative values, which the bytes of UTF-8 text are where char
    // is signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto unescape = [](const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] != '&') { out += v[i]; continue; }
      size_t end = v.find(';', i);
      std::string ref = v.substr(i + 1, end - i - 1);
      out += ref == "amp" ? "&" : ref == "lt" ? "<" : ref == "gt" ? ">" : ref == "quot" ? "\""
             : ref == "#39" ? "'" : "?";
      i = end;
    }
    return out;
  };
  // Names of the non-void tags still open, innermost last.
  std::vector<std::string> open;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\0') return "zero byte";
    if (c == '>') return "raw > in text";
    if (c == '&') {
      size_t end = text.find(';', i);
      if (end == std::string::npos) { ++i; continue; }
      ++i;
      continue;
    }
    if (c != '<') { ++i; continue; }
    // The first > ends the tag even inside quotes: <font color='a>b'> is cut to font color='a and
    // reported as an open quote.
    size_t end = text.find('>', i);
    if (end == std::string::npos) return "unterminated tag";
    std::string tag = text.substr(i + 1, end - i - 1);
    i = end + 1;
    bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag = tag.substr(1);
    // The slash is dropped so that <br/> reads as br. It closes nothing by itself: <b/> still
    // counts as an opened b.
    bool self = !tag.empty() && tag.back() == '/';
    if (self) tag.pop_back();
    size_t name_end = tag.find(' ');
    std::string name = tag.substr(0, name_end);
    const tag_rule* rule = nullptr;
    // The comparison is case sensitive, so a tag left as <B> is reported.
    for (const tag_rule& r : rules)
      if (name == r.name) rule = &r;
    if (!rule) return "tag " + name;
    if (closing) {
      // Nesting has to be exact: <b><i></b> fails at </b> because i is innermost. A closing tag of
      // a void element such as </br> fails too, as void names are never pushed.
      if (open.empty() || open.back() != name) return "unbalanced </" + name + ">";
      open.pop_back();
      continue;
    }
    if (!rule->is_void) open.push_back(name);
    std::string rest = name_end == std::string::npos ? "" : tag.substr(name_end);
    // Attributes: " name='value'" or " name".
    size_t at = 0;
    // At the top of each pass, at is the space before the next attribute. Values that touch, as in
    // a='x'b='y', fail here.
    while (at < rest.size()) {
      if (rest[at] != ' ') return "attribute list of " + name + ": " + rest;
      size_t eq = rest.find_first_of("= ", at + 1);
      // For " src='/icon1'", at is 0 and eq is 4, so three characters from 1 give src. Two spaces
      // in a row give an empty name, which is not listed.
      std::string attribute = rest.substr(at + 1, (eq == std::string::npos ? rest.size() : eq) - at - 1);
      bool listed = false;
      for (const std::string& a : rule->attributes) listed = listed || a == attribute;
      if (!listed) return "attribute " + attribute + " on " + name;
      if (eq == std::string::npos || rest[eq] == ' ') { at = eq == std::string::npos ? rest.size() : eq; continue; }
      if (eq + 1 >= rest.size() || rest[eq + 1] != '\'') return "unquoted value of " + attribute;
      size_t close = rest.find('\'', eq + 2);
      if (close == std::string::npos) return "open quote in " + attribute;
      std::string raw = rest.substr(eq + 2, close - eq - 2);
      // Looks at the text before decoding, so &lt; passes and a bare < does not.
      if (raw.find_first_of("<>\"") != std::string::npos) return "raw markup in " + attribute;
      std::string value = lower(unescape(raw));
      for (char v : value)
        if (static_cast<unsigned char>(v) < 0x20 || v == 0x7F) return "control in " + attribute;
      if (attribute == "href") {
        size_t colon = value.find(':');
        size_t other = value.find_first_of("/?#");
        if (colon != std::string::npos && (other == std::string::npos || colon < other)) {
          std::string scheme = value.substr(0, colon);
          if (scheme != "http" && scheme != "https" && scheme != "mailto") return "scheme " + scheme;
        }
      }
      if (attribute == "src" && !(value.rfind("/icon", 0) == 0 || value.rfind("/img/", 0) == 0))
        return "src " + value;
      // The value is already decoded and in lower case, so URL( is found too. Backslashes are
      // refused because a CSS escape can spell these words another way.
      if (attribute == "style" && (value.find("url(") != std::string::npos ||
                                   value.find("expression") != std::string::npos ||
                                   value.find('\\') != std::string::npos))
        return "style " + value;
      if (value.find("javascript") != std::string::npos) return "javascript in " + attribute;
      at = close + 1;
    }
  }
  if (!open.empty()) return "left open: " + open.back();
  return "";
}

}  // namespace tavrin::test
