/*
 * Expands a printf-style format by walking it once: literal runs go straight to the sink, and each
 * conversion is parsed into a small record of flags, width and precision, then handed to a
 * formatter for its letter. The formatters check the argument's kind, build the body text, and
 * leave padding and sign placement to the writer, which also counts the bytes. Arguments are
 * consumed strictly in order through one shared index, including those taken by '*'.
 */
#include "foundation/format.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace tavrin {
namespace {

struct conversion {
  bool left = false, plus = false, zero = false;
  int width = 0;
  // Any negative value means no precision was given, which differs from an explicit 0.
  int precision = -1;
  char conversion = 0;
};

struct writer {
  fmt_sink sink;
  void* context;
  int produced = 0;
  void put(const char* data, size_t size) {
    // The sink is never called with an empty piece.
    if (size == 0) return;
    sink(context, data, size);
    produced += int(size);
  }
  void pad(char c, int count) {
    char buffer[64];
    std::memset(buffer, c, sizeof buffer);
    while (count > 0) {
      // Long fills go out in pieces: a count of 150 is written as 64, 64 and 22. A count of zero
      // or less writes nothing.
      int n = count < 64 ? count : 64;
      put(buffer, size_t(n));
      count -= n;
    }
  }
  // Writes a field: optional sign/prefix, then body, padded to the width.
  void field(const conversion& s, std::string_view sign, std::string_view body, bool numeric) {
    // Width is measured in bytes of the finished output, not in characters.
    int length = int(sign.size() + body.size());
    int fill = s.width > length ? s.width - length : 0;
    // '-' wins over '0', as zeros on the right would change the number.
    if (s.left) {
      put(sign.data(), sign.size());
      put(body.data(), body.size());
      pad(' ', fill);
    } else if (s.zero && numeric) {
      // The sign goes before the zeros: 42 under "%+05d" has two places to fill and becomes
      // "+0042".
      put(sign.data(), sign.size());
      pad('0', fill);
      put(body.data(), body.size());
    } else {
      pad(' ', fill);
      put(sign.data(), sign.size());
      put(body.data(), body.size());
    }
  }
};

bool integer_value(const fmt_arg& a, bool& is_signed, uint64_t& magnitude, bool& negative,
                   int& bits) {
  negative = false;
  switch (a.kind) {
    case fmt_kind::i32: {
      int32_t v = *static_cast<const int32_t*>(a.value);
      is_signed = true; bits = 32; negative = v < 0;
      // Widened before negation, so the smallest int32_t gives 2147483648 instead of overflowing.
      magnitude = negative ? uint64_t(-(int64_t)v) : uint64_t(v);
      return true;
    }
    case fmt_kind::i64: {
      int64_t v = *static_cast<const int64_t*>(a.value);
      is_signed = true; bits = 64; negative = v < 0;
      // Negated as unsigned, because the smallest int64_t has no positive counterpart in its own
      // type.
      magnitude = negative ? ~uint64_t(v) + 1 : uint64_t(v);
      return true;
    }
    case fmt_kind::u32:
      // An unsigned argument is never negative, even under %d: 4000000000 prints as 4000000000.
      is_signed = false; bits = 32; magnitude = *static_cast<const uint32_t*>(a.value);
      return true;
    case fmt_kind::u64:
      is_signed = false; bits = 64; magnitude = *static_cast<const uint64_t*>(a.value);
      return true;
    case fmt_kind::char16:
      is_signed = false; bits = 32; magnitude = *static_cast<const char16_t*>(a.value);
      return true;
    default:
      return false;
  }
}

bool text_value(const fmt_arg& a, std::string_view& out) {
  switch (a.kind) {
    case fmt_kind::text8: out = *static_cast<const std::string_view*>(a.value); return true;
    case fmt_kind::string: out = *static_cast<const std::string*>(a.value); return true;
    case fmt_kind::cstring: {
      // Here the value is the text pointer itself, so null can be caught. The text must be
      // zero-terminated even when a precision will shorten it, since its full length is measured
      // first.
      auto p = static_cast<const char*>(a.value);
      out = p ? std::string_view(p) : std::string_view("(null)");
      return true;
    }
    default: return false;
  }
}

// Writes backwards from the end of the caller's buffer, as the lowest digit comes out first. The
// returned view points into that buffer and lives no longer than it. The loop runs at least once,
// so 0 gives "0".
std::string_view digits(uint64_t v, int base, char* end_of_buffer) {
  char* p = end_of_buffer;
  do {
    int d = int(v % unsigned(base));
    *--p = char(d < 10 ? '0' + d : 'a' + d - 10);
    v /= unsigned(base);
  } while (v);
  return std::string_view(p, size_t(end_of_buffer - p));
}

bool format_integer(writer& w, conversion s, const fmt_arg& a) {
  bool is_signed, negative;
  uint64_t magnitude;
  int bits;
  if (!integer_value(a, is_signed, magnitude, negative, bits)) return false;
  // For -1 passed as an i32, magnitude 1 turns into 0xffffffff, so %x prints eight f's; the same
  // value as an i64 prints sixteen.
  if (s.conversion != 'd') {
    // %u and %x show the two's-complement bits of a signed value.
    if (negative) magnitude = bits == 32 ? uint64_t(uint32_t(-int64_t(magnitude))) : ~magnitude + 1;
    negative = false;
  }
  char buffer[32];
  std::string_view body = digits(magnitude, s.conversion == 'x' ? 16 : 10, buffer + sizeof buffer);
  std::string zeros;
  if (s.precision >= 0) {
    // An explicit precision of 0 prints the value 0 as no digits at all.
    if (s.precision == 0 && magnitude == 0) body = {};
    if (int(body.size()) < s.precision) zeros.assign(size_t(s.precision) - body.size(), '0');
    // A precision turns off zero fill: 7 under "%05.3d" becomes "007" padded with two blanks. The
    // conversion is taken by value so that this change stays local.
    s.zero = false;
  }
  std::string full = zeros + std::string(body);
  std::string_view sign = negative ? "-" : (s.plus && s.conversion == 'd') ? "+" : "";
  w.field(s, sign, full, true);
  return true;
}

bool format_float(writer& w, conversion s, const fmt_arg& a) {
  if (a.kind != fmt_kind::f64) return false;
  double v = *static_cast<const double*>(a.value);
  char pattern[16];
  // Builds a pattern such as "%.3f" holding the precision only; width and flags are applied later
  // by the writer.
  std::snprintf(pattern, sizeof pattern, "%%.%d%c", s.precision < 0 ? 6 : s.precision, s.conversion);
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, pattern, v);
  if (n < 0) return false;
  // snprintf returns the length it wanted, so the view is limited to the characters the buffer can
  // hold.
  std::string_view body(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
  std::string_view sign;
  if (!body.empty() && body[0] == '-') {
    sign = "-";
    // The minus sign is split off so that zero fill lands between it and the digits: -2.5 under
    // "%08.2f" gives "-0002.50".
    body.remove_prefix(1);
  } else if (s.plus) {
    sign = "+";
  }
  w.field(s, sign, body, true);
  return true;
}

bool format_text_arg(writer& w, const conversion& s, const fmt_arg& a) {
  std::string converted;
  std::string_view text;
  if (s.conversion == 'S') {
    if (a.kind != fmt_kind::text16) return false;
    auto t16 = *static_cast<const std::u16string_view*>(a.value);
    // Precision counts UTF-16 units here, before conversion, while the width applies to the UTF-8
    // bytes after it.
    if (s.precision >= 0 && size_t(s.precision) < t16.size()) t16 = t16.substr(0, size_t(s.precision));
    converted = utf16_to_utf8(t16);
    text = converted;
  } else {
    if (!text_value(a, text)) return false;
    if (s.precision >= 0 && size_t(s.precision) < text.size()) text = text.substr(0, size_t(s.precision));
  }
  w.field(s, {}, text, false);
  return true;
}

bool format_char(writer& w, const conversion& s, const fmt_arg& a) {
  bool is_signed, negative;
  uint64_t value;
  int bits;
  if (!integer_value(a, is_signed, value, negative, bits)) return false;
  std::string text;
  if (s.conversion == 'C') text = utf16_to_utf8(std::u16string(1, char16_t(value)));
  else text.assign(1, char(value));
  w.field(s, {}, text, false);
  return true;
}

bool star_value(const fmt_arg* args, size_t count, size_t& next, int& out) {
  // Each '*' uses up one argument ahead of the value, so "%*.*f" takes three: width, precision,
  // number.
  if (next >= count) return false;
  bool is_signed, negative;
  uint64_t magnitude;
  int bits;
  if (!integer_value(args[next++], is_signed, magnitude, negative, bits)) return false;
  out = negative ? -int(magnitude) : int(magnitude);
  return true;
}

}  // namespace

