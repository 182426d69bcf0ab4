// server/world/money.h: moving money between accounts. Every movement is one
// SRV_TRANS row (server/core/layout_srv_trans.h) written by pay_money.
//
// Runs on the world thread inside the caller's transaction.
#pragma once

#include <cstdint>

#include "server/core/layout_srv_trans.h"

namespace tavrin {

// Pays the transaction that the caller filled (debit, credit, reason,
// amount, fee, area); sets its stamp. 0, or -1 payer unknown, -2 neither
// payer nor payee, -3 amount outside 1..999999, -4 payer cannot pay.
int32_t pay_money(uint8_t transaction[transaction_row_size]);

}  // namespace tavrin
