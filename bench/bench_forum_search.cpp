// The forum search over one domain of 100,000 messages of about 1 KiB of
// HTML (1,000 discussions of 100 messages), a two-keyword query found in
// about one message in two hundred.
//
//   search/ours:   search_forum with the pauses between slices left out
//                  (the pure cost of the walk, the plain text and the find)
//   search/sqlite: one query over a table of the same plain texts,
//                  SELECT count(*) ... WHERE instr(upper(text), ?) > 0 AND
//                  instr(upper(text), ?) > 0
//
// Printed after the runs: both times and the ratio ours / SQLite. Then one
// search with its real slices and pauses while another thread renders the
// discussion page of 100 messages over and over, each inside its own
// transaction as the page dispatch does: the p99 and the largest latency of
// those page requests.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_groupuser2.h"
#include "tcpip/tcp_blocks.h"
#include "web/forum_model.h"
#include "web/action_parameters.h"
#include "web/forum_pages.h"
#include "web/portal_pages.h"
#include "web/forum_search.h"
#include "web/handler_state.h"
#include "web/search_text.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t domain = 7;
constexpr uint32_t discussions = 1000;
constexpr uint32_t messages_per_discussion = 100;
constexpr int64_t author = 500;
constexpr uint32_t visitor_handler = 5;
// Lower case and singular on purpose of the test: the planted text reads "Lanterns of the
// HARBOUR", so a hit needs case folding and a match inside a longer word.
const char* const query = "lantern harbour";

struct fixture {
  fs::path folder;
  sqlite3* sqlite = nullptr;
  // Counted while the messages are generated, not by either search, so each benchmark's result is
  // checked against an independent number.
  int32_t expected_hits = 0;
};
// Null until main sets it. The benchmarks are registered before main runs but read this only when
// they are run, so the fixture must be made first.
fixture* shared = nullptr;

