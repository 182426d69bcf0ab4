// meshio/json_reader.cpp: the recursive JSON parser and the tree accessors.
//
// Values, item lists and texts come from the tree's arena. A container's
// items are gathered on one stack shared by the whole parse and copied into
// the arena once the container closes, so no list is copied as it grows.
#include "meshio/json_reader.h"

#include <cstring>
#include <new>
#include <vector>

#include "meshio/json_arena.h"
#include "meshio/json_numbers.h"

namespace tavrin {

namespace {

// The root of a tree with the arena that holds the rest of it; the root
// value comes first, so the tree's pointer is the block's.
struct json_root_block {
  json_value value;
  // Deleting the block destroys the arena too, so one delete releases the root and everything
  // under it.
  json_arena arena;
};

// Holds only for the root that json_parse returned, whose address is that of the block's first
// member. A value further down the tree has no block around it.
json_root_block* root_block_of(json_value* root) { return reinterpret_cast<json_root_block*>(root); }

// State of one parse. Each parse function starts at `position`, moves it past what it read, and
// returns nullptr or false once fail has been called; callers pass that up without trying anything
// else.
struct json_parser {
  std::string_view text;
  uint32_t& position;
  std::string& error;
  json_arena& arena;
  // Each open container remembers where its own items begin, so nested containers can share the
  // one stack.
  std::vector<json_value*> items;  // the open containers' items, innermost last
  // One buffer is enough because strings never nest: it is copied into the arena before the next
  // string is read.
  std::u16string scratch;          // a string with escapes or other than ASCII
  int depth = 0;

  // Writes only the first error; returns nullptr for the caller to pass up.
  json_value* fail(const char* message) {
    // An empty error text means no failure yet, so a later fail leaves the first message alone.
    // assign runs before the argument of resize is evaluated, so error.size() is the new message's
    // length, cut to 99 bytes at most.
    if (error.empty()) error.assign(message).resize(std::min(error.size(), json_error_limit - 1));
    return nullptr;
  }
  bool at_end() const { return position >= text.size(); }
  char next() const { return text[position]; }
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // whitespace.
  void skip_whitespace() {
    while (position < text.size() && static_cast<uint8_t>(text[position]) <= 32) ++position;
  }

  // The defaults of json_value stand until the caller fills them: size 0 and null pointers, which
  // is already a complete empty array or string.
  json_value* make(json_kind kind) {
    auto* v = new (arena.take(sizeof(json_value))) json_value;
    v->kind = kind;
    return v;
  }

  // Skipping whitespace behind the value lets parse_items look for ',' at once, and lets
  // json_parse compare the position with the end of the text.
  json_value* parse_element() {
    skip_whitespace();
    json_value* v = parse_value();
    if (v) skip_whitespace();
    return v;
  }

  // Chooses by the first byte alone and expects whitespace to be skipped already.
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

  // For "[1,[2,3]]" the outer list starts at 0 and pushes 1; the inner one starts at 1, pushes 2
  // and 3, takes both and cuts the stack back to 1. Only then does the outer loop push the inner
  // array as its second item.
  json_value* parse_container(json_kind kind, char close, const char* close_error) {
    // Bounds the recursion: 256 open containers are accepted and the next one fails. Numbers,
    // strings and keywords do not count.
    if (depth >= json_depth_limit) return fail("json: nesting too deep");
    ++depth;
    ++position;
    json_value* v = make(kind);
    const size_t first = items.size();
    skip_whitespace();
    // A text that ends right after the opening bracket also goes to parse_items, which reports the
    // missing value or name.
    if (at_end() || next() != close) {
      if (!parse_items(kind)) {
        --depth;
        return nullptr;
      }
    }
    --depth;
    // parse_items stops at the first byte that is not a comma; here that byte must be the matching
    // bracket, so "[1}" fails.
    if (at_end() || next() != close) return fail(close_error);
    ++position;
    take_items(*v, first);
    return v;
  }

  // A comma must be followed by another item: in "[1,]" the next parse_element meets ']' and
  // fails.
  bool parse_items(json_kind kind) {
    while (true) {
      json_value* item = kind == json_kind::array ? parse_element() : parse_member();
      if (!item) return false;
      items.push_back(item);
      if (at_end() || next() != ',') return true;
      ++position;
    }
  }

