/*
 * Stores server addresses in one inventory table and picks the best-scored servers from another.
 * Addresses are found by a checksum of their padded text, and the defaults added at start go
 * through the same function as any other address. The selection walks the score rows, decays a
 * copy of each and returns the chosen ids sorted. Database work runs inside a transaction object
 * that begins and ends with its scope.
 */
#include "client/core/known_servers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/admin_settings.h"
#include "client/core/layout_known_servers.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/program_error.h"
#include "foundation/settings.h"
#include "inventory/inventory_database.h"
#include "platform/clock.h"

namespace tavrin {

std::atomic<bool> default_servers_prepared{false};

namespace {

constexpr int32_t last_default_year = 2035;
constexpr size_t default_url_buffer = 120;
constexpr int64_t first_default_dtf = -9;

// The deployment's addresses, overridden by [settings] default_server_0..2.
constexpr str_desc default_server_values[3] = {"192.0.2.10", "198.51.100.10", "[2001:db8::10]"};

// The destructor ends the transaction on every return path, including the early returns of
// remember_server_url. Each default server is thus stored in a transaction of its own.
class inventory_transaction {
 public:
  inventory_transaction() {
    if (db_begin_transaction(inventory_tables.database) != 0) program_error("known servers: no transaction");
  }
  ~inventory_transaction() {
    if (db_end_transaction(inventory_tables.database) != 0) program_error("known servers: transaction failed");
  }
};

table_handle client_urls() { return inventory_tables.tables[inventory_client_urls]; }
table_handle server_urls() { return inventory_tables.tables[inventory_server_urls]; }

}  // namespace

std::array<uint8_t, 16> server_url_checksum(str_desc url) {
  uint8_t padded[client_url_text_size] = {};
  // Text beyond the buffer is cut off, so URLs that agree in their first 300 bytes would share a
  // checksum. remember_server_url refuses such lengths before it gets here.
  std::memcpy(padded, url.data(), std::min(url.size(), sizeof padded));
  std::array<uint8_t, 16> digest;
  md5(padded, sizeof padded, digest.data());
  return digest;
}

bool remember_server_url(bool update_if_present, int64_t dtf, str_desc url) {
  // A 299-byte URL still passes and leaves one zero byte to end the text in the row; 300 bytes
  // would fill the field.
  if (url.size() >= client_url_text_size) return false;
  inventory_transaction transaction;
  uint8_t row[client_url_row_size] = {};
  auto checksum = server_url_checksum(url);
  std::memcpy(&row[client_url_checksum], checksum.data(), checksum.size());
  // The row carries the checksum in as the search key and comes back holding the stored row, so
  // the update below changes the dtf and preserves the other fields.
  int32_t rc = db_retrieve(client_urls(), row, sizeof row, search_equal, "checksum");
  if (rc == 0) {
    if (!update_if_present) return true;
    put_i64le(&row[client_url_dtf], dtf);
    if (db_update(client_urls(), row, sizeof row, "checksum") != 0)
      program_error("remember_server_url: CLIENT_URL2 row not written");
    return true;
  }
  if (rc != db_error_not_found) program_error("remember_server_url: CLIENT_URL2 unreadable");
  // The row is rebuilt from zeros, so nothing from the search reaches the new record and the URL
  // is zero-padded.
  std::memset(row, 0, sizeof row);
  std::memcpy(&row[client_url_checksum], checksum.data(), checksum.size());
  put_i64le(&row[client_url_dtf], dtf);
  std::memcpy(&row[client_url_text], url.data(), url.size());
  if (db_insert(client_urls(), row, sizeof row) != 0)
    program_error("remember_server_url: CLIENT_URL2 row not inserted");
  return true;
}

void add_default_servers(str_desc settings_file) {
  for (int i = 0; i < 3; ++i) {
    std::string key = "default_server_" + std::to_string(i);
    std::string address =
        read_ini_text(settings_file, "settings", key, default_server_values[i], 100).value;
    // A skipped address does not shift the others: the third default gets dtf -11 even when the
    // second is empty.
    if (address.empty()) continue;
    char url[default_url_buffer];
    int length = std::snprintf(url, sizeof url, "tavrin://%s", address.c_str());
    // snprintf returns the full length even when it truncates, so this catches an address that
    // does not fit. The prefix takes 9 bytes, so 110 address bytes fit with the terminator and 111
    // are skipped.
    if (length <= 0 || size_t(length) >= sizeof url) continue;
    remember_server_url(false, first_default_dtf - i, str_desc(url, size_t(length)));
  }
}

void prepare_default_servers(int32_t local_year, str_desc settings_file) {
  // Set before the year test and before any row is written, so true does not mean that the
  // defaults are stored.
  default_servers_prepared = true;
  if (local_year > last_default_year) return;
  add_default_servers(settings_file);
}

void prepare_default_servers() {
  prepare_default_servers(local_time().year, client_core_settings_file);
}

void decay_server_scores(uint8_t* row, uint32_t now) {
  uint32_t then = get_u32le(&row[known_server_period]);
  // A period at or after `now` counts as no time elapsed; the unsigned difference would otherwise
  // wrap to a huge value and wipe out the scores. After exactly one half-life a score of 8 becomes
  // 4, after two it becomes 2.
  double elapsed = now > then ? double(now - then) : 0.0;
  float score0 = get_f32le(&row[known_server_score0]);
  float score1 = get_f32le(&row[known_server_score1]);
  put_f32le(&row[known_server_score0], float(score0 * std::pow(0.5, elapsed / score0_half_life)));
  put_f32le(&row[known_server_score1], float(score1 * std::pow(0.5, elapsed / score1_half_life)));
  // The period moves with the scores, so a second call with the same `now` changes nothing.
  put_u32le(&row[known_server_period], now);
}

namespace {

struct picked_row {
  bool used = false;
  uint8_t id[8] = {};
  uint8_t url[known_server_url_size] = {};
};

// Sharing either the id or the URL with an earlier pick is enough to be rejected, so one server
// listed under two ids is not chosen twice.
bool differs_from_picked(const uint8_t* row, const picked_row* picked, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!picked[i].used) continue;
    if (std::memcmp(&row[known_server_id], picked[i].id, 8) == 0) return false;
    if (std::memcmp(&row[known_server_url], picked[i].url, known_server_url_size) == 0) return false;
  }
  return true;
}

}  // namespace

