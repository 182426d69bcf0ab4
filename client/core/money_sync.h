// client/core/money_sync.h: the synchronisation of the user's money
// transactions with the server, on channel 7.
//
// CL_TRANS rows (96 bytes, "tdtf" on server and stamp, "seq" on the
// sequence): 0 the server's 8-byte identity, 8 the i64 sequence, 16 the
// 80-byte transaction record (its stamp first). Every server keeps its own
// history under its identity.
//
// EVENT_TYPE_MONEY_TRIM2 lists the server's period summaries; every period
// of the client's CLI_TRI rows whose summary differs (at most 100, newest
// first found) becomes a time range, and the client's transactions of
// those ranges go back in batches of at most 10000 records
// (REQUEST_TYPE_MONEY_TRANS2, sent even when empty), oldest first, one batch
// per acknowledgement, until every range is done or the connection closes.
// EVENT_TYPE_MONEY_TRANS1 hands the client transactions it lacks: each new
// one becomes a CL_TRANS row with the next sequence number (one already
// stored is skipped) and the reply acknowledges the highest sequence.
//
// Threads: the channel-7 thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t money_ranges_limit = 100;
constexpr uint32_t money_batch_limit = 10000;
constexpr uint32_t money_summary_size = 28, money_record_size = 80;

namespace client_transaction_row {
constexpr size_t server_id = 0;
constexpr size_t seq = 8;
constexpr size_t record = 16;  // the stamp first
constexpr size_t size = 96;
}  // namespace client_transaction_row

int32_t treat_event_money_trim2(uint8_t, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_event_money_trans_ack2(uint8_t, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_event_money_trans1(uint8_t, uint32_t session, const uint8_t* job, uint32_t size);
// EVENT_TYPE_PAY_MONEY (channel 6, 84 bytes: the type, then an 80-byte
// transaction): in one INVENTORY.DB transaction it becomes the next CL_TRANS
// row (sequence 1 in an empty table; one already stored under the same key
// is accepted silently), and when inserted the period digest and the
// balance take it; then the money window (dialog 40) hears 100.
int32_t treat_event_pay_money(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);

// The server connection closed.
void release_money_sync();
// Ranges still to send (tests).
uint32_t pending_money_ranges();

}  // namespace tavrin
