// meshio/json_reader.h: the JSON text of a glTF file as a tree of values.
//
// json_parse turns a UTF-8 text into a tree of json_value records and
// reports the first error as a short English text (at most 100 bytes; only
// the first failure is written). The tree is read through the accessors
// below, which answer "none" (nullptr, -1, -1.0, 0) for a missing value or a
// value of another kind, so a reader can chain them without testing each
// step.
//
// Beyond strict JSON the reader accepts leading zeros ("007"), a point
// without fraction digits ("1."), a point without integer digits ("-.5")
// and every byte up to 32 as whitespace. A number must be followed by at
// least one byte. Strings hold at most 4096 UTF-16 units; a character that
// does not decode (every 4-byte UTF-8 character among them) is stored as
// '?'. Arrays and objects nest at most 256 deep. Any thread may parse; a
// tree belongs to its caller.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

enum class json_kind : uint8_t { object = 0, array = 1, member = 2, string = 3, number = 4, boolean = 5, null = 6 };

inline constexpr size_t json_error_limit = 100;
inline constexpr size_t json_string_limit = 4096;
inline constexpr int json_depth_limit = 256;

class json_arena;

// A value of a parsed tree. Every value, item list and text of a tree lives
// in the tree's arena (meshio/json_arena.h) and goes with it; the fields a
// kind does not use share room with those it does.
struct json_value {
  json_kind kind = json_kind::null;
  uint8_t boolean = 0;
  uint32_t size = 0;  // object: members; array: elements; member, string: UTF-16 units of the text
  union {
    json_value** items = nullptr;  // object: members (kind member); array: elements
    const char16_t* text;          // member: its name; string: the string
  };
  union {
    json_value* member_value = nullptr;  // member
    int64_t integer;                     // number: truncated to 32 bits, or -2147483648
    json_arena* arena;                   // object: where an added member comes from
  };
  union {
    double number = 0;  // number
    uint32_t capacity;  // object: room for members
  };
};
static_assert(sizeof(json_value) == 32);

// Parses one value (with whitespace around it) from `position`, which must
// then reach the end of the text. nullptr on failure with the error text.
json_value* json_parse(std::string_view text, uint32_t& position, std::string& error);
// Releases a tree that json_parse gave, with everything under it; nullptr
// is ignored.
void json_release_value(json_value* value);

struct json_releaser {
  void operator()(json_value* value) const { json_release_value(value); }
};
using json_tree = std::unique_ptr<json_value, json_releaser>;

// The value of the first member with exactly this name.
const json_value* json_get_member(const json_value* object, std::u16string_view name);
json_value* json_get_member(json_value* object, std::u16string_view name);
const json_value* json_get_element(const json_value* array, int64_t index);
json_value* json_get_element(json_value* array, int64_t index);
// Elements of an array; 0 for anything else.
uint32_t json_get_count(const json_value* array);
// The 32-bit integer of a number; -1 for anything else.
int64_t json_get_integer(const json_value* value);
// The string of a string value; nothing for anything else.
std::optional<std::u16string_view> json_get_string(const json_value* value);
// The number as f32; -1.0 for anything else.
float json_get_float(const json_value* value);
// Appends a member holding the number at the end of an object's members.
void json_add_integer_member(json_value* object, std::u16string_view name, int64_t number);

}  // namespace tavrin
