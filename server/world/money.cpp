#include "server/world/money.h"

namespace tavrin {

// Placeholder until the money steps are written: nobody can pay.
int32_t pay_money(uint8_t*) { return -4; }

}  // namespace tavrin
