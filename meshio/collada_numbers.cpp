// meshio/collada_numbers.cpp: number and name lists of COLLADA element
// texts, read without regard to the locale.
#include <charconv>
#include <cmath>

#include "meshio/collada_document.h"

namespace tavrin {

namespace {

constexpr size_t comma_token_limit = 1024;
constexpr size_t name_token_limit = 256;

// Calls `take` for each token between bytes 0..32; stops at its first false.
template <typename Take>
bool for_each_token(std::string_view text, Take take) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && uint8_t(text[at]) <= 32) ++at;
    if (at == text.size()) return true;
    size_t end = at;
    while (end < text.size() && uint8_t(text[end]) > 32) ++end;
    if (!take(text.substr(at, end - at))) return false;
    at = end;
  }
}

std::string_view without_plus(std::string_view t) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '+' && t[1] != '-') t.remove_prefix(1);
  return t;
}

template <typename T>
bool read_whole(std::string_view t, T& out) {
  t = without_plus(t);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// A decimal number, with a decimal comma accepted; "#IN" (the printed
// forms of infinities and undefined values) and "NaN" read as 0. An
// infinite value is refused, so every coordinate read is finite.
bool read_float_token(std::string_view t, float& out) {
  bool read = read_whole(t, out);
  if (!read) {
    std::string dotted(t.substr(0, comma_token_limit));
    for (char& c : dotted)
      if (c == ',') c = '.';
    read = read_whole(std::string_view(dotted), out);
  }
  if (!read || std::isnan(out)) {
    if (t.find("#IN") == std::string_view::npos && t.find("NaN") == std::string_view::npos &&
        !(read && std::isnan(out)))
      return false;
    out = 0.0f;
    return true;
  }
  return std::isfinite(out);
}

template <typename T>
void start_list(std::vector<T>& list) {
  list.reserve(8);
}

}  // namespace

std::optional<std::vector<float>> parse_float_list(std::string_view text) {
  std::vector<float> list;
  start_list(list);
  const bool ok = for_each_token(text, [&](std::string_view t) {
    float f = 0;
    if (!read_float_token(t, f)) return false;
    list.push_back(f);
    return true;
  });
  if (!ok) return std::nullopt;
  list.shrink_to_fit();
  return list;
}

std::optional<std::vector<int32_t>> parse_int_list(std::string_view text) {
  std::vector<int32_t> list;
  start_list(list);
  const bool ok = for_each_token(text, [&](std::string_view t) {
    int32_t i = 0;
    if (!read_whole(t, i)) return false;
    list.push_back(i);
    return true;
  });
  if (!ok) return std::nullopt;
  list.shrink_to_fit();
  return list;
}

std::optional<std::vector<std::string>> parse_name_list(std::string_view text) {
  std::vector<std::string> list;
  start_list(list);
  const bool ok = for_each_token(text, [&](std::string_view t) {
    if (t.size() > name_token_limit) return false;
    list.emplace_back(t);
    return true;
  });
  if (!ok) return std::nullopt;
  list.shrink_to_fit();
  return list;
}

}  // namespace tavrin
