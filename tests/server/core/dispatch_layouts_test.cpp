#include <gtest/gtest.h>
#include <set>

#include "server/core/dispatch_layouts.h"

namespace tavrin {
namespace {

const dispatch_row* row_of(uint32_t type) {
  for (const dispatch_row& row : server_dispatch_rows)
    if (row.type == type) return &row;
  return nullptr;
}

// Each layout against the dispatcher's own size check: a fixed job is
// accepted at its size and at no other near it; a variable job's head is
// accepted, and under an at-least rule nothing shorter than the head is.
TEST(DispatchLayouts, EveryLayoutFitsItsRowsSizeRule) {
  ASSERT_FALSE(server_dispatch_layouts().empty());
  std::set<uint32_t> seen;
  for (const dispatch_layout& layout : server_dispatch_layouts()) {
    SCOPED_TRACE(find_job_type(layout.type) ? find_job_type(layout.type)->name : "?");
    EXPECT_TRUE(seen.insert(layout.type).second);
    const dispatch_row* row = row_of(layout.type);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->size_fits(layout.size));
    if (layout.fixed) {
      EXPECT_FALSE(row->size_fits(layout.size - 1));
      EXPECT_FALSE(row->size_fits(layout.size + 1));
    } else {
      EXPECT_NE(row->rule, size_rule::exact);
      if (row->rule == size_rule::at_least) {
        EXPECT_FALSE(row->size_fits(layout.size - 1));
      }
    }
  }
}

// Every row's job has a field list, so that the checks above cover the
// whole table. No row is left without one.
TEST(DispatchLayouts, EveryDispatchRowHasALayout) {
  std::set<uint32_t> with_layout;
  for (const dispatch_layout& layout : server_dispatch_layouts()) with_layout.insert(layout.type);
  for (const dispatch_row& row : server_dispatch_rows) {
    SCOPED_TRACE(find_job_type(row.type) ? find_job_type(row.type)->name : "?");
    EXPECT_EQ(with_layout.count(row.type), 1u);
  }
  EXPECT_EQ(server_dispatch_layouts().size(), server_dispatch_row_count);
}

TEST(DispatchLayouts, FitCheckRejectsWrongSizes) {
  struct fit_case {
    dispatch_row row;
    dispatch_layout layout;
    bool fits;
  };
  const auto row = [](size_rule rule, uint32_t low, uint32_t high) {
    return dispatch_row{1, rule, low, high, handler_form::fixed, row_special::none,
                        dispatch_peer::any};
  };
  const fit_case cases[] = {
      {row(size_rule::exact, 12, 12), {1, true, 12}, true},
      {row(size_rule::exact, 12, 12), {1, true, 13}, false},
      {row(size_rule::exact, 12, 12), {1, false, 12}, false},
      {row(size_rule::at_least, 8, 0), {1, true, 8}, false},
      {row(size_rule::at_least, 8, 0), {1, false, 8}, true},
      {row(size_rule::at_least, 8, 0), {1, false, 9}, false},
      {row(size_rule::at_least, 8, 0), {1, false, 4}, false},
      {row(size_rule::between, 8, 20), {1, false, 12}, true},
      {row(size_rule::between, 8, 20), {1, false, 24}, false},
      {row(size_rule::at_most, 0, 10), {1, false, 6}, true},
      {row(size_rule::at_most, 0, 10), {1, false, 11}, false},
      {row(size_rule::any, 0, 0), {1, false, 40}, true},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << int(c.row.rule) << " size " << c.layout.size);
    EXPECT_EQ(dispatch_layout_fits(c.row, c.layout), c.fits);
  }
}

// The generated table and sizes follow the field list.
TEST(DispatchLayouts, FieldTableFollowsTheList) {
  using layout = request_set_ban_and_nb_areas_allowed;
  ASSERT_EQ(std::size(layout::fields), 7u);
  EXPECT_EQ(layout::fields[0].name, "type");
  EXPECT_EQ(layout::fields[6].name, "ban_days");
  EXPECT_EQ(layout::fields[6].offset, layout::ban_days);
  EXPECT_EQ(layout::size, layout::ban_days + 4);
  EXPECT_EQ(event_avatar_moved::head_size, 4u);
  EXPECT_EQ(avatar_moved_entry::fields[0].offset, 0u);
}

}  // namespace
}  // namespace tavrin
