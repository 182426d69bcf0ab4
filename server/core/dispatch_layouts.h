// server/core/dispatch_layouts.h: the dispatch rows checked against the job
// layouts of protocol/.
//
// A row's job fits its layout when a fixed layout's size is the row's exact
// size, or when a variable layout's head is accepted by the row's size rule
// (for an at-least rule the head is the least size, so that every job the
// dispatcher passes holds the whole head; rules with an upper bound or none
// leave the rest of the size check to the handler). Every row whose type has
// a layout is checked at compile time in dispatch_layouts.cpp;
// server_dispatch_layouts() lists them for the tests. Constant data, any
// thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/jobs.h"
#include "server/core/dispatch_table.h"

namespace tavrin {

struct dispatch_layout {
  uint32_t type;
  bool fixed;
  uint32_t size;  // a fixed job's size, a variable job's head size
};

template <uint32_t code>
concept has_job_layout = requires { job_layout_of<code>::code; };

template <uint32_t code>
constexpr dispatch_layout dispatch_layout_of() {
  using layout = job_layout_of<code>;
  if constexpr (layout::fixed)
    return {code, true, layout::size};
  else
    return {code, false, layout::head_size};
}

constexpr bool dispatch_layout_fits(const dispatch_row& row, const dispatch_layout& layout) {
  if (layout.fixed) return row.rule == size_rule::exact && row.low == layout.size;
  switch (row.rule) {
    case size_rule::exact: return false;
    case size_rule::at_least: return row.low == layout.size;
    case size_rule::at_most: return layout.size <= row.high;
    case size_rule::between: return row.low <= layout.size && layout.size <= row.high;
    case size_rule::any: return true;
  }
  return false;
}

// The layouts of the dispatch rows that have one, in row order.
std::span<const dispatch_layout> server_dispatch_layouts();

}  // namespace tavrin
