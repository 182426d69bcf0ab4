// foundation/format.h: the program's printf-style formatter.
//
// Arguments travel as an array of fmt_arg {pointer to the value, kind}. The
// conversions are %s (8-bit text), %S (UTF-16 text, written as UTF-8), %c,
// %C (UTF-16 unit), %d, %u, %x, %e, %f and %%, with the flags '-', '+' and
// '0', a width (or '*'), and a precision ('.' digits or '.*'). An integer is
// printed at its own width (32 or 64 bits). An argument whose kind does not
// fit its conversion, or a missing argument, makes the formatter fail.
//
// The variadic helpers build the array from ordinary C++ values:
//   format_string("error: db_open_database(%s) returned %d\n", name, rc)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavrin {

enum class fmt_kind : uint8_t {
  i32, i64, u32, u64, f64,
  text8,    // value points at a std::string_view
  text16,   // value points at a std::u16string_view
  cstring,  // value is the const char* itself (zero-terminated)
  string,   // value points at a std::string
  char16,   // value points at a char16_t
};

struct fmt_arg {
  const void* value;
  fmt_kind kind;
};

constexpr int format_error = -1;

// Receives the output piece by piece.
using fmt_sink = void (*)(void* context, const char* data, size_t size);

// Returns the number of bytes produced, or format_error.
int format_text(std::string_view format, const fmt_arg* args, size_t count, fmt_sink sink,
                void* context);
int format_to(std::string& out, std::string_view format, const fmt_arg* args, size_t count);

// Building fmt_arg from values. References must outlive the call.
inline fmt_arg make_fmt_arg(const std::string_view& v) { return {&v, fmt_kind::text8}; }
inline fmt_arg make_fmt_arg(const std::u16string_view& v) { return {&v, fmt_kind::text16}; }
inline fmt_arg make_fmt_arg(const std::string& v) { return {&v, fmt_kind::string}; }
inline fmt_arg make_fmt_arg(const char* const& v) { return {v, fmt_kind::cstring}; }
inline fmt_arg make_fmt_arg(char* const& v) { return {v, fmt_kind::cstring}; }
template <size_t N>
fmt_arg make_fmt_arg(const char (&v)[N]) { return {v, fmt_kind::cstring}; }
inline fmt_arg make_fmt_arg(const char16_t& v) { return {&v, fmt_kind::char16}; }
inline fmt_arg make_fmt_arg(const double& v) { return {&v, fmt_kind::f64}; }
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, char16_t>) && (!std::is_same_v<T, bool>)
fmt_arg make_fmt_arg(const T& v) {
  if constexpr (sizeof(T) <= 4) {
    static_assert(sizeof(T) == 4, "widen small integers to 32 bits before formatting");
    return {&v, std::is_signed_v<T> ? fmt_kind::i32 : fmt_kind::u32};
  } else {
    return {&v, std::is_signed_v<T> ? fmt_kind::i64 : fmt_kind::u64};
  }
}

template <class... Args>
std::string format_string(std::string_view format, const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) == 0) {
    format_to(out, format, nullptr, 0);
  } else {
    const fmt_arg array[] = {make_fmt_arg(args)...};
    format_to(out, format, array, sizeof...(Args));
  }
  return out;
}

}  // namespace tavrin