  // The items gathered since `first` become the container's.
  void take_items(json_value& container, size_t first) {
    const size_t count = items.size() - first;
    container.size = uint32_t(count);
    if (count) {
      // The arena's list has exactly `count` places. An empty container keeps its null items
      // pointer.
      container.items = arena.take_array<json_value*>(count);
      std::memcpy(container.items, items.data() + first, count * sizeof(json_value*));
    }
    // These two fields share room with member_value and number, so they are set for objects only.
    // With capacity equal to the size, the first added member makes the list grow.
    if (container.kind == json_kind::object) {
      container.arena = &arena;
      container.capacity = uint32_t(count);
    }
    items.resize(first);
  }

  // The name goes into the member record's own text and size, and the value hangs from
  // member_value, which lies in another union. Repeated names are not checked: each stays in the
  // list.
  json_value* parse_member() {
    skip_whitespace();
    json_value* m = make(json_kind::member);
    if (!parse_string(*m)) return nullptr;
    skip_whitespace();
    if (at_end() || next() != ':') return fail("json ':' expected");
    ++position;
    m->member_value = parse_element();
    if (!m->member_value) return nullptr;
    return m;
  }

  json_value* parse_string_value() {
    json_value* v = make(json_kind::string);
    if (!parse_string(*v)) return nullptr;
    return v;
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
      // The range is tested before the cast to char; otherwise U+0130 would be cut to 0x30 and
      // pass as the digit '0'.
      const int h = c >= 0 && c < 128 ? hex_value(char(c)) : -1;
      if (h < 0) {
        fail("json: string illegal hex");
        return false;
      }
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14 and then 14 * 16
      // + 9 = 233.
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

  // The string's characters after its opening quote, one at a time.
  bool decode_string(std::u16string& out) {
    while (true) {
      if (at_end()) {
        fail("json: string not closed");
        return false;
      }
      int32_t c = json_read_utf8_char(text, position);
      // Has to come before the control character test, which -1 would fail.
      if (c < 0) c = '?';
      if (c < 0x20) {
        fail("json: string not closed");
        return false;
      }
      // The closing quote is tested before the length, so a string of exactly 4096 units still
      // passes.
      if (c == '"') return true;
      if (out.size() >= json_string_limit) {
        fail("json: string too long");
        return false;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else {
        // The unit holds the whole character, since those beyond 16 bits take four bytes in UTF-8
        // and have become '?' above.
        out.push_back(char16_t(c));
      }
    }
  }

  // Copies because the units belong to the scratch buffer. An empty string keeps a null text
  // pointer, which readers must allow for.
  void set_text(json_value& v, const char16_t* units, size_t count) {
    v.size = uint32_t(count);
    if (count == 0) return;
    char16_t* copy = arena.take_array<char16_t>(count);
    std::memcpy(copy, units, count * sizeof(char16_t));
    v.text = copy;
  }

  // A string into v's text. The common string, printable ASCII up to its
  // closing quote within the length limit, is widened as it stands;
  // anything else is decoded character by character.
  bool parse_string(json_value& v) {
    if (at_end() || next() != '"') {
      fail("json: string expected");
      return false;
    }
    ++position;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t start = position;
    // A quote right at start + 4096 is still accepted below, so both paths have the same length
    // limit.
    const size_t limit = std::min(text.size(), start + json_string_limit);
    size_t end = start;
    while (end < limit && bytes[end] >= 0x20 && bytes[end] < 0x80 && bytes[end] != '"' && bytes[end] != '\\') ++end;
    if (end < text.size() && bytes[end] == '"') {
      const size_t count = end - start;
      v.size = uint32_t(count);
      if (count) {
        char16_t* units = arena.take_array<char16_t>(count);
        for (size_t k = 0; k < count; ++k) units[k] = char16_t(bytes[start + k]);
        v.text = units;
      }
      // The position moves only here. If the scan stops early, as at the backslash of "ab\n",
      // decode_string starts over from the first character.
      position = uint32_t(end + 1);
      return true;
    }
    scratch.clear();
    if (!decode_string(scratch)) return false;
    set_text(v, scratch.data(), scratch.size());
    return true;
  }

  // The number and its integer lie in different unions, so the record keeps both.
  json_value* parse_number() {
    const json_number_result n = json_scan_number(text, position);
    if (n.error) return fail(n.error);
    json_value* v = make(json_kind::number);
    v->number = n.value;
    v->integer = n.integer;
    return v;
  }

  // substr shortens the piece at the end of the text, so a cut-off word such as "tru" simply
  // compares unequal. What follows the word is not looked at: in "truex" the caller meets the x.
  bool keyword_at(std::string_view word) const { return text.substr(position, word.size()) == word; }

  json_value* parse_keyword() {
    if (keyword_at("false")) {
      position += 5;
      return make(json_kind::boolean);
    }
    if (keyword_at("true")) {
      position += 4;
      json_value* v = make(json_kind::boolean);
      v->boolean = 1;
      return v;
    }
    if (keyword_at("null")) {
      position += 4;
      return make(json_kind::null);
    }
    return fail("json: illegal keyword");
  }
};

// The empty name is settled by the sizes alone, as its text pointer may be null. The comparison is
// exact, in bytes, two per unit.
bool same_text(const json_value& v, std::u16string_view name) {
  return v.size == name.size() && (name.empty() || std::memcmp(v.text, name.data(), name.size() * 2) == 0);
}

}  // namespace

json_value* json_parse(std::string_view text, uint32_t& position, std::string& error) {
  error.clear();
  auto* block = new json_root_block;
  // Owns the block from here on, so every early return releases whatever was built.
  json_tree tree(&block->value);
  json_parser parser{text, position, error, block->arena, {}, {}, 0};
  const json_value* root = parser.parse_element();
  if (!root) return nullptr;
  if (position != text.size()) return parser.fail("json has extra characters");
  // The root was made in the arena like any other value; copying it to the front of the block
  // gives the address json_release_value needs. A root object's arena pointer stays right, because
  // the block does not move.
  block->value = *root;  // its items and texts stay where they are
  return tree.release();
}

void json_release_value(json_value* value) {
  if (value) delete root_block_of(value);
}

// Searches in list order, so the first of several equal names wins.
json_value* json_get_member(json_value* object, std::u16string_view name) {
  if (!object || object->kind != json_kind::object) return nullptr;
  for (uint32_t k = 0; k < object->size; ++k) {
    json_value* m = object->items[k];
    if (same_text(*m, name)) return m->member_value;
  }
  return nullptr;
}

const json_value* json_get_member(const json_value* object, std::u16string_view name) {
  return json_get_member(const_cast<json_value*>(object), name);
}

json_value* json_get_element(json_value* array, int64_t index) {
  if (!array || array->kind != json_kind::array) return nullptr;
  // An index that json_get_integer answered with -1, for a missing value, ends here as nullptr.
  if (index < 0 || uint64_t(index) >= array->size) return nullptr;
  return array->items[size_t(index)];
}

const json_value* json_get_element(const json_value* array, int64_t index) {
  return json_get_element(const_cast<json_value*>(array), index);
}

uint32_t json_get_count(const json_value* array) {
  if (!array || array->kind != json_kind::array) return 0;
  return array->size;
}

int64_t json_get_integer(const json_value* value) {
  if (!value || value->kind != json_kind::number) return -1;
  return value->integer;
}

// An empty string gives an empty view with a non-null pointer, distinct from nothing. The view
// points into the tree and lasts no longer than it.
std::optional<std::u16string_view> json_get_string(const json_value* value) {
  if (!value || value->kind != json_kind::string) return std::nullopt;
  return std::u16string_view(value->size ? value->text : u"", value->size);
}

float json_get_float(const json_value* value) {
  if (!value || value->kind != json_kind::number) return -1.0f;
  return float(value->number);
}

// Does not look for an existing member of that name; json_get_member would go on finding the
// earlier one.
void json_add_integer_member(json_value* object, std::u16string_view name, int64_t number) {
  if (!object || object->kind != json_kind::object) return;
  json_arena& arena = *object->arena;
  auto* v = new (arena.take(sizeof(json_value))) json_value;
  v->kind = json_kind::number;
  // Follows the rule for parsed numbers: 3000000000 gets the integer -2147483648, while the double
  // keeps 3000000000.
  v->integer = json_integer_of(double(number));
  v->number = double(number);
  auto* m = new (arena.take(sizeof(json_value))) json_value;
  m->kind = json_kind::member;
  m->size = uint32_t(name.size());
  if (!name.empty()) {
    char16_t* units = arena.take_array<char16_t>(name.size());
    std::memcpy(units, name.data(), name.size() * sizeof(char16_t));
    m->text = units;
  }
  m->member_value = v;
  if (object->size == object->capacity) {
    // Room goes from 0 or 1 to 4, and from 3 to 6. Only the list of pointers moves, so pointers to
    // existing members and values stay valid; the old list remains in the arena until the tree is
    // released.
    const uint32_t room = object->capacity < 2 ? 4 : 2 * object->capacity;
    json_value** grown = arena.take_array<json_value*>(room);
    if (object->size) std::memcpy(grown, object->items, object->size * sizeof(json_value*));
    object->items = grown;
    object->capacity = room;
  }
  object->items[object->size++] = m;
}

}  // namespace tavrin
