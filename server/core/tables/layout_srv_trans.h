// server/core/tables/layout_srv_trans.h: the SRV_TRANS row (80 bytes): one money
// transaction, also its wire form.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_SRV_TRANS_FIELDS(FIELD)                                     \
  FIELD(transaction_due, 0, 8, "dtf") /* FILETIME, i64, unique */           \
  FIELD(transaction_debit, 8, 16, "debit") /* payer; zero: nobody */        \
  FIELD(transaction_credit, 24, 16, "credit") /* payee; zero: nobody */     \
  FIELD(transaction_reason, 40, 32, "reason")                               \
  FIELD(transaction_amount, 72, 4, "amount") /* i32, whole units */        \
  FIELD(transaction_fee, 76, 1, "fee") /* 1: the payee receives 95 % */    \
  FIELD(transaction_area_x, 78, 1, "area_x")                                \
  FIELD(transaction_area_y, 79, 1, "area_y")
TAVRIN_ROW_LAYOUT(srv_trans, table_srv_trans, transaction_row_size, 80, TAVRIN_SRV_TRANS_FIELDS)

}  // namespace tavrin
