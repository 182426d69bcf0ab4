// inventory/money_records.h: the user's money balance (PARAMETERS record
// 98), the digests of the money transactions per server and period
// (CLI_TRI), the digest request sent on entering a world, and the skin
// composition (PARAMETERS record 12). Layouts: layout_money_records.h and
// layout_parameters.h.
//
// The balance counts hundredths of the money unit in 64 bits, so no amount
// times 100 wraps. store_client_transaction and update_money_balance run in
// the caller's INVENTORY.DB transaction (the money events' handlers);
// the others open their own. A database result other than success or "not
// found" is a program error.
//
// Threads: the client's channel threads and the window thread; the
// database engine's lock serialises them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

// Adds the transaction (80 bytes) to the digest row of the connected
// server and the transaction's period.
void store_client_transaction(const uint8_t* transaction);

// Applies the transaction to the balance: the payer loses amount x 100,
// the payee gains amount x 95 when the commission flag is set and payer and
// payee differ, amount x 100 otherwise.
void update_money_balance(const uint8_t* transaction);

// The stored balance, 0 when none is stored.
int64_t load_money_balance();

// The digest request of the connected server: up to 100 rows, newest
// period first. In its own transaction.
std::vector<uint8_t> build_transaction_digests_job();
// Builds the request and sends it on channel 7.
void send_transaction_digests();

// PARAMETERS record 12's 192 bytes (zeros when missing). In its own
// transaction.
std::array<uint8_t, 192> load_skin_composition();

}  // namespace tavrin
