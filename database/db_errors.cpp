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

}  // namespace tavrin
