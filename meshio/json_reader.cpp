// meshio/json_reader.cpp: the recursive JSON parser and the tree accessors.
#include "meshio/json_reader.h"

#include "meshio/json_numbers.h"

namespace tavrin {

json_value::~json_value() {
  for (json_value* item : items) delete item;
  delete member_value;
}

void json_release_value(json_value* value) { delete value; }

namespace {

struct json_parser {
  std::string_view text;
  uint32_t& position;
  std::string& error;
  int depth = 0;

  // Writes only the first error; returns nullptr for the caller to pass up.
  json_value* fail(const char* message) {
    if (error.empty()) error.assign(message).resize(std::min(error.size(), json_error_limit - 1));
    return nullptr;
  }
  bool at_end() const { return position >= text.size(); }
  char next() const { return text[position]; }
  void skip_whitespace() {
    while (position < text.size() && static_cast<uint8_t>(text[position]) <= 32) ++position;
  }

  json_value* parse_element() {
    skip_whitespace();
    json_value* v = parse_value();
    if (v) skip_whitespace();
    return v;
  }

  json_value* parse_value() {
    if (at_end()) return fail("json value expected");
    const char c = next();
    if (c == '"') return parse_string_value();
    if (c == '[') return parse_container(json_kind::array, ']', "json: , or ] expected");
    if (c == '{') return parse_container(json_kind::object, '}', "json: , or } expected");
    if ((c >= '0' && c <= '9') || c == '-') return parse_number();
    if (c >= 'a' && c <= 'z') return parse_keyword();
    return fail("bad json element");
  }

  json_value* parse_container(json_kind kind, char close, const char* close_error) {
    if (depth >= json_depth_limit) return fail("json: nesting too deep");
    ++depth;
    ++position;
    json_tree v(new json_value);
    v->kind = kind;
    skip_whitespace();
    if (at_end() || next() != close) {
      if (!parse_items(*v)) {
        --depth;
        return nullptr;
      }
    }
    --depth;
    if (at_end() || next() != close) return fail(close_error);
    ++position;
    return v.release();
  }

  bool parse_items(json_value& container) {
    while (true) {
      json_value* item = container.kind == json_kind::array ? parse_element() : parse_member();
      if (!item) return false;
      container.items.push_back(item);
      if (at_end() || next() != ',') return true;
      ++position;
    }
  }

  json_value* parse_member() {
    skip_whitespace();
    json_tree m(new json_value);
    m->kind = json_kind::member;
    if (!parse_string(m->text)) return nullptr;
    skip_whitespace();
    if (at_end() || next() != ':') return fail("json ':' expected");
    ++position;
    m->member_value = parse_element();
    if (!m->member_value) return nullptr;
    return m.release();
  }

  json_value* parse_string_value() {
    json_tree v(new json_value);
    v->kind = json_kind::string;
    if (!parse_string(v->text)) return nullptr;
    return v.release();
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The unit after "\u": four hex digits.
  bool parse_hex_unit(char16_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) {
        fail("json: string illegal hex");
        return false;
      }
      const int32_t c = json_read_utf8_char(text, position);
      const int h = c >= 0 && c < 128 ? hex_value(char(c)) : -1;
      if (h < 0) {
        fail("json: string illegal hex");
        return false;
      }
      unit = char16_t((unit << 4) | h);
    }
    return true;
  }

  bool parse_escape(std::u16string& out) {
    if (at_end()) {
      fail("json: string not closed");
      return false;
    }
    const int32_t c = json_read_utf8_char(text, position);
    switch (c) {
      case '"': case '\\': case '/': out.push_back(char16_t(c)); return true;
      case 'b': out.push_back(u'\b'); return true;
      case 'f': out.push_back(u'\f'); return true;
      case 'n': out.push_back(u'\n'); return true;
      case 'r': out.push_back(u'\r'); return true;
      case 't': out.push_back(u'\t'); return true;
      case 'u': {
        char16_t unit;
        if (!parse_hex_unit(unit)) return false;
        out.push_back(unit);
        return true;
      }
      default:
        fail("json: string illegal escape sequence");
        return false;
    }
  }

  bool parse_string(std::u16string& out) {
    if (at_end() || next() != '"') {
      fail("json: string expected");
      return false;
    }
    ++position;
    while (true) {
      if (at_end()) {
        fail("json: string not closed");
        return false;
      }
      int32_t c = json_read_utf8_char(text, position);
      if (c < 0) c = '?';
      if (c < 0x20) {
        fail("json: string not closed");
        return false;
      }
      if (c == '"') return true;
      if (out.size() >= json_string_limit) {
        fail("json: string too long");
        return false;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else {
        out.push_back(char16_t(c));
      }
    }
  }

  json_value* parse_number() {
    const json_number_result n = json_scan_number(text, position);
    if (n.error) return fail(n.error);
    auto* v = new json_value;
    v->kind = json_kind::number;
    v->number = n.value;
    v->integer = n.integer;
    return v;
  }

  bool keyword_at(std::string_view word) const { return text.substr(position, word.size()) == word; }

  json_value* parse_keyword() {
    auto* v = new json_value;
    if (keyword_at("false")) {
      v->kind = json_kind::boolean;
      position += 5;
    } else if (keyword_at("true")) {
      v->kind = json_kind::boolean;
      v->boolean = 1;
      position += 4;
    } else if (keyword_at("null")) {
      v->kind = json_kind::null;
      position += 4;
    } else {
      delete v;
      return fail("json: illegal keyword");
    }
    return v;
  }
};

}  // namespace

json_value* json_parse(std::string_view text, uint32_t& position, std::string& error) {
  error.clear();
  json_parser parser{text, position, error};
  json_tree root(parser.parse_element());
  if (!root) return nullptr;
  if (position != text.size()) return parser.fail("json has extra characters");
  return root.release();
}

json_value* json_get_member(json_value* object, std::u16string_view name) {
  if (!object || object->kind != json_kind::object) return nullptr;
  for (json_value* m : object->items) {
    if (m->text == name) return m->member_value;
  }
  return nullptr;
}

const json_value* json_get_member(const json_value* object, std::u16string_view name) {
  return json_get_member(const_cast<json_value*>(object), name);
}

const json_value* json_get_element(const json_value* array, int64_t index) {
  if (!array || array->kind != json_kind::array) return nullptr;
  if (index < 0 || uint64_t(index) >= array->items.size()) return nullptr;
  return array->items[size_t(index)];
}

uint32_t json_get_count(const json_value* array) {
  if (!array || array->kind != json_kind::array) return 0;
  return uint32_t(array->items.size());
}

int64_t json_get_integer(const json_value* value) {
  if (!value || value->kind != json_kind::number) return -1;
  return value->integer;
}

const std::u16string* json_get_string(const json_value* value) {
  if (!value || value->kind != json_kind::string) return nullptr;
  return &value->text;
}

float json_get_float(const json_value* value) {
  if (!value || value->kind != json_kind::number) return -1.0f;
  return float(value->number);
}

void json_add_integer_member(json_value* object, std::u16string_view name, int64_t number) {
  if (!object || object->kind != json_kind::object) return;
  json_tree m(new json_value);
  m->kind = json_kind::member;
  m->text = name;
  auto* v = new json_value;
  v->kind = json_kind::number;
  v->integer = json_integer_of(double(number));
  v->number = double(number);
  m->member_value = v;
  object->items.push_back(m.release());
}

}  // namespace tavrin
