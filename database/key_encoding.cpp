/*
 * Derives an index descriptor from a table's column definitions, moves descriptors to and from
 * block content, and makes a record's key bytes from them. The flags chosen by column type when
 * the index is built are kept with each part, and build_key follows those flags without looking at
 * the type again. It does not compare a part's offset with the record size, so a loaded descriptor
 * has to pass check_index_descriptor first.
 */
#include "database/key_encoding.h"

#include <cstring>

#include "database/db_errors.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

// One part of the key from the column's bytes.
void build_key_part(const uint8_t* column, const key_part& part, uint8_t* out) {
  size_t n = part.size;
  uint8_t flags = part.key_flags;
  // Swaps the bytes within each 16-bit unit but keeps the units in text order; reversing the whole
  // column would put the last character first. With an odd size the last byte is not copied and
  // stays the zero that build_key put there.
  if ((flags & key_flag_reverse) && (flags & key_flag_text16)) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      out[i] = column[i + 1];
      out[i + 1] = column[i];
    }
  } else if (flags & key_flag_reverse) {
    for (size_t i = 0; i < n; ++i) out[i] = column[n - 1 - i];
  } else {
    std::memcpy(out, column, n);
  }
  // Negative floats further from zero have larger bit patterns, so negating them turns their order
  // round. In 32 bits -1.0 is bf800000 and becomes 40800000, -2.0 is c0000000 and becomes
  // 40000000; the top bit set here is inverted again below, which leaves -2.0 the lower key.
  if ((flags & key_flag_float) && n > 0 && out[0] >= 0x80) {
    // Two's complement of the big-endian value, then the sign bit again.
    unsigned borrow = 0;
    for (size_t i = n; i-- > 0;) {
      unsigned value = 0u - unsigned(out[i]) - borrow;
      borrow = (out[i] != 0 || borrow) ? 1 : 0;
      out[i] = uint8_t(value);
    }
    out[0] |= 0x80;
  }
  // Comes after the negation, which tests the sign bit as stored. A 32-bit -1 becomes 7fffffff and
  // 1 becomes 80000001, so -1 sorts first.
  if ((flags & key_flag_signed) && n > 0) out[0] ^= 0x80;
  if (flags & key_flag_text8) {
    // Clears what follows the first zero, so that leftover bytes behind equal texts cannot make
    // their keys differ.
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(out, 0, n));
    if (zero) std::memset(out + (zero - out), 0, n - size_t(zero - out));
  } else if (flags & key_flag_text16) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      if (out[i] == 0 && out[i + 1] == 0) {
        std::memset(out + i, 0, n - i);
        break;
      }
    }
  }
}

}  // namespace

uint8_t key_flags_for_type(uint8_t column_type) {
  switch (column_type) {
    case column_int:
      return key_flag_reverse | key_flag_signed;
    case column_float:
      return key_flag_reverse | key_flag_signed | key_flag_float;
    case column_uint:
      return key_flag_reverse;
    case column_string:
      return key_flag_text8;
    case column_wstring:
      return key_flag_reverse | key_flag_text16;
    default:
      return 0;
  }
}

uint8_t compression_flags_for_column(uint8_t column_type, uint32_t size) {
  if (size < 4) return 0;
  switch (column_type) {
    case column_string:
      return compress_text8;
    case column_wstring:
      return compress_text16;
    case column_char:
      return compress_trailing;
    default:
      return 0;
  }
}

void store_index_descriptor(const index_descriptor& d, uint8_t* content) {
  std::memset(content, 0, 508);
  std::memcpy(content + index_descriptor_name_offset, d.name, db_name_size);
  put_u16le(content + index_descriptor_key_length_offset, d.key_length);
  content[index_descriptor_flags_offset] = d.flags;
  content[index_descriptor_part_count_offset] = d.part_count;
  content[index_descriptor_compressed_count_offset] = d.compressed_count;
  for (size_t i = 0; i < d.part_count && i < db_max_index_parts; ++i) {
    uint8_t* p = content + index_descriptor_parts_offset + i * index_descriptor_part_size;
    put_u16le(p, d.parts[i].offset);
    put_u16le(p + 2, d.parts[i].size);
    p[4] = d.parts[i].key_flags;
    p[5] = d.parts[i].compression_flags;
  }
}

