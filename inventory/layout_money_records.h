// inventory/layout_money_records.h: the money and server records that
// INVENTORY.DB keeps beside the inventory, and the records the server sends
// for them.
//
// transaction_record (80 bytes, as the server sends it): the stamp at 0,
// payer and payee account signatures, 40 bytes of data holding the amount
// and the commission flag.
//
// CLI_TRI rows ("byte8 tid int4 tri byte24 data", key tid,tri): one per
// server and period (the stamp shifted right by 46 bits), with the number
// of transactions and the two wrapping sums of their stamp signatures, so
// that the digest does not depend on the order of arrival.
//
// domain_info_record (341 bytes, part of the login reply): the domain
// where the user arrives; its bytes 1..340 go into the CLIENT_URL2 row of
// the server (data area at row byte 24) as listed in client_url_domain.
#pragma once
#include <cstddef>
#include <cstdint>

#include "inventory/inventory_catalogue.h"

namespace tavrin {

namespace transaction_record {
constexpr size_t stamp = 0;       // i64
constexpr size_t payer = 8;       // 16 bytes
constexpr size_t payee = 24;      // 16 bytes, zero for the server
constexpr size_t data = 40;       // 40 bytes
constexpr size_t amount = 72;     // i32
constexpr size_t commission = 76; // byte
constexpr size_t size = 80;
}  // namespace transaction_record

namespace transaction_digest_row {
constexpr size_t tid = 0;       // 8 bytes: the server_id
constexpr size_t tri = 8;       // i32: the period
constexpr size_t count = 12;    // u64
constexpr size_t sum_low = 20;  // u64
constexpr size_t sum_high = 28; // u64
constexpr size_t size = 36;
// What the digest request carries of a row: from tri to the end.
constexpr size_t digest = tri;
constexpr size_t digest_size = size - tri;  // 28
}  // namespace transaction_digest_row
static_assert(inventory_catalogue[inventory_money_items].record_size == transaction_digest_row::size);

// The period of a stamp.
constexpr int period_shift = 46;
constexpr int32_t newest_period = 2147483647;
constexpr uint32_t max_sent_digests = 100;

namespace domain_info_record {
constexpr size_t present = 0;
constexpr size_t title = 1;       // 64 bytes
constexpr size_t text = 65;       // 256 bytes
constexpr size_t picture = 321;   // 16 bytes: the signature of a picture (kind 11)
constexpr size_t setting = 337;   // byte
constexpr size_t byte_338 = 338;  // byte, 0 from the server
constexpr size_t word = 339;      // u16, 0 from the server
constexpr size_t size = 341;
}  // namespace domain_info_record

// Where the record's bytes 1..340 go in a CLIENT_URL2 row (1024 bytes:
// checksum 16, dtf 8, then the 1000-byte data area).
namespace client_url_domain {
constexpr size_t data = 24;
constexpr size_t checksum = 0;
constexpr size_t address_size = 300;  // the address text, zero-padded
constexpr size_t title = data + 300;
constexpr size_t text = data + 364;
constexpr size_t picture = data + 620;
constexpr size_t setting = data + 636;
constexpr size_t byte_338 = data + 637;
constexpr size_t word = data + 638;
constexpr size_t row_size = 1024;
}  // namespace client_url_domain
static_assert(inventory_catalogue[inventory_client_urls].record_size == client_url_domain::row_size);

}  // namespace tavrin
