#include "foundation/money_text.h"

namespace tavrin {

std::string format_money_amount(int64_t hundredths) {
  // The magnitude in unsigned arithmetic, so that the lowest value has one.
  const uint64_t magnitude = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string out(1, hundredths < 0 ? '-' : '+');
  out += digits.substr(0, digits.size() - 2);
  out += '.';
  out += digits.substr(digits.size() - 2);
  return out;
}

}  // namespace tavrin
