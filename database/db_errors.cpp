/*
 * Turns codes into texts with a switch generated from the error table, where a repeated code would
 * not compile, and singles out damage codes.
 */
#include "database/db_errors.h"

namespace tavrin {

const char* db_error_text(int32_t code) {
  switch (code) {
#define TAVRIN_DB_ERROR_CASE(name, value, text) \
  case value: return text;
    TAVRIN_DB_ERRORS(TAVRIN_DB_ERROR_CASE)
#undef TAVRIN_DB_ERROR_CASE
  }
  return nullptr;
}

bool db_is_damage_code(int32_t code) {
  return (code <= -232 && code >= -237) || code == -239 || (code <= -241 && code >= -244) ||
         (code <= -248 && code >= -263) || code == db_error_file_too_short;
}

}  // namespace tavrin
