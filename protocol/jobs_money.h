// protocol/jobs_money.h: the money history a client keeps in step with
// the server (channel 7). See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// `count` (at most 100) entries of 28 bytes {bucket i32, digest data 24
// bytes}, as the client holds them, follow the head.
#define TAVRIN_MONEY_TRIM1_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_money_trim1, REQUEST_TYPE_MONEY_TRIM1, TAVRIN_MONEY_TRIM1_FIELDS)

// `count` (at most 10000) transaction records of 80 bytes follow the head.
#define TAVRIN_MONEY_TRANS2_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_money_trans2, REQUEST_TYPE_MONEY_TRANS2, TAVRIN_MONEY_TRANS2_FIELDS)
TAVRIN_FIXED_JOB(event_money_trans_ack2, EVENT_TYPE_MONEY_TRANS_ACK2, TAVRIN_NO_JOB_FIELDS)

// `count` period summaries of 28 bytes follow the head, newest first.
#define TAVRIN_MONEY_TRIM2_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_money_trim2, EVENT_TYPE_MONEY_TRIM2, TAVRIN_MONEY_TRIM2_FIELDS)
// `count` transaction records of 80 bytes follow the head.
#define TAVRIN_MONEY_TRANS1_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_money_trans1, EVENT_TYPE_MONEY_TRANS1, TAVRIN_MONEY_TRANS1_FIELDS)

// The stamp of the newest transaction the client has received.
#define TAVRIN_MONEY_TRANS_ACK1_FIELDS(FIELD) FIELD(stamp, 4, 8)
TAVRIN_FIXED_JOB(request_money_trans_ack1, REQUEST_TYPE_MONEY_TRANS_ACK1, TAVRIN_MONEY_TRANS_ACK1_FIELDS)

// To both sides of a payment: the transaction record (80 bytes).
#define TAVRIN_PAY_MONEY_FIELDS(FIELD) FIELD(transaction, 4, 80)
TAVRIN_FIXED_JOB(event_pay_money, EVENT_TYPE_PAY_MONEY, TAVRIN_PAY_MONEY_FIELDS)

// Channel 6: `object_id` 0 pays nobody (the bank).
#define TAVRIN_USER_PAYS_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */     \
  FIELD(unused, 8, 4)                  \
  FIELD(amount, 12, 4) /* i32 */       \
  FIELD(reason, 16, 32)
TAVRIN_FIXED_JOB(request_user_pays, REQUEST_TYPE_USER_PAYS, TAVRIN_USER_PAYS_FIELDS)

}  // namespace tavrin
