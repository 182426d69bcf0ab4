// database/search_mode.h: the seven search modes of a retrieve (part of the
// public interface, database.h).
#pragma once
#include <cstdint>

namespace tavrin {

enum search_mode : uint16_t {
  search_first = 0,
  search_less = 1,
  search_equal = 2,
  search_less_or_equal = 3,
  search_greater = 4,
  search_last = 5,
  search_greater_or_equal = 6,
};
constexpr uint16_t search_mode_count = 7;

}  // namespace tavrin