server_id_slots get_best_known_servers(uint64_t now_filetime) {
  server_id_slots slots{};
  uint32_t now = uint32_t(now_filetime / score_period_ticks);
  picked_row picked[2];
  inventory_transaction transaction;
  for (size_t k = 0; k < 2; ++k) {
    // Starting below zero lets a row with score 0 win. The strict comparison keeps the first of
    // equal scores and passes over a NaN.
    float best = -1.0f;
    uint8_t row[known_server_row_size] = {};
    // The row just read is the key for the next step, so the walk moves on by ID and the decay
    // works on a copy.
    for (uint16_t mode = search_greater_or_equal;
         db_retrieve(server_urls(), row, sizeof row, mode, "ID") == 0; mode = search_greater) {
      uint8_t decayed[known_server_row_size];
      std::memcpy(decayed, row, sizeof decayed);
      decay_server_scores(decayed, now);
      float score = get_f32le(&decayed[k == 0 ? known_server_score0 : known_server_score1]);
      // Only picks of earlier passes are compared. If A scores 5 and 9 and B scores 3 and 4, the
      // first pass takes A and the second takes B, although A's 9 is higher.
      if (!(score > best) || !differs_from_picked(decayed, picked, k)) continue;
      best = score;
      picked[k].used = true;
      std::memcpy(picked[k].id, &decayed[known_server_id], 8);
      std::memcpy(picked[k].url, &decayed[known_server_url], known_server_url_size);
    }
    if (picked[k].used) std::memcpy(slots[k].data(), picked[k].id, 8);
  }
  // At most two slots are filled and the rest stay zero, so those sort to the front: picks 7 and 3
  // give 0, 0, 3, 7. The order no longer tells which score chose which id.
  for (size_t i = 1; i < slots.size(); ++i)
    for (size_t j = i; j > 0 && slots[j] < slots[j - 1]; --j) std::swap(slots[j], slots[j - 1]);
  return slots;
}

}  // namespace tavrin
