#include "server/core/server_database.h"

#include "foundation/program_error.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "foundation/trace.h"
#include "platform/system_info.h"

namespace tavrin {

db_handle server_database = -1;
std::array<table_handle, server_table_count> server_tables{};

namespace {

constexpr size_t computer_name_limit = 32;

void forget_handles() {
  server_database = -1;
  server_tables.fill(0);
}

// The server's catalogue keeps an empty line after a failed index creation
// and completes the indexes of its stored tables at every open.
constexpr catalogue_rules server_rules{true, true};

// The block cache of the server's database, in 1 MiB chunks. A tick is one
// transaction, and a busy channel-6 pass of short script runs touches more
// than the default 32 MiB of blocks: the cache would then write the
// transaction's changes in the middle of whichever run asked for the next
// block, making that run tens of milliseconds long. The file is the same
// after the commit either way; beyond 32 chunks the cache still takes no
// more while the machine's memory is over 75 % in use.
constexpr int32_t server_cache_chunks = 128;

constexpr auto server_views = catalogue_views(server_table_catalogue);

}  // namespace

int32_t open_server_database(str_desc path) {
  if (server_database >= 0) program_error("open_server_database: a server database is open");
  db_handle db = open_catalogue_database(path, server_views, server_tables, server_rules);
  if (db < 0) {
    forget_handles();
    return db;
  }
  server_database = db;
  db_set_cache_size(db, server_cache_chunks);
  return 0;
}

int32_t create_server_database(str_desc path) {
  return create_catalogue_database(path, server_views, server_rules);
}

int32_t create_table_and_index(uint32_t slot) {
  return create_catalogue_table(server_database, server_views[slot], server_rules);
}

int32_t create_missing_indexes(uint32_t slot) {
  return create_missing_catalogue_indexes(server_database, server_views[slot]);
}

int64_t get_transaction_count() {
  int64_t count = 0;
  int32_t rc = db_query_transaction_count(server_database, &count);
  return rc < 0 ? rc : count;
}

int32_t close_server_database() {
  int32_t rc = db_close_database(server_database);
  forget_handles();
  return rc;
}

bool defragment_due(int64_t transaction_count, str_desc computer, str_desc excluded_computer) {
  if (transaction_count <= defragment_threshold) return false;
  if (computer.size() > computer_name_limit) computer = computer.substr(0, computer_name_limit);
  return !equal_folded(computer, excluded_computer);
}

bool defragment_due_at_start(int64_t transaction_count) {
  ini_text excluded = read_ini_text(server_settings_file, "settings", "no_defrag_computer",
                                    default_no_defrag_computer, 64);
  std::string computer = computer_name();
  return defragment_due(transaction_count, computer, excluded.value);
}

}  // namespace tavrin
