/*
 * Rebuilds posted HTML in one pass, letting through listed tags, attributes and style
 * declarations. posted_html_filter walks the text once: plain characters are copied, "<" goes to
 * markup(), and the tags opened so far stay on a stack so that the output is balanced even when
 * the input is not. An attribute value is decoded, judged by check_posted_attribute according to
 * its kind, and escaped again before it is written. A picture source may also read link rows and
 * take over a picture, so that check depends on the link template and the visitor.
 */
#include "web/html_filter.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/utf8.h"
#include "server/core/tables/layout_forum.h"
#include "web/picture_links.h"

namespace tavrin {

namespace {

// Selects the check in check_posted_attribute: a plain value, a picture path or a link address.
enum attribute_kind : uint8_t { kind_plain = 0, kind_picture_source = 1, kind_link_target = 2 };

struct allowed_attribute {
  const char* name;
  attribute_kind kind;
};

struct allowed_tag {
  const char* name;
  bool is_void;  // never has a closing tag
  // Unused places keep a null name, which find_attribute skips.
  std::array<allowed_attribute, 5> attributes;
};

constexpr allowed_tag allowed_tags[] = {
    {"b", false, {}},
    {"i", false, {}},
    {"u", false, {}},
    {"p", false, {}},
    {"div", false, {{{"align", kind_plain}, {"text-align", kind_plain}, {"style", kind_plain}}}},
    {"span", false, {{{"style", kind_plain}}}},
    {"hr", true, {}},
    {"br", true, {{{"clear", kind_plain}}}},
    {"font", false, {{{"face", kind_plain}, {"color", kind_plain}, {"size", kind_plain}}}},
    {"img",
     true,
     {{{"src", kind_picture_source},
       {"width", kind_plain},
       {"height", kind_plain},
       {"style", kind_plain},
       {"class", kind_plain}}}},
    {"a", false, {{{"href", kind_link_target}, {"target", kind_plain}}}},
};
constexpr int no_tag = -1;

constexpr const char* style_properties[] = {
    "color", "background-color", "font-family", "font-size", "font-weight", "font-style",
    "text-decoration", "text-align", "vertical-align", "width", "height", "margin",
    "margin-top", "margin-right", "margin-bottom", "margin-left", "padding", "padding-top",
    "padding-right", "padding-bottom", "padding-left", "border", "border-top", "border-right",
    "border-bottom", "border-left", "border-width", "border-style", "border-color",
    "line-height", "float", "clear"};

// Looked for in the declaration after it is lowered and stripped of blanks, so "U R L (" is found
// as "url(". A new entry must therefore be in lower case and without blanks.
constexpr const char* style_dropped_words[] = {"url(", "expression", "@",   "\\",  "/*",
                                               "<",    "&",          "javascript", "http"};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_letter(c) || c == '-' || c == '_'; }
// Covers the space, tab and line ends as well as the other control codes. The cast matters where
// char is signed: without it the UTF-8 bytes from 0x80 up would be negative and count as control
// characters.
bool is_control(char c) { return uint8_t(c) <= 0x20 || uint8_t(c) == 0x7F; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(str_desc text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Without any control or blank character.
std::string compacted(str_desc text) {
  std::string out;
  for (char c : text)
    if (!is_control(c)) out += c;
  return out;
}

// Control characters as blanks.
std::string blanked(str_desc text) {
  std::string out(text);
  for (char& c : out)
    if (is_control(c)) c = ' ';
  return out;
}

bool contains(str_desc text, str_desc word) { return text.find(word) != str_desc::npos; }

// The comparison is exact, so a tag name with capitals, such as "B", is not found.
int find_tag(str_desc name) {
  for (size_t i = 0; i < std::size(allowed_tags); ++i)
    if (name == allowed_tags[i].name) return int(i);
  return no_tag;
}

const allowed_attribute* find_attribute(const allowed_tag& tag, str_desc name) {
  for (const allowed_attribute& a : tag.attributes)
    if (a.name && name == a.name) return &a;
  return nullptr;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "&#...": the reference at `at` decoded into out; the index after it, or
// `at` when no digit follows.
size_t decode_numeric_reference(str_desc value, size_t at, std::string& out) {
  // Skips "&#". In "&#x41;" the "x" selects base 16, the digits give 65, the ";" is taken too, and
  // "A" is appended.
  size_t i = at + 2;
  bool hex = i < value.size() && (value[i] == 'x' || value[i] == 'X');
  if (hex) ++i;
  uint32_t code = 0;
  size_t start = i;
  for (; i < value.size(); ++i) {
    int digit = hex ? hex_value(value[i]) : (is_digit(value[i]) ? value[i] - '0' : -1);
    if (digit < 0) break;
    // Once the code is past 0x10FFFF it stops growing, so a long run of digits cannot wrap round
    // to a valid character. The remaining digits are still consumed.
    code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + uint32_t(digit);
  }
  // For "&#;" nothing is decoded, and the unchanged index tells the caller to copy the "&" as it
  // stands.
  if (i == start) return at;
  if (i < value.size() && value[i] == ';') ++i;
  // Zero, surrogates and numbers beyond Unicode become the replacement character.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  append_utf8(out, code);
  return i;
}

struct named_reference {
  const char* name;
  uint32_t code;
};
constexpr named_reference named_references[] = {
    {"amp", '&'},  {"lt", '<'},    {"gt", '>'},      {"quot", '"'},   {"apos", '\''},
    {"nbsp", 0xA0}, {"colon", ':'}, {"Tab", '\t'},   {"NewLine", '\n'}, {"sol", '/'},
    {"lpar", '('}, {"rpar", ')'},  {"bsol", '\\'},   {"semi", ';'},   {"num", '#'},
    {"commat", '@'}, {"period", '.'}, {"comma", ','}, {"percnt", '%'}, {"equals", '='}};

// The name must match in case and end in ";": "&lt;" at index 0 yields "<" and returns 4, while
// "&lt" and "&LT;" return `at` and stay as text.
size_t decode_named_reference(str_desc value, size_t at, std::string& out) {
  for (const named_reference& r : named_references) {
    str_desc name(r.name);
    if (value.substr(at + 1, name.size()) == name && at + 1 + name.size() < value.size() &&
        value[at + 1 + name.size()] == ';') {
      append_utf8(out, r.code);
      return at + name.size() + 2;
    }
  }
  return at;
}

// Escapes both kinds of quote, so the result can stand between the single quotes that opening_tag
// writes.
void append_escaped_value(std::string& out, str_desc value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

bool is_plain_value_char(char c) {
  return is_letter(c) || is_digit(c) || c == ' ' || c == '#' || c == '%' || c == '-' ||
         c == '.' || c == ',';
}

// "<prefix><digits><suffix>" exactly; the number when it fits 64 bits.
bool read_numbered_path(str_desc value, str_desc prefix, str_desc suffix, uint64_t& number) {
  // Demands at least one character for the number, and makes the two substr calls below stay
  // within the text.
  if (value.size() <= prefix.size() + suffix.size()) return false;
  if (value.substr(0, prefix.size()) != prefix) return false;
  if (value.substr(value.size() - suffix.size()) != suffix) return false;
  number = 0;
  for (char c : value.substr(prefix.size(), value.size() - prefix.size() - suffix.size())) {
    if (!is_digit(c)) return false;
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so a number beyond 64 bits is refused instead of wrapping to
    // another picture's number.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  return true;
}

// A style value: letters, digits, blanks, quotes and "#%.,-", with
// rgb(...) and rgba(...) of numbers.
bool is_plain_style_value(str_desc value) {
  for (size_t i = 0; i < value.size();) {
    char c = value[i];
    if (is_letter(c)) {
      size_t end = i;
      while (end < value.size() && is_letter(value[end])) ++end;
      std::string word = lowered(value.substr(i, end - i));
      // A word followed by "(" is a function call. "rgb(1, 2, 3)" passes and the scan resumes
      // after the ")"; "calc(1px)" is refused, and so is an rgb( that is not closed.
      if (end < value.size() && value[end] == '(') {
        if (word != "rgb" && word != "rgba") return false;
        size_t close = end + 1;
        while (close < value.size() && value[close] != ')') {
          char d = value[close];
          if (!is_digit(d) && d != ' ' && d != ',' && d != '.' && d != '%') return false;
          ++close;
        }
        if (close == value.size()) return false;
        i = close + 1;
      } else {
        i = end;
      }
      continue;
    }
    if (!is_plain_value_char(c) && c != '"' && c != '\'') return false;
    ++i;
  }
  return true;
}

str_desc trimmed(str_desc text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The declarations of a style that are kept, or false when none is.
bool filter_style(std::string& value) {
  // Turning control characters into blanks first lets trimmed() look for spaces alone. For "color:
  // red; position: fixed; width: 10px" the result is "color:red;width:10px", since "position" is
  // not listed. A declaration that fails is left out without losing the others.
  std::string source = blanked(value);
  std::string kept;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find(';', start);
    if (end == std::string::npos) end = source.size();
    str_desc declaration = str_desc(source).substr(start, end - start);
    // At the last declaration end is the source's size, so start becomes one more than that and
    // the loop stops.
    start = end + 1;
    size_t colon = declaration.find(':');
    if (colon == str_desc::npos) continue;
    std::string property = lowered(trimmed(declaration.substr(0, colon)));
    str_desc property_value = trimmed(declaration.substr(colon + 1));
    bool listed = false;
    for (const char* p : style_properties) listed = listed || property == p;
    if (!listed || property_value.empty()) continue;
    // The whole declaration is tested, property and value together, with its blanks removed.
    std::string test = lowered(compacted(declaration));
    bool dropped = false;
    for (const char* word : style_dropped_words) dropped = dropped || contains(test, word);
    if (dropped || !is_plain_style_value(property_value)) continue;
    if (!kept.empty()) kept += ';';
    kept += property;
    kept += ':';
    kept.append(property_value);
  }
  if (kept.empty()) return false;
  value = kept;
  return true;
}

bool check_link_target(std::string& value) {
  std::string compact = compacted(value);
  // A colon marks a scheme only if it comes before any "/", "?" or "#". "mailto:x" has the scheme
  // "mailto"; "/a:b" and "page.html" have none and are accepted as relative addresses.
  size_t end = compact.find_first_of(":/?#");
  if (end != std::string::npos && compact[end] == ':') {
    std::string scheme = lowered(str_desc(compact).substr(0, end));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  }
  // The compacted text is what was tested, so it is also what is stored: a browser ignores tabs
  // and line ends in an address, and a scheme split by them would read differently there.
  value = compact;
  return true;
}

bool check_picture_source(std::string& value, uint8_t* link_template, uint32_t handler) {
  std::string compact = compacted(value);
  uint64_t number;
  if (read_numbered_path(compact, "/img/", ".jpg", number)) {
    // Without a link template there is no message to own the picture, so "/img/" sources are
    // refused.
    if (!link_template) return false;
    uint8_t link[forum_link_row_size];
    // A picture whose row already carries this message's link is kept under its number. This comes
    // before the takeover, so filtering a stored text again does not take over its own pictures a
    // second time.
    if (read_forum_link_row(number, link) && link[forum_link_typ] == forum_link_message &&
        std::memcmp(link + forum_link_link, link_template + forum_link_link, 12) == 0) {
      value = compact;
      return true;
    }
    // Someone else's picture needs a visitor who may use it. The address then gets the number
    // returned by the takeover, which can differ from the posted one.
    if (handler == no_visitor || !read_usable_forum_link(handler, number, link)) return false;
    value = "/img/" + std::to_string(take_over_forum_picture(link_template, link)) + ".jpg";
    return true;
  }
  if (!read_numbered_path(compact, "/icon", ".gif", number)) return false;
  value = compact;
  return true;
}

// "style" is filtered declaration by declaration, "class" and "target" accept one fixed word each,
// and the remaining plain attributes may hold the characters of is_plain_value_char.
bool check_plain(str_desc attribute, std::string& value) {
  std::string compact = compacted(value);
  if (attribute == "style") return filter_style(value);
  if (attribute == "class") {
    if (compact != "emoticon") return false;
    value = compact;
    return true;
  }
  if (attribute == "target") {
    if (compact != "_blank") return false;
    value = compact;
    return true;
  }
  std::string plain = blanked(value);
  for (char c : plain)
    if (!is_plain_value_char(c)) return false;
  value = plain;
  return true;
}

// One pass over the text; see the header.
class posted_html_filter {
 public:
  // The text ends at its first zero byte; if there is none, substr takes it whole.
  posted_html_filter(str_desc text, uint8_t* link_template, uint32_t handler)
      : in_(text.substr(0, text.find('\0'))), link_template_(link_template), handler_(handler) {
    out_.reserve(in_.size() + 16);
  }

  std::string run() {
    while (at_ < in_.size()) {
      char c = in_[at_];
      // A run of blanks becomes one space. A tag does not reset blank_, so "a <b> c" gives one
      // space before the tag and none after it.
      if (is_control(c) && c != 0x7F) {
        if (!blank_) out_ += ' ';
        blank_ = true;
        ++at_;
      } else if (c != '<') {
        // "&" is copied unchanged, so character references in the text remain as posted.
        if (c == '>')
          out_ += "&gt;";
        else
          out_ += c;
        blank_ = false;
        ++at_;
      } else {
        markup();
      }
    }
    while (!open_.empty()) close_top();
    // Empties out_, so one filter object serves one run.
    return std::move(out_);
  }

 private:
  // Zero means the end of the text. It cannot be confused with a character, because the
  // constructor cut the text at the first zero byte.
  char peek(size_t offset) const {
    return at_ + offset < in_.size() ? in_[at_ + offset] : '\0';
  }

  // A "<" that starts no tag or declaration, as in "a < b" or "<3", is written as text. Each
  // branch moves at_ forward, which run() relies on to finish.
  void markup() {
    if (is_letter(peek(1))) return opening_tag();
    if (peek(1) == '/' && is_letter(peek(2))) return closing_tag();
    if (peek(1) == '!') return declaration();
    out_ += "&lt;";
    blank_ = false;
    ++at_;
  }

  str_desc read_name() {
    size_t start = at_;
    while (at_ < in_.size() && is_name_char(in_[at_])) ++at_;
    return in_.substr(start, at_ - start);
  }

  void skip_blanks() {
    while (at_ < in_.size() && is_control(in_[at_])) ++at_;
  }

  // Up to and past the first ">" outside quotes; true when "/" stood just
  // before it.
  bool skip_to_tag_end() {
    // Quotes are followed so that a ">" inside a value does not end the tag. If a quote stays
    // open, the rest of the text is consumed and the result is false.
    char quote = 0;
    char previous = 0;
    for (; at_ < in_.size(); ++at_) {
      char c = in_[at_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++at_;
        return previous == '/';
      }
      previous = c;
    }
    return false;
  }

  // Quotes delimit parts of the value; outside them a blank or ">" ends it.
  // False when a quote is left open.
  // "/>" just after a closing quote ends the value and the tag.
  bool read_value(std::string& value) {
    // Quoted and bare parts are joined: a"b c"d gives "ab cd". after_quote lets src="x"/> end at
    // the slash, whereas in href=/a/ the slashes belong to the value.
    char quote = 0;
    bool after_quote = false;
    for (; at_ < in_.size(); ++at_) {
      char c = in_[at_];
      if (quote) {
        if (c == quote)
          quote = 0, after_quote = true;
        else
          value += c;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (is_control(c) || c == '>' || (after_quote && c == '/' && peek(1) == '>')) {
        break;
      } else {
        value += c;
      }
      after_quote = false;
    }
    return quote == 0;
  }

  void opening_tag() {
    ++at_;
    str_desc name = read_name();
    int tag = name.size() <= posted_name_limit ? find_tag(name) : no_tag;
    if (tag == no_tag) {
      // Drops the tag but not what follows it: "<em>x</em>" leaves "x", as its closing tag is
      // unknown too.
      skip_to_tag_end();
      return;
    }
    out_ += '<';
    out_.append(name);
    for (;;) {
      skip_blanks();
      // Anything but a letter ends the attribute list; what is left up to the ">" is discarded
      // below.
      if (!is_letter(peek(0))) break;
      str_desc attribute = read_name();
      skip_blanks();
      std::string raw;
      bool whole = true;
      if (peek(0) == '=') {
        ++at_;
        skip_blanks();
        whole = read_value(raw);
      }
      // A refused attribute is left out while its tag stays. After an open quote the text is used
      // up, so the next turn ends the loop.
      if (!whole || attribute.size() > posted_name_limit) continue;
      // The limit holds for the decoded value, so a stored text read again
      // keeps every value it had.
      std::string value = decode_character_references(raw);
      if (value.size() > posted_value_limit) continue;
      if (!check_posted_attribute(name, attribute, value, link_template_, handler_)) continue;
      out_ += ' ';
      out_.append(attribute);
      out_ += "='";
      append_escaped_value(out_, value);
      out_ += '\'';
      // Keeps the opened page from reaching this one through window.opener. "rel" is not a listed
      // attribute, so a posted one is dropped and filtering again does not double it.
      if (attribute == "target") out_ += " rel='noopener noreferrer'";
    }
    bool self_closed = skip_to_tag_end();
    // Void tags do not go on the stack. A self-closed "<b/>" counts as opening, as it does in
    // HTML, and is closed later.
    if (allowed_tags[tag].is_void) {
      out_ += self_closed ? "/>" : ">";
    } else {
      out_ += '>';
      open_.push_back(tag);
    }
  }

  void closing_tag() {
    at_ += 2;
    str_desc name = read_name();
    skip_blanks();
    if (peek(0) == '>') ++at_;
    int tag = name.size() <= posted_name_limit ? find_tag(name) : no_tag;
    if (tag == no_tag || allowed_tags[tag].is_void) return;
    // Finds the innermost open tag of this name and closes everything opened inside it first.
    // "<b><i>x</b>" has b and i open, depth stops at 1, and "</i></b>" is written; an "</i>" that
    // follows is then dropped.
    size_t depth = open_.size();
    while (depth > 0 && open_[depth - 1] != tag) --depth;
    if (depth == 0) return;  // never opened: dropped
    while (open_.size() >= depth) close_top();
  }

  void close_top() {
    out_ += "</";
    out_ += allowed_tags[open_.back()].name;
    out_ += '>';
    open_.pop_back();
  }

  void skip_past(str_desc end) {
    size_t found = in_.find(end, at_);
    // When the end mark is missing, the rest of the text is dropped.
    at_ = found == str_desc::npos ? in_.size() : found + end.size();
  }

  void declaration() {
    // Comments, CDATA sections and other "<!" declarations vanish with their content.
    if (in_.substr(at_, 4) == "<!--") {
      at_ += 4;
      skip_past("-->");
    } else if (in_.substr(at_, 9) == "<![CDATA[") {
      at_ += 9;
      skip_past("]]>");
    } else {
      at_ += 2;
      skip_past(">");
    }
  }

  str_desc in_;
  // Index of the next unread character.
  size_t at_ = 0;
  std::string out_;
  bool blank_ = false;
  // Indexes into allowed_tags of the tags still to be closed, innermost last.
  std::vector<int> open_;
  uint8_t* link_template_;
  uint32_t handler_;
};

}  // namespace

// Decodes one level: "&amp;lt;" becomes "&lt;", not "<". Decoded characters go to the output and
// are not looked at again, which makes this the counterpart of append_escaped_value.
std::string decode_character_references(str_desc value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '&') {
      size_t next = value.substr(i + 1, 1) == "#" ? decode_numeric_reference(value, i, out)
                                                   : decode_named_reference(value, i, out);
      if (next != i) {
        i = next;
        continue;
      }
    }
    out += value[i++];
  }
  return out;
}

// Expects a decoded value, since the word tests would miss a word written with character
// references. The value changes only on success, when it becomes the form to store.
bool check_posted_attribute(str_desc tag, str_desc attribute, std::string& value,
                            uint8_t* link_template, uint32_t handler) {
  std::string test = lowered(compacted(value));
  if (contains(test, "javascript")) return false;
  int index = find_tag(tag);
  if (index == no_tag) return false;
  const allowed_attribute* listed = find_attribute(allowed_tags[index], attribute);
  if (!listed) return false;
  switch (listed->kind) {
    case kind_plain:
      // "http" anywhere rules out a plain value or a picture source; link targets are judged by
      // their scheme instead.
      if (contains(test, "http")) return false;
      return check_plain(attribute, value);
    case kind_picture_source:
      if (contains(test, "http")) return false;
      return check_picture_source(value, link_template, handler);
    case kind_link_target:
      return check_link_target(value);
  }
  return false;
}

std::string filter_posted_html(str_desc text, uint8_t* link_template, uint32_t handler) {
  return posted_html_filter(text, link_template, handler).run();
}

}  // namespace tavrin