int format_text(std::string_view format, const fmt_arg* args, size_t count, fmt_sink sink,
                void* context) {
  writer w{sink, context};
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    // Treating the end as a percent position lets the last literal run go out through the same
    // call.
    if (percent == std::string_view::npos) percent = format.size();
    w.put(format.data() + i, percent - i);
    if (percent == format.size()) break;
    i = percent + 1;
    if (i < format.size() && format[i] == '%') {
      w.put("%", 1);
      ++i;
      continue;
    }
    conversion s;
    // Flags may come in any order and may repeat.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-') s.left = true;
      else if (c == '+') s.plus = true;
      else if (c == '0') s.zero = true;
      else break;
    }
    if (i < format.size() && format[i] == '*') {
      if (!star_value(args, count, next, s.width)) return format_error;
      // A negative width from '*' means left alignment: -8 acts like "%-8".
      if (s.width < 0) { s.left = true; s.width = -s.width; }
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        s.width = s.width * 10 + (format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A '.' with no digits after it means precision 0.
      s.precision = 0;
      if (i < format.size() && format[i] == '*') {
        // A negative result is kept and counts as no precision, so "%.*s" with -1 prints the whole
        // text.
        if (!star_value(args, count, next, s.precision)) return format_error;
        ++i;
      } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
          s.precision = s.precision * 10 + (format[i++] - '0');
      }
    }
    // Fails both when the format ends inside a conversion and when the arguments have run out.
    // Arguments left over at the end are not an error.
    if (i >= format.size() || next >= count) return format_error;
    s.conversion = format[i++];
    const fmt_arg& a = args[next++];
    bool ok;
    switch (s.conversion) {
      case 'd': case 'u': case 'x': ok = format_integer(w, s, a); break;
      case 'e': case 'f': ok = format_float(w, s, a); break;
      case 's': case 'S': ok = format_text_arg(w, s, a); break;
      case 'c': case 'C': ok = format_char(w, s, a); break;
      default: ok = false;
    }
    // Whatever came before the failing conversion has already reached the sink and is not taken
    // back.
    if (!ok) return format_error;
  }
  return w.produced;
}

// Appends to out without clearing it, so a failed call can leave partial text there.
int format_to(std::string& out, std::string_view format, const fmt_arg* args, size_t count) {
  auto append = [](void* context, const char* data, size_t size) {
    static_cast<std::string*>(context)->append(data, size);
  };
  return format_text(format, args, count, append, &out);
}

}  // namespace tavrin
