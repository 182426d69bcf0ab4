// transport/job_types.h: the job-type vocabulary.
// Every job begins with its u32 type; the type's millions digit is the
// channel that carries it. The enum, the name table and the count all come
// from the one list in transport/job_type_list.h. Constant data, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/job_type_list.h"

namespace tavrin {

enum job_type : uint32_t {
#define TAVRIN_JOB_TYPE_ENUM(name, code) name = code,
  TAVRIN_JOB_TYPES(TAVRIN_JOB_TYPE_ENUM)
#undef TAVRIN_JOB_TYPE_ENUM
};

struct job_type_row {
  std::string_view name;
  uint32_t code;
};

inline constexpr job_type_row job_type_table[] = {
#define TAVRIN_JOB_TYPE_ROW(name, code) {#name, code},
    TAVRIN_JOB_TYPES(TAVRIN_JOB_TYPE_ROW)
#undef TAVRIN_JOB_TYPE_ROW
};

constexpr size_t job_type_count = sizeof job_type_table / sizeof job_type_table[0];
static_assert(job_type_count == 270, "the vocabulary has 270 job types");

constexpr uint32_t job_type_channel(uint32_t code) { return (code / 1000000) % 10; }

// The row of a type (a linear search), or nullptr for a type not in the table.
const job_type_row* find_job_type(uint32_t code);

}  // namespace tavrin