void load_index_descriptor(const uint8_t* content, index_descriptor& d) {
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.name, content + index_descriptor_name_offset, db_name_size);
  d.key_length = get_u16le(content + index_descriptor_key_length_offset);
  d.flags = content[index_descriptor_flags_offset];
  d.part_count = content[index_descriptor_part_count_offset];
  d.compressed_count = content[index_descriptor_compressed_count_offset];
  for (size_t i = 0; i < db_max_index_parts; ++i) {
    const uint8_t* p = content + index_descriptor_parts_offset + i * index_descriptor_part_size;
    d.parts[i] = key_part{get_u16le(p), get_u16le(p + 2), p[4], p[5]};
  }
}

int32_t check_index_descriptor(const index_descriptor& d, uint32_t record_size) {
  if (d.key_length < 1 || d.key_length > db_key_capacity) return db_error_bad_index_descriptor;
  if (d.part_count < 1 || d.part_count > db_max_index_parts) return db_error_bad_index_descriptor;
  uint32_t sum = 0;
  uint32_t compressed = 0;
  for (size_t i = 0; i < d.part_count; ++i) {
    const key_part& part = d.parts[i];
    if (uint32_t(part.offset) + part.size > record_size) return db_error_bad_index_descriptor;
    sum += part.size;
    if (part.compression_flags) ++compressed;
  }
  // The entry codec relies on the sizes adding up and on the compressed
  // count matching the flags; a descriptor that breaks either is refused.
  if (sum == 0 || sum > db_key_capacity || sum != d.key_length)
    return db_error_bad_index_descriptor;
  if (compressed != d.compressed_count) return db_error_bad_index_descriptor;
  // Prefix sharing and each compressed part count as one byte on top of the key. A 110-byte key
  // with a prefix and five compressed parts makes 116 and passes; a sixth is refused.
  if (size_t(d.key_length) + d.compressed_count + ((d.flags & index_flag_prefix) ? 1 : 0) >
      db_key_capacity)
    return db_error_bad_index_descriptor;
  return 0;
}

int32_t build_index_descriptor(const table_definition& table, const index_definition& index,
                               str_desc index_name, index_descriptor& out) {
  std::memset(&out, 0, sizeof out);
  copy_db_name(out.name, index_name);
  uint32_t key_length = 0;
  for (size_t i = 0; i < index.part_count && i < db_max_index_parts; ++i) {
    const column_definition* column = nullptr;
    for (uint32_t c = 0; c < table.column_count; ++c)
      if (std::memcmp(table.columns[c].name, index.names[i], db_name_size) == 0) {
        column = &table.columns[c];
        break;
      }
    if (!column) return db_error_index_column;
    // key_length has not passed the capacity here, so the subtraction cannot wrap, whereas adding
    // a huge 32-bit column size could.
    if (column->size > db_key_capacity - key_length) return db_error_index_key_too_long;
    out.parts[i] =
        key_part{uint16_t(column->offset), uint16_t(column->size), key_flags_for_type(column->type),
                 compression_flags_for_column(column->type, column->size)};
    key_length += column->size;
  }
  out.part_count = index.part_count;
  out.key_length = uint16_t(key_length);
  // The bytes the key leaves free are handed out one at a time, the prefix first, then the parts
  // in index order. A 114-byte key leaves two: one for the prefix and one for the first
  // compressible part.
  uint32_t budget = db_key_capacity - key_length;
  if (key_length > 4 && budget > 0) {
    out.flags |= index_flag_prefix;
    --budget;
  }
  for (size_t i = 0; i < out.part_count; ++i) {
    if (!out.parts[i].compression_flags) continue;
    if (budget > 0) {
      --budget;
      ++out.compressed_count;
    } else {
      // The flag is cleared because check_index_descriptor refuses a descriptor whose flags and
      // compressed count disagree.
      out.parts[i].compression_flags = 0;
    }
  }
  return 0;
}

void build_key(const uint8_t* record, const index_descriptor& d, uint8_t* key) {
  std::memset(key, 0, db_key_capacity);
  size_t position = 0;
  for (size_t i = 0; i < d.part_count; ++i) {
    const key_part& part = d.parts[i];
    // A part that would pass the end of the key ends the loop, and the bytes from there on stay
    // zero.
    if (position + part.size > db_key_capacity) break;
    build_key_part(record + part.offset, part, key + position);
    position += part.size;
  }
}

}  // namespace tavrin
