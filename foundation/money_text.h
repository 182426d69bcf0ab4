// foundation/money_text.h: a money amount in hundredths of the money unit
// written as the users read it: a sign, the units, a point and two digits
// ("+0.05", "-2.50", "+123.45"). The server's scripts and the client's money
// window write balances with it.
// Pure function; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

std::string format_money_amount(int64_t hundredths);

}  // namespace tavrin