// No entry contains either keyword, so only the planted phrase can make a message match. The
// accented words are UTF-8 bytes, which gives both searches text beyond ASCII.
const char* const vocabulary[] = {
    "the",    "boat",   "sails",  "into",   "a",      "quiet",  "bay",    "where",
    "gulls",  "circle", "over",   "nets",   "drying", "in",     "warm",   "evening",
    "light",  "while",  "old",    "crews",  "talk",   "about",  "weather", "and",
    "fish",   "market", "prices", "near",   "pier",   "rope",   "anchor", "tide",
    "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "voil\xC3\xA0", "na\xC3\xAFve"};

// About 1 KiB of HTML; one message in two hundred holds both keywords.
std::string message_html(std::mt19937& random, bool hit) {
  std::string html = "<div>";
  size_t words = std::size(vocabulary);
  // The longest step is 15 bytes ("<b>evening</b> "), so the loop ends at 1000 to 1014 bytes and
  // the closing tag brings the message to 1006 to 1020.
  while (html.size() < 1000) {
    uint32_t r = random();
    const char* word = vocabulary[r % words];
    // One random number picks both the word and its markup: r = 26 gives "<b>prices</b> ", r = 29
    // gives "rope<br>". A multiple of both 13 and 29 is set in bold, as that test comes first.
    if (r % 13 == 0)
      html += std::string("<b>") + word + "</b> ";
    else if (r % 29 == 0)
      html += std::string(word) + "<br>";
    else
      html += std::string(word) + " ";
    // The phrase goes in exactly once. The window of 401 to 419 bytes is wider than the longest
    // step of 15, so no run of words can jump over it, and the phrase's own 24 bytes then carry
    // the size past its end.
    if (hit && html.size() > 400 && html.size() < 420) html += "Lanterns of the HARBOUR ";
  }
  return html + "</div>";
}

// Fills both databases from one generator with a fixed seed, so every run searches the same texts
// and expects the same hits.
void put_rows(sqlite3* sqlite, int32_t& hits) {
  std::mt19937 random(11);
  uint8_t user[web_user_row_size] = {};
  put_i64le(user + web_user_number, author);
  uint8_t domain_row[domain_row_size] = {};
  put_u32le(domain_row + domain_row_id, domain);
  domain_row[domain_group_level] = 6;
  uint8_t topic[topic_row_size] = {};
  put_u32le(topic + topic_domain, domain);
  put_u32le(topic + topic_id, 1);
  topic[topic_view_level] = topic[topic_post_level] = 6;
  {
    server_transaction transaction;
    insert_row(server_tables[table_groupuser2], user, sizeof user);
    insert_row(server_tables[table_domain5], domain_row, sizeof domain_row);
    insert_row(server_tables[table_topic], topic, sizeof topic);
  }
  sqlite3_exec(sqlite, "CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT)", nullptr, nullptr,
               nullptr);
  // One transaction spans the whole fill; without it SQLite would commit each of the 100,000
  // inserts on its own.
  sqlite3_exec(sqlite, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(sqlite, "INSERT INTO texts(text) VALUES(?)", -1, &insert, nullptr);
  for (uint32_t d = 1; d <= discussions; ++d) {
    // One transaction for each discussion, holding its row, its 100 message rows and their texts.
    server_transaction transaction;
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, domain);
    put_u32le(row + discussion_id, d);
    put_u32le(row + discussion_topic, 1);
    char stamp[16];
    // Stamps rise with d and stay valid dates: d = 599 gives January 25, 23:59, and d = 600 gives
    // February 1, 00:00. The text is 14 digits and a terminator, which fits the 16 bytes; only the
    // digits are copied into the rows.
    std::snprintf(stamp, sizeof stamp, "2030%02u%02u%02u%02u00", 1 + d / 600, 1 + d / 24 % 25,
                  d % 24, d % 60);
    std::memcpy(row + discussion_dtf, stamp, 14);
    put_utf16_field(row + discussion_subject, forum_name_units, u"Harbour talk");
    put_i64le(row + discussion_author, author);
    put_u32le(row + discussion_last_message_nr, messages_per_discussion);
    insert_row(server_tables[table_discussion], row, sizeof row);
    for (uint32_t n = 1; n <= messages_per_discussion; ++n) {
      bool hit = random() % 200 == 0;
      std::string html = message_html(random, hit);
      uint8_t m[message_row_size] = {};
      put_u32le(m + message_domain, domain);
      put_u32le(m + message_discussion, d);
      put_u32le(m + message_nr, n);
      put_u32le(m + message_topic, 1);
      put_i64le(m + message_author, author);
      std::memcpy(m + message_posted, stamp, 14);
      put_u64le(m + message_text_id,
                store_message_text(reinterpret_cast<const uint8_t*>(html.data()), html.size()));
      insert_row(server_tables[table_message], m, sizeof m);
      // Converts in place, so it has to come after store_message_text: our side keeps the HTML and
      // must strip it during the search, while SQLite gets the finished plain text.
      html_to_plain_text(html);
      sqlite3_bind_text(insert, 1, html.data(), int(html.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      if (hit) ++hits;
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(sqlite, "COMMIT", nullptr, nullptr, nullptr);
}

// Builds the state both benchmarks share. The folder carries the process id, so runs side by side
// do not meet, and is emptied first because leftover databases would clash with the new rows.
fixture* make_fixture() {
  auto* f = new fixture;
  f->folder = fs::temp_directory_path() / ("tavrin_bench_search_" + std::to_string(::getpid()));
  fs::remove_all(f->folder);
  fs::create_directories(f->folder);
  if (open_server_database((f->folder / server_database_file).string()) != 0) std::abort();
  if (sqlite3_open((f->folder / "texts.sqlite").string().c_str(), &f->sqlite) != SQLITE_OK)
    std::abort();
  put_rows(f->sqlite, f->expected_hits);
  clear_handler_state(visitor_handler);
  handler_state(visitor_handler).language = 1;
  handler_state(visitor_handler).user_number = author;
  return f;
}

void no_pause() {}

// The search's hits go to a socket whose far end a thread drains, as a
// browser would read them.
int32_t run_our_search() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  // Must be running before the search writes: with nobody reading, a full socket buffer could
  // block the search. Its loop ends when the near end is closed.
  std::thread reader([far = ends[1]] {
    char buffer[65536];
    while (::read(far, buffer, sizeof buffer) > 0) {
    }
    ::close(far);
  });
  tcp_handler connection;
  connection.connection = make_tcp_connection(ends[0], false);
  std::string reply;
  begin_reply_buffer(connection, reply);
  page_buffer page(list_page_capacity);
  int32_t hits = search_forum(visitor_handler, page, connection, query, domain);
  // The order matters from here: flush while the reply buffer is still attached, then detach it,
  // then close. The join comes last, since the reader waits for that close and joining earlier
  // would hang.
  flush_reply(connection);
  end_reply_buffer(connection);
  TCP_close_connection(connection.connection);
  reader.join();
  return hits;
}

void BM_search_ours(benchmark::State& state) {
  set_search_pause(no_pause);
  int32_t hits = 0;
  for (auto _ : state) hits = run_our_search();
  // Ends the override, so that the latency run after the benchmarks searches with its real pauses.
  set_search_pause(nullptr);
  if (hits != shared->expected_hits) state.SkipWithError("unexpected hit count");
  state.counters["hits"] = hits;
}

void BM_search_sqlite(benchmark::State& state) {
  sqlite3_stmt* select = nullptr;
  // instr gives a position from 1, or 0 when nothing is found. It compares case, so the text is
  // folded by upper and the keywords are bound in capitals.
  sqlite3_prepare_v2(shared->sqlite,
                     "SELECT count(*) FROM texts WHERE instr(upper(text), ?1) > 0 AND "
                     "instr(upper(text), ?2) > 0",
                     -1, &select, nullptr);
  int hits = 0;
  for (auto _ : state) {
    sqlite3_bind_text(select, 1, "LANTERN", -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, "HARBOUR", -1, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) hits = sqlite3_column_int(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (hits != shared->expected_hits) state.SkipWithError("unexpected hit count");
  state.counters["hits"] = hits;
}

BENCHMARK(BM_search_ours)->Name("search/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_search_sqlite)->Name("search/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);

// Page latencies while one search runs with its slices and pauses.
void print_page_latency_during_search() {
  std::atomic<bool> searching{true};
  std::vector<double> latencies;
  std::thread pages([&] {
    // A handler number of its own keeps the page's state apart from that of the search running on
    // the other thread.
    const uint32_t page_handler = visitor_handler + 1;
    clear_handler_state(page_handler);
    handler_state(page_handler).language = 1;
    handler_state(page_handler).user_number = author;
    while (searching.load()) {
      // The clock starts before the transaction is opened, so time spent waiting for the search to
      // let go counts as latency. No socket is involved; the page is only rendered into the reply.
      auto start = std::chrono::steady_clock::now();
      tcp_handler connection;
      std::string reply;
      begin_reply_buffer(connection, reply);
      {
        server_transaction transaction;
        write_discussion_page(page_handler, connection, domain, 1, 500, 1, 100);
      }
      end_reply_buffer(connection);
      latencies.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  });
  auto start = std::chrono::steady_clock::now();
  int32_t hits = run_our_search();
  double search_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  searching = false;
  // The vector has no lock: it belongs to the page thread until this join, and only then may it be
  // sorted.
  pages.join();
  std::sort(latencies.begin(), latencies.end());
  // With 250 pages the index is 247, the 248th smallest. Up to 100 pages it is the last one, so
  // p99 then equals the largest. The empty case is taken first because size() - 1 would wrap
  // around.
  double p99 = latencies.empty() ? 0 : latencies[std::min(latencies.size() - 1,
                                                          latencies.size() * 99 / 100)];
  std::printf(
      "search with slices and pauses: %.0f ms, %d hits; %zu discussion pages meanwhile: p99 "
      "%.1f ms, largest %.1f ms\n",
      search_ms, hits, latencies.size(), p99, latencies.empty() ? 0 : latencies.back());
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavrin::shared = tavrin::make_fixture();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.seconds("search/ours");
  double theirs = reporter.seconds("search/sqlite");
  double load[3] = {};
  // A printed load of -1 means that the system gave none.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("\nmilliseconds per search: ours %.1f, SQLite %s %.1f, ratio %.2f (target <= 2); "
              "load average %.2f\n",
              ours * 1e3, sqlite3_libversion(), theirs * 1e3, theirs > 0 ? ours / theirs : 0.0,
              load[0]);
  // Needs the fixture's database still open, so it runs before the closing below; the folder is
  // removed only after both databases are closed.
  tavrin::print_page_latency_during_search();
  sqlite3_close(tavrin::shared->sqlite);
  tavrin::close_server_database();
  std::filesystem::remove_all(tavrin::shared->folder);
  benchmark::Shutdown();
  return 0;
}
