// server/world/money_summaries.h: the world's side of the channel-7 money
// history (server/services/money_history.h handles the requests): a session's
// newest period summaries, its transactions within the session's list of
// time intervals, a transaction handed in by a client, and the channel-6
// request by which a user pays an object's owner (or nobody).
//
// The channel-7 steps run inside the caller's transaction on the channel-7
// thread; USER_PAYS runs on the world thread in one transaction of its own.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t money_summaries_max = 100;
constexpr uint32_t money_transactions_per_job = 10000;
constexpr uint32_t script_event_paid = 13;
constexpr uint32_t activity_paid_money = 0x02;

// EVENT_TYPE_MONEY_TRIM2: the user's newest periods (at most 100), newest first.
void send_money_summaries(uint32_t session);
// EVENT_TYPE_MONEY_TRANS1: the next transactions (at most 10000) of the
// session's intervals, oldest first within each; the interval list is
// released once every interval is done. Nothing when the session has none.
void send_money_transactions(uint32_t session);
// Stores an 80-byte transaction a client handed in; one already stored (same
// stamp) is left alone, else it joins the payer's and the payee's summaries.
void store_received_transaction(const uint8_t* record);

// REQUEST_TYPE_USER_PAYS (48 bytes).
int32_t treat_request_user_pays(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
