/*
 * Checks that hundredths print with a sign, even for zero, and two decimals: -5 gives -0.05. The
 * lowest int64_t is included because its magnitude does not fit in an int64_t.
 */
#include "foundation/money_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavrin {
namespace {

TEST(MoneyText, SignUnitsAndTwoDecimals) {
  const std::pair<int64_t, const char*> rows[] = {
      {0, "+0.00"},         {5, "+0.05"},         {-5, "-0.05"},
      {99, "+0.99"},        {100, "+1.00"},       {-250, "-2.50"},
      {12345, "+123.45"},   {-100000, "-1000.00"}, {std::numeric_limits<int64_t>::max(), "+92233720368547758.07"},
      {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& [hundredths, text] : rows) EXPECT_EQ(format_money_amount(hundredths), text) << hundredths;
}

}  // namespace
}  // namespace tavrin
