/*
 * Compares the size rules of the dispatch rows with the job layouts at compile time, and builds
 * the table of layouts that the tests read. The row list is expanded once into static assertions,
 * which look a row up by its type and compare it with the layout of the same type. The row array
 * is then walked a second time, by index, to collect the layouts into a constant array of exactly
 * the needed length. A type without a layout passes the check and is left out of the array. No
 * work is left for run time except handing out a view of the array.
 */
#include "server/core/dispatch_layouts.h"

#include <array>
#include <utility>

namespace tavrin {

namespace {

// Linear search in row order, so the first row with the type wins; nullptr when there is none. It
// runs only during compilation here, so its cost does not matter to the server.
constexpr const dispatch_row* dispatch_row_of(uint32_t type) {
  for (const dispatch_row& row : server_dispatch_rows)
    if (row.type == type) return &row;
  return nullptr;
}

template <uint32_t code>
constexpr dispatch_layout layout_or_none() {
  // The branch must be if constexpr: dispatch_layout_of<code> reads members of
  // job_layout_of<code>, and would not compile for a type that has no layout.
  if constexpr (has_job_layout<code>)
    return dispatch_layout_of<code>();
  else
    return {};
}

// True also for a type without a layout, as there is nothing to compare. The pointer is
// dereferenced without a test because the types come from the same list as the rows; a null here
// would not be a constant expression and would stop the build.
template <uint32_t code>
constexpr bool row_fits_layout() {
  if constexpr (has_job_layout<code>)
    return dispatch_layout_fits(*dispatch_row_of(code), dispatch_layout_of<code>());
  else
    return true;
}

// Takes the type by name and swallows the other columns in the variadic part, so a new column in
// the list needs no change here. #type puts the name of the failing row into the compiler's
// message.
#define TAVRIN_CHECK_DISPATCH_LAYOUT(type, ...) \
  static_assert(row_fits_layout<type>(), #type ": the job's field list does not fit the size rule");
TAVRIN_DISPATCH_ROWS(TAVRIN_CHECK_DISPATCH_LAYOUT)
#undef TAVRIN_CHECK_DISPATCH_LAYOUT

template <size_t... row>
constexpr auto layouts_of_rows(std::index_sequence<row...>) {
  // Counts the rows with a layout first, since the array length must be a constant. The trailing 0
  // keeps the sum valid for an empty list. With three rows of which the first and third have
  // layouts, the sum is 1 + 0 + 1 + 0 = 2.
  constexpr size_t count = (size_t(has_job_layout<server_dispatch_rows[row].type>) + ... + 0);
  std::array<dispatch_layout, count> out{};
  // The comma fold below runs from left to right, which gives the result its row order. next
  // advances only for rows that have a layout, so it ends equal to count and leaves no gaps.
  size_t next = 0;
  ((has_job_layout<server_dispatch_rows[row].type>
        ? void(out[next++] = layout_or_none<server_dispatch_rows[row].type>())
        : void()),
   ...);
  return out;
}

constexpr auto layouts = layouts_of_rows(std::make_index_sequence<server_dispatch_row_count>());

}  // namespace

// The span points into an array with static storage, so it stays valid for the life of the
// process.
std::span<const dispatch_layout> server_dispatch_layouts() { return layouts; }

}  // namespace tavrin
