// protocol/job_layout.h: how a job header names the fields of a request, a
// reply or an event.
//
// Every job begins with its u32 type code (transport/job_types.h). A job
// header (protocol/jobs_<subject>.h) gives each job type one list of the
// fields that follow the type, FIELD(name, offset, size), offsets counted
// from the job's first byte. One of three macros expands the list into a
// struct named after the type (REQUEST_TYPE_ENTER_AREA: request_enter_area):
//
//   TAVRIN_FIXED_JOB     a job of one size: `size`, the whole job's size.
//   TAVRIN_VARIABLE_JOB  a fixed head followed by bytes whose length the
//                        job's size gives: `head_size`, the head's size.
//   TAVRIN_JOB_RECORD    a record inside a job (a list entry, a block shared
//                        by several jobs): `size`; it has no type field.
//
// Each struct has the named offsets (`type` is 0 in a job), the
// table `fields` of {name, offset, size}, and for a job its `code`. The
// fields of one list start at 0, follow each other in offset order and
// never overlap; a job's list begins after the 4-byte type, and the end of
// its last field is the size (or the head's size). job_layout_of<code> is
// the struct of a job type, for checks written against the type code.
// A field may not be named code, fields, fixed, size or head_size.
//
// Constant data, any thread; the bytes are read and written with the
// little-endian helpers of foundation/bytes.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/job_types.h"

namespace tavrin {

struct job_field {
  std::string_view name;
  uint32_t offset;
  uint32_t size;
};

// The end of the last field.
template <size_t count>
constexpr uint32_t job_fields_end(const job_field (&fields)[count]) {
  return fields[count - 1].offset + fields[count - 1].size;
}

// Whether the fields start at 0, follow each other without overlapping and
// none is empty.
template <size_t count>
constexpr bool job_fields_in_order(const job_field (&fields)[count]) {
  uint32_t end = 0;
  for (const job_field& field : fields) {
    if (field.size == 0 || field.offset < end || (end == 0 && field.offset != 0)) return false;
    end = field.offset + field.size;
  }
  return true;
}

// The layout of a job type; each job header specialises it.
template <uint32_t code>
struct job_layout_of;

#define TAVRIN_JOB_OFFSET(name, offset, size) static constexpr uint32_t name = offset;
#define TAVRIN_JOB_FIELD(name, offset, size) job_field{#name, offset, size},

#define TAVRIN_JOB_FIELDS(layout, type_field, type_row, FIELDS)                 \
  type_field FIELDS(TAVRIN_JOB_OFFSET)                                          \
  static constexpr job_field fields[] = {type_row FIELDS(TAVRIN_JOB_FIELD)};   \
  static_assert(job_fields_in_order(fields), #layout ": the fields overlap or are out of order");

#define TAVRIN_JOB_TYPE_FIELD static constexpr uint32_t type = 0;
#define TAVRIN_JOB_TYPE_ROW job_field{"type", 0, 4},

#define TAVRIN_FIXED_JOB(layout, type_code, FIELDS)                                 \
  struct layout {                                                                    \
    TAVRIN_JOB_FIELDS(layout, TAVRIN_JOB_TYPE_FIELD, TAVRIN_JOB_TYPE_ROW, FIELDS) \
    static constexpr uint32_t code = type_code;                                      \
    static constexpr bool fixed = true;                                              \
    static constexpr uint32_t size = job_fields_end(fields);                         \
  };                                                                                 \
  template <>                                                                        \
  struct job_layout_of<type_code> : layout {};

#define TAVRIN_VARIABLE_JOB(layout, type_code, FIELDS)                              \
  struct layout {                                                                    \
    TAVRIN_JOB_FIELDS(layout, TAVRIN_JOB_TYPE_FIELD, TAVRIN_JOB_TYPE_ROW, FIELDS) \
    static constexpr uint32_t code = type_code;                                      \
    static constexpr bool fixed = false;                                             \
    static constexpr uint32_t head_size = job_fields_end(fields);                    \
  };                                                                                 \
  template <>                                                                        \
  struct job_layout_of<type_code> : layout {};

#define TAVRIN_JOB_RECORD(layout, FIELDS)                    \
  struct layout {                                            \
    TAVRIN_JOB_FIELDS(layout, , , FIELDS)                    \
    static constexpr uint32_t size = job_fields_end(fields); \
  };

// A list with no field: a job that is its type code alone.
#define TAVRIN_NO_JOB_FIELDS(FIELD)

// The heads shared by the jobs that the dispatcher splits for their
// handler: the type alone, the type and a kind byte, the type, a u32 value
// and a kind byte. The rest of the job follows the head.
#define TAVRIN_TYPE_HEAD_FIELDS(FIELD) FIELD(type, 0, 4)
TAVRIN_JOB_RECORD(type_head, TAVRIN_TYPE_HEAD_FIELDS)
#define TAVRIN_KIND_BYTE_HEAD_FIELDS(FIELD) \
  FIELD(type, 0, 4)                         \
  FIELD(kind, 4, 1)
TAVRIN_JOB_RECORD(kind_byte_head, TAVRIN_KIND_BYTE_HEAD_FIELDS)
#define TAVRIN_VALUE_AND_KIND_HEAD_FIELDS(FIELD) \
  FIELD(type, 0, 4)                              \
  FIELD(value, 4, 4) /* u32 */                   \
  FIELD(kind, 8, 1)
TAVRIN_JOB_RECORD(value_and_kind_head, TAVRIN_VALUE_AND_KIND_HEAD_FIELDS)

}  // namespace tavrin
