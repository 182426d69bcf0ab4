// tests/support/text_shape.h: finds text of a known shape (report headers,
// stamped trace lines, file names) without regular expressions. In a shape
// '#' stands for one decimal digit and '%' for a run of one or more; every
// other character stands for itself.
#pragma once
#include <string_view>

namespace tavrin::test {

// The length of the shape's match starting at `at`, or npos.
inline size_t shape_length_at(std::string_view text, size_t at, std::string_view shape) {
  size_t t = at;
  auto digit_at = [&] { return t < text.size() && text[t] >= '0' && text[t] <= '9'; };
  for (char s : shape) {
    if (s == '#' || s == '%') {
      if (!digit_at()) return std::string_view::npos;
      ++t;
      while (s == '%' && digit_at()) ++t;
    } else {
      if (t >= text.size() || text[t] != s) return std::string_view::npos;
      ++t;
    }
  }
  return t - at;
}

// The whole text has the shape.
inline bool matches_shape(std::string_view text, std::string_view shape) {
  return shape_length_at(text, 0, shape) == text.size();
}

// The text begins with the shape.
inline bool starts_with_shape(std::string_view text, std::string_view shape) {
  return shape_length_at(text, 0, shape) != std::string_view::npos;
}

// The shape occurs somewhere in the text.
inline bool contains_shape(std::string_view text, std::string_view shape) {
  for (size_t at = 0; at <= text.size(); ++at)
    if (shape_length_at(text, at, shape) != std::string_view::npos) return true;
  return false;
}

}  // namespace tavrin::test
