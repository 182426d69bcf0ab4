/*
 * Finds a type's row by scanning job_type_table; the first match wins.
 */
#include "transport/job_types.h"

namespace tavrin {

const job_type_row* find_job_type(uint32_t code) {
  for (const job_type_row& row : job_type_table)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace tavrin
