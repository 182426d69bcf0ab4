/*
 * Converts name records to and from their stored bytes and builds the text shown to people. Both
 * formatters clear the output first and then append through unit_writer, which text_of relies on
 * to find the end. The full name is put together from two separately formatted names.
 */
#include "server/core/avatar_name.h"

#include "foundation/bytes.h"

namespace tavrin {

str16_desc avatar_name_record::text() const { return text_of(name); }

avatar_name_record avatar_name_record::read(const uint8_t* bytes) {
  avatar_name_record r;
  for (size_t i = 0; i < avatar_name_units; ++i) r.name[i] = char16_t(get_u16le(bytes + 2 * i));
  r.number = get_u32le(bytes + 48);
  return r;
}

void avatar_name_record::write(uint8_t* bytes) const {
  for (size_t i = 0; i < avatar_name_units; ++i) put_u16le(bytes + 2 * i, uint16_t(name[i]));
  put_u32le(bytes + 48, number);
}

namespace {

// Appends into a zero-filled fixed buffer, dropping what does not fit.
template <size_t N>
struct unit_writer {
  std::array<char16_t, N>& out;
  size_t used = 0;
  void add(str16_desc text) {
    for (char16_t unit : text)
      if (used < N) out[used++] = unit;
  }
  void add_number(uint32_t value) {
    // Ten digits hold the largest u32, 4294967295. They are produced lowest first and copied out
    // in reverse.
    char16_t digits[10];
    size_t n = 0;
    do {
      digits[n++] = char16_t(u'0' + value % 10);
      value /= 10;
    } while (value);
    while (n > 0 && used < N) out[used++] = digits[--n];
  }
};

}  // namespace

void format_avatar_name(const avatar_name_record& record, avatar_name_text& out) {
  out.fill(0);
  unit_writer<avatar_name_text_units> w{out};
  w.add(record.text());
  if (record.number != 0) w.add_number(record.number);
}

// The longest case fits exactly: 34 + 2 + 34 + 1 = 71 units.
void format_avatar_full_name(const avatar_full_name& pair, avatar_full_name_text& out) {
  out.fill(0);
  unit_writer<avatar_full_name_text_units> w{out};
  avatar_name_text current;
  format_avatar_name(pair.current, current);
  w.add(text_of(current));
  // Only the first unit decides: an empty previous name leaves out the brackets, whatever its
  // number.
  if (pair.previous.name[0] == 0) return;
  avatar_name_text previous;
  format_avatar_name(pair.previous, previous);
  w.add(u" (");
  w.add(text_of(previous));
  w.add(u")");
}

}  // namespace tavrin
