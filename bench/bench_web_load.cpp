// The web listener against nginx-light: both serve the same files from a
// www/ folder and a 4 KiB page (ours from memory, nginx from a cached
// file), each pinned to cores 0-3 in a process of its own; wrk (on the
// other cores) runs
//   wrk -t4 -c100 -d10s -H "Connection: close" --latency URL
// so that every request opens a new connection, as the web server builds
// them. Printed per target: requests/s, p50 and p99 latency, and the ratios
// ours / nginx. Then the resident memory that 512 connections waiting in
// the two-byte sniff cost the web process.
//
// The page dispatch: "/tavrin3.css" (the embedded style sheet) beside nginx
// serving the same file, and the portal ("/default.html") of a database with
// 20 domains and 10 other servers (no reference; printed alone). Meanwhile a
// probe thread of our process takes a database transaction every 16 ms, as
// the world's tick does, and its p99 wait for the database lock is printed.
//
// The forum pages (no reference; printed alone): the discussion page of 100
// messages of 1 KiB by 20 member authors and the panel page of 100
// discussions, as a visitor without account sees them, with the time one
// page spends inside its database transaction, measured in the server
// process before it starts listening.
//
// The mini-chat poll (no reference; printed alone): 200 clients of
// web_load_client.h from 127.0.0.1-20 each poll "/jchat.html" of one
// domain with a mini-chat (a cabin record, no cabin connection) on a new
// connection per poll, acknowledging the line each answer carries and
// sending back the cookie the first reply set; the first poll of each
// carries a line, as a page's first post does. Meanwhile a poster posts a
// line every 100 ms. Printed: polls/s against 5,000, and the p99 and the
// longest time cabin_lock() was held in the server during the load (its
// hold-time histogram, read before and after from "cabin_hold.txt").
//
// wrk reads a reply that ends with the close (ours: no Content-Length, as
// built) badly: it counts a read error and connects twice, closing the
// first connection at once, and those closes leave its ports in TIME_WAIT
// until connect() itself caps the rate near 14,000 requests/s, whatever the
// server (nginx too when its reply has no Content-Length). So each
// hook-served target is also measured with web_load_client.h, which opens
// one connection per request and reads until the close, for both servers
// alike: 100 clients on cores 4-7 from 127.0.0.1-4 (25 each, within the
// 64 connections one address may hold). Its latency runs from the connect.
//
// Settings (environment): TAVRIN_WEB_SECONDS (wrk's duration, default 10),
// TAVRIN_WEB_CONNECTIONS (wrk's connections, default 100),
// TAVRIN_WEB_WRK_OUTPUT (when set, wrk's whole report goes to stderr),
// TAVRIN_WEB_HOLD (experiments: start both servers, print their ports and
// process ids, and wait to be killed), TAVRIN_WEB_FORUM_ONLY (when set, only
// the forum pages and the probe are measured), TAVRIN_WEB_PAGE_RUNS (how
// many times each forum page is built for its time inside the transaction,
// default 200).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/program_resources.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_groupuser2.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/services/url_list.h"
#include "tcpip/tcp_blocks.h"
#include "web/forum_model.h"
#include "web/get_page_dispatch.h"
#include "server/services/cabins.h"
#include "web/portal_pages.h"
#include "web/post_actions.h"
#include "web/tcp_server.h"
#include "web/web_connection.h"
#include "bench/web_load_client.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

constexpr size_t page_bytes = 4096;
constexpr size_t file_bytes = 17 * 1024;

std::string page_text() {
  std::string page = "<html><body>";
  while (page.size() < page_bytes - 16) page += "tavrin web page ";
  page.resize(page_bytes - 15);
  return page + "</body></html>\n";
}

void pin_to_cores(int first, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = first; c < first + count; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool port_answers(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void wait_for_port(uint16_t port) {
  for (int i = 0; i < 3000 && !port_answers(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void wait_for_file(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The embedded style sheet's bytes.
std::string style_sheet() {
  const program_resource* r = find_program_resource(style_sheet_resource);
  return r ? std::string(reinterpret_cast<const char*>(r->data) + 5, r->size - 5) : std::string();
}

// 20 domains with two panels each and 10 other servers seen lately.
void seed_portal_database() {
  server_transaction transaction;
  for (uint32_t id = 1; id <= 20; ++id) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, id);
    std::u16string name = u"Domain " + std::u16string(1, char16_t(u'A' + id));
    for (size_t i = 0; i < name.size(); ++i) put_u16le(row + domain_name + 2 * i, name[i]);
    for (uint32_t line = 0; line < 4; ++line)
      for (uint32_t i = 0; i < 20; ++i)
        put_u16le(row + domain_description + 64 * line + 2 * i, char16_t(u'a' + i));
    std::memset(row + domain_picture, int(id), 16);
    row[domain_group_level] = 6;
    insert_row(server_tables[table_domain5], row, sizeof row);
    for (uint32_t topic = 1; topic <= 2; ++topic) {
      uint8_t panel[topic_row_size] = {};
      put_u32le(panel + topic_domain, id);
      put_u32le(panel + topic_id, topic);
      put_u32le(panel + topic_order, topic);
      put_u32le(panel + topic_message_count, id * 7 + topic);
      insert_row(server_tables[table_topic], panel, sizeof panel);
    }
  }
  uint32_t now = uint32_t(
      (uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()) * 10000000ull + 116444736000000000ull) / 3000000000ull);
  for (uint8_t id = 1; id <= 10; ++id) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, id, 16);
    std::memset(row + server_url_server_id, id, 8);
    std::string host = "server" + std::to_string(id) + ".example";
    std::memcpy(row + server_url_host, host.data(), host.size());
    put_u16le(row + server_url_port, uint16_t(13000 + id));
    put_u16le(row + server_url_domain_name, u'S');
    put_f32le(row + server_url_daily_mean, float(id));
    put_u32le(row + server_url_info_time, now - id * 30);
    insert_row(server_tables[table_server_url2], row, sizeof row);
  }
}

constexpr uint32_t forum_domain = 21;
constexpr uint32_t forum_authors = 20;
constexpr uint32_t forum_discussions = 100;
constexpr uint32_t forum_messages = 100;
constexpr size_t forum_text_bytes = 1024;
const char forum_discussion_path[] = "/domain21/messages.html?a=4&p=1&d=1&m1=1&m2=100";
const char forum_panel_path[] = "/domain21/messages.html?a=1&p=1&d=0&s=-1";

// A stamp on 2026-03-01, `second` seconds after 10:00:00.
std::string forum_stamp(uint32_t second) {
  char text[24];
  std::snprintf(text, sizeof text, "20260301%02u%02u%02u", 10 + second / 3600 % 10,
                second / 60 % 60, second % 60);
  return std::string(text, 14);
}

// A domain whose panel holds 100 discussions; the first one holds 100
// messages of 1 KiB written by 20 members.
void seed_forum_database() {
  server_transaction transaction;
  uint8_t domain_row[domain_row_size] = {};
  put_u32le(domain_row + domain_row_id, forum_domain);
  domain_row[domain_group_level] = 6;
  insert_row(server_tables[table_domain5], domain_row, sizeof domain_row);
  for (uint32_t a = 1; a <= forum_authors; ++a) {
    uint8_t user[web_user_row_size] = {};
    put_i64le(user + web_user_number, int64_t(a));
    put_u64le(user + web_user_cookie, 0xC00C1E00u + a);
    std::memcpy(user + web_user_expire, "20990101", 8);
    user[web_user_has_account] = 1;
    user[web_user_has_nickname] = 1;
    std::memset(user + web_user_signature, int(a), 16);
    std::u16string name = u"Author " + std::u16string(1, char16_t(u'A' + a));
    for (size_t i = 0; i < name.size(); ++i)
      put_u16le(user + web_user_display_name + 2 * i, name[i]);
    insert_row(server_tables[table_groupuser2], user, sizeof user);
    uint8_t member[member_row_size] = {};
    put_u32le(member + member_domain_id, forum_domain);
    std::memset(member + member_signature, int(a), 16);
    member[member_rank] = 1;
    insert_row(server_tables[table_members2], member, sizeof member);
  }
  uint8_t panel[topic_row_size] = {};
  put_u32le(panel + topic_domain, forum_domain);
  put_u32le(panel + topic_id, 1);
  put_u32le(panel + topic_order, 1);
  put_u16le(panel + topic_name, u'P');
  put_u32le(panel + topic_message_count, forum_discussions + forum_messages - 1);
  panel[topic_view_level] = 6;
  panel[topic_post_level] = 6;
  insert_row(server_tables[table_topic], panel, sizeof panel);
  std::string text;
  while (text.size() < forum_text_bytes) text += "<b>forum</b> message text ";
  text.resize(forum_text_bytes);
  for (uint32_t d = 1; d <= forum_discussions; ++d) {
    uint32_t count = d == 1 ? forum_messages : 1;
    std::string stamp = forum_stamp(d);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, forum_domain);
    put_u32le(row + discussion_id, d);
    put_u32le(row + discussion_topic, 1);
    std::memcpy(row + discussion_dtf, stamp.data(), 14);
    put_u16le(row + discussion_subject, u'S');
    put_i64le(row + discussion_author, int64_t(d % forum_authors + 1));
    put_u32le(row + discussion_last_message_nr, count);
    insert_row(server_tables[table_discussion], row, sizeof row);
    for (uint32_t nr = 1; nr <= count; ++nr) {
      uint8_t m[message_row_size] = {};
      put_u32le(m + message_domain, forum_domain);
      put_u32le(m + message_discussion, d);
      put_u32le(m + message_nr, nr);
      put_u32le(m + message_topic, 1);
      put_i64le(m + message_author, int64_t((d + nr) % forum_authors + 1));
      std::memcpy(m + message_posted, stamp.data(), 14);
      put_u64le(m + message_text_id,
                store_message_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      insert_row(server_tables[table_message], m, sizeof m);
    }
  }
}

constexpr uint32_t minichat_domain = 30;
constexpr int minichat_clients = 200;
constexpr uint32_t minichat_sources = 20;  // 10 callers an address, within its 16

// A domain whose pages are shown, with a cabin record so that its
// mini-chat is served.
void seed_minichat_domain() {
  {
    server_transaction transaction;
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, minichat_domain);
    row[domain_group_level] = 6;
    insert_row(server_tables[table_domain5], row, sizeof row);
  }
  cabin_guard guard;
  cabin_record cabin;
  cabin.domain_id = minichat_domain;
  cabin_table().push_back(cabin);
}

// Writes the cabin lock's hold-time histogram to "cabin_hold.txt" every
// 200 ms: the number of holds and the longest (ns), then "bucket count"
// for every bucket that is not empty.
void run_hold_writer() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cabin_hold_histogram h = read_cabin_hold_histogram();
    {
      std::ofstream out("cabin_hold.tmp");
      out << h.holds << " " << h.longest_ns << "\n";
      for (uint32_t i = 0; i < cabin_hold_buckets; ++i)
        if (h.counts[i]) out << i << " " << h.counts[i] << "\n";
    }
    std::rename("cabin_hold.tmp", "cabin_hold.txt");
  }
}

cabin_hold_histogram read_hold_file(const fs::path& file) {
  cabin_hold_histogram h;
  std::ifstream in(file);
  in >> h.holds >> h.longest_ns;
  uint32_t bucket = 0;
  uint64_t count = 0;
  while (in >> bucket >> count)
    if (bucket < cabin_hold_buckets) h.counts[bucket] = count;
  return h;
}

// The holds counted between two readings.
cabin_hold_histogram hold_difference(const cabin_hold_histogram& after,
                                     const cabin_hold_histogram& before) {
  cabin_hold_histogram d = after;
  d.holds -= before.holds;
  for (uint32_t i = 0; i < cabin_hold_buckets; ++i) d.counts[i] -= before.counts[i];
  return d;
}

std::string minichat_post_request(uint16_t port, const std::string& form,
                                  const std::string& cookie) {
  return "POST /jchat.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") +
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// A page's side of the poll: the number of the line a reply carried (-1
// when it carried none) and the cookie it set.
struct minichat_page {
  bool started = false;
  int64_t last_number = -1;
  uint64_t lines_received = 0;
  std::string cookie;

  void read_reply(const std::string& reply) {
    size_t at = reply.find("Set-Cookie: ");
    if (at != std::string::npos) {
      size_t end = reply.find_first_of(";\r", at + 12);
      cookie = reply.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
    }
    size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos || reply.size() < body + 14) return;
    std::string number = reply.substr(body + 4, 10);
    if (number.find_first_not_of("0123456789") != std::string::npos) return;
    int64_t received = std::atoll(number.c_str());
    lines_received += received != last_number;
    last_number = received;
  }
  std::string next_form(uint32_t session, const std::string& line) {
    std::string form = "id=" + std::to_string(minichat_domain) + "&session=" +
                       std::to_string(session) + "&lastrcv=" + std::to_string(last_number);
    if (!started || !line.empty()) form += "&line=" + (line.empty() ? std::string("hello") : line);
    started = true;
    return form;
  }
};

// One POST of the poster on a new connection from 127.0.0.21; the reply.
std::string post_once(uint16_t port, const std::string& request) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000015u);
  ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
  }
  ::close(s);
  return reply;
}

struct minichat_result {
  double polls_per_second = 0, p50_ms = 0, p99_ms = 0;
  uint64_t errors = 0, lines_posted = 0, lines_received = 0;  // by the polling pages
};

// 200 polling pages and a poster posting a line every 100 ms.
minichat_result run_minichat_load(uint16_t port, int seconds) {
  std::atomic<bool> done{false};
  uint64_t posted = 0;
  std::thread poster([&] {
    minichat_page page;
    for (uint64_t n = 1; !done.load(); ++n) {
      std::string line = "line+" + std::to_string(n) + "+from+the+poster+%3A%29";
      page.read_reply(post_once(port, minichat_post_request(port, page.next_form(100000, line),
                                                            page.cookie)));
      ++posted;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<minichat_page> pages(minichat_clients);
  web_load_client::result r = web_load_client::run_close_delimited_requests(
      port,
      [&pages, port](size_t i, const std::string& reply) {
        minichat_page& page = pages[i];
        page.read_reply(reply);
        return minichat_post_request(port, page.next_form(uint32_t(i + 1), ""), page.cookie);
      },
      seconds, minichat_clients, 4, 4, minichat_sources);
  done.store(true);
  poster.join();
  minichat_result out;
  out.polls_per_second = r.requests_per_second;
  out.p50_ms = r.p50_ms;
  out.p99_ms = r.p99_ms;
  out.errors = r.errors;
  out.lines_posted = posted;
  for (const minichat_page& page : pages) out.lines_received += page.lines_received;
  return out;
}

struct page_time {
  double wall_us = 0;       // the median of the runs
  double processor_us = 0;  // the thread's processor time, the median of the runs
};

double thread_processor_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The time one page spends inside its transaction.
page_time forum_page_time(const char* path_and_query) {
  std::string text(path_and_query);
  std::string path = text.substr(0, text.find('?'));
  url_record url{};
  std::snprintf(url.rest, sizeof url.rest, "%s", text.substr(text.find('?')).c_str());
  http_request request;
  request.url = &url;
  std::vector<double> times, processor;
  const char* env_runs = std::getenv("TAVRIN_WEB_PAGE_RUNS");
  int runs = env_runs && *env_runs ? std::max(std::atoi(env_runs), 1) : 200;
  for (int i = 0; i < runs; ++i) {
    tcp_handler connection;
    std::string reply;
    begin_reply_buffer(connection, reply);
    auto begin = std::chrono::steady_clock::now();
    double processor_begin = thread_processor_us();
    serve_get_page(0, connection, path.c_str(), request);
    processor.push_back(thread_processor_us() - processor_begin);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
            .count());
    end_reply_buffer(connection);
  }
  return {median(times), median(processor)};
}

// Takes a transaction every 16 ms and keeps the p99 of the waits for the
// lock in "probe.txt" (microseconds and sample count), rewritten every 64
// samples.
void run_lock_probe() {
  std::vector<double> waits;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    auto begin = std::chrono::steady_clock::now();
    {
      server_transaction transaction;
      waits.push_back(std::chrono::duration<double, std::micro>(
                          std::chrono::steady_clock::now() - begin)
                          .count());
    }
    if (waits.size() % 64 == 0) {
      std::vector<double> sorted = waits;
      std::sort(sorted.begin(), sorted.end());
      std::ofstream("probe.tmp") << sorted[sorted.size() * 99 / 100] << " " << sorted.size() << "\n";
      std::rename("probe.tmp", "probe.txt");
    }
  }
}

// Our web listener in a child process on cores 0-3: "/page.html" from the
// GET hook, the style sheet and the portal from the page dispatch, every
// other path from www/.
pid_t start_ours(const fs::path& folder, uint16_t port) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  pin_to_cores(0, 4);
  fs::current_path(folder);
  static const std::string page = page_text();
  http_server_config& config = web_server_config();
  if (open_server_database(server_database_file) != 0) ::_exit(2);
  load_own_host_names(13000);
  seed_portal_database();
  seed_forum_database();
  start_cabin_thread();
  seed_minichat_domain();
  std::thread(run_hold_writer).detach();
  {
    page_time discussion = forum_page_time(forum_discussion_path);
    page_time panel = forum_page_time(forum_panel_path);
    std::ofstream("forum_db.txt") << discussion.wall_us << " " << panel.wall_us << " "
                                  << discussion.processor_us << " " << panel.processor_us << "\n";
  }
  std::thread(run_lock_probe).detach();
  config.access_hook = [](uint32_t, tcp_handler&, http_path path, http_request&) {
    std::string p(path);
    return p == "/page.html" || p == "/tavrin3.css" || p == "/default.html" ||
           p == "/domain21/messages.html" || p == "/jchat.html";
  };
  config.post_action_hook = serve_post_action;
  config.get_page_hook = [](uint32_t index, tcp_handler& handler, http_path path,
                            http_request& request) {
    if (std::string(path) == "/page.html")
      CS_write(handler, page, 6);
    else
      serve_get_page(index, handler, path, request);
  };
  tcp_server_loop_options options;
  options.port = port;
  options.procedure = web_connection_proc;
  options.mode = 1;
  ::_exit(tcp_server_loop(options) == 0 ? 0 : 1);
}

pid_t start_nginx(const fs::path& folder, uint16_t port) {
  fs::path conf = folder / "nginx.conf";
  std::ofstream(conf) << "worker_processes 4;\ndaemon off;\nuser root;\npid "
                      << (folder / "nginx.pid").string() << ";\nerror_log "
                      << (folder / "nginx.err").string()
                      << ";\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
                      << " client_body_temp_path " << folder.string() << ";\n"
                      << " server {\n  listen 127.0.0.1:" << port << ";\n  root "
                      << (folder / "www").string() << ";\n"
                      << "  location = /page.html { alias " << (folder / "page.html").string()
                      << "; }\n }\n}\n";
  std::ofstream(folder / "page.html") << page_text();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  pin_to_cores(0, 4);
  std::string conf_text = conf.string(), prefix = folder.string() + "/";
  ::execlp("nginx", "nginx", "-c", conf_text.c_str(), "-p", prefix.c_str(), nullptr);
  ::_exit(127);
}

void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct load_result {
  double requests_per_second = 0, p50_ms = 0, p99_ms = 0;
  double cpu_us_per_request = 0;  // the server's processor time (close-delimited client)
};

double latency_ms(const std::string& text) {
  double value = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return value / 1000.0;
  if (text.find("ms") != std::string::npos) return value;
  if (text.find('s') != std::string::npos) return value * 1000.0;
  return value;
}

// Runs wrk on cores 4-7 and reads its summary.
load_result run_wrk(uint16_t port, const std::string& path, int seconds, int connections) {
  std::string command =
      "taskset -c 4-7 wrk -t" + std::to_string(connections < 4 ? connections : 4) + " -c" +
      std::to_string(connections) + " -d" + std::to_string(seconds) +
      "s -H 'Connection: close' --latency 'http://127.0.0.1:" + std::to_string(port) + path +
      "' 2>&1";  // quoted: the forum queries hold '&'
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  if (std::getenv("TAVRIN_WEB_WRK_OUTPUT")) std::fputs(out.c_str(), stderr);
  load_result r;
  size_t at = out.find("Requests/sec:");
  if (at != std::string::npos) r.requests_per_second = std::atof(out.c_str() + at + 13);
  at = out.find(" 50% ");
  if (at != std::string::npos) r.p50_ms = latency_ms(out.substr(at + 5, 16));
  at = out.find(" 99% ");
  if (at != std::string::npos) r.p99_ms = latency_ms(out.substr(at + 5, 16));
  return r;
}

// Processor time (user and system, every thread) of a process and of its
// children (nginx's workers), in seconds.
double own_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::vector<std::string> fields;  // from the state (the third field) on
  std::string rest = text.substr(name_end + 2), field;
  for (size_t at = 0; at <= rest.size(); ++at) {
    if (at == rest.size() || rest[at] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += rest[at];
    }
  }
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) /
         double(::sysconf(_SC_CLK_TCK));
}

double cpu_seconds_with_children(pid_t pid) {
  double total = own_cpu_seconds(pid);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= text.size()) continue;
    if (std::atoi(text.c_str() + name_end + 4) == pid) total += own_cpu_seconds(std::atoi(name.c_str()));
  }
  return total;
}

// The same figures from web_load_client.h's close-delimited client.
load_result run_close_delimited(uint16_t port, const std::string& path, int seconds,
                                int connections, pid_t server) {
  double cpu_before = cpu_seconds_with_children(server);
  web_load_client::result r = web_load_client::run_close_delimited_load(
      port, path, seconds, connections, 4, 4, 4);
  double cpu = cpu_seconds_with_children(server) - cpu_before;
  load_result out;
  out.cpu_us_per_request = r.requests ? cpu * 1e6 / double(r.requests) : 0;
  out.requests_per_second = r.requests_per_second;
  out.p50_ms = r.p50_ms;
  out.p99_ms = r.p99_ms;
  return out;
}

void print_pair(const char* label, const std::string& path, const load_result& a,
                const load_result& b, benchmark::State& state) {
  double rps_ratio = b.requests_per_second > 0 ? a.requests_per_second / b.requests_per_second : 0;
  double p99_ratio = b.p99_ms > 0 ? a.p99_ms / b.p99_ms : 0;
  std::printf("%-14s %12.0f %12.0f %8.2fms %8.2fms %8.2fms %8.2fms %8.2f %8.2f\n", label,
              a.requests_per_second, b.requests_per_second, a.p50_ms, b.p50_ms, a.p99_ms,
              b.p99_ms, rps_ratio, p99_ratio);
  state.counters[path + " rps_ratio"] = rps_ratio;
  state.counters[path + " p99_ratio"] = p99_ratio;
}

uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Opens 512 connections that send nothing (from 9 loopback addresses, as one
// address may hold 64) and returns the growth of the process's resident set.
uint64_t sniff_cost_kib(pid_t pid, uint16_t port) {
  uint64_t before = resident_kib(pid);
  std::vector<int> sockets;
  for (int i = 0; i < 512; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000010u + uint32_t(i / 60));
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockets.push_back(s);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  uint64_t after = resident_kib(pid);
  for (int s : sockets) ::close(s);
  return after > before ? after - before : 0;
}

void web_load(benchmark::State& state) {
  const char* env = std::getenv("TAVRIN_WEB_SECONDS");
  int seconds = env && *env ? std::atoi(env) : 10;
  const char* env_connections = std::getenv("TAVRIN_WEB_CONNECTIONS");
  int connections = env_connections && *env_connections ? std::atoi(env_connections) : 100;
  fs::path folder = fs::temp_directory_path() / ("tavrin_web_load_" + std::to_string(::getpid()));
  fs::create_directories(folder / "www");
  std::string file(file_bytes, 'f');
  std::ofstream(folder / "www" / "file17k.html") << file;
  std::ofstream(folder / "www" / "tavrin3.css") << style_sheet();
  fs::permissions(folder, fs::perms::all, fs::perm_options::add);
  for (auto _ : state) {
    uint16_t our_port = free_port(), nginx_port = free_port();
    pid_t ours = start_ours(folder, our_port);
    pid_t nginx = start_nginx(folder, nginx_port);
    wait_for_port(our_port);
    wait_for_port(nginx_port);
    if (std::getenv("TAVRIN_WEB_HOLD")) {  // experiments: keep both up, print their ports
      std::printf("ours %u (pid %d) nginx %u\n", unsigned(our_port), int(ours),
                  unsigned(nginx_port));
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("%-14s %12s %12s %10s %10s %10s %10s %8s %8s\n", "target", "ours req/s",
                "nginx req/s", "ours p50", "nginx p50", "ours p99", "nginx p99", "rps x", "p99 x");
    const bool forum_only = std::getenv("TAVRIN_WEB_FORUM_ONLY") != nullptr;
    std::printf("wrk (one connection per request; reads a close-ended reply as an error):\n");
    for (const char* path : {"/page.html", "/file17k.html", "/tavrin3.css"}) {
      if (forum_only) break;
      print_pair(path, path, run_wrk(our_port, path, seconds, connections),
                 run_wrk(nginx_port, path, seconds, connections), state);
    }
    load_result portal;
    if (!forum_only) portal = run_wrk(our_port, "/default.html", seconds, connections);
    std::printf("%-14s %12.0f %12s %8.2fms %10s %8.2fms   (20 domains, 10 servers; target 5000 req/s)\n",
                "portal", portal.requests_per_second, "-", portal.p50_ms, "-", portal.p99_ms);
    state.counters["portal rps"] = portal.requests_per_second;
    std::printf("close-delimited client (one connection per request, read until the close):\n");
    for (const char* path : {"/page.html", "/tavrin3.css"}) {
      if (forum_only) break;
      load_result a = run_close_delimited(our_port, path, seconds, connections, ours);
      load_result b = run_close_delimited(nginx_port, path, seconds, connections, nginx);
      print_pair(path, std::string("client ") + path, a, b, state);
      double cpu_ratio = b.cpu_us_per_request > 0 ? a.cpu_us_per_request / b.cpu_us_per_request : 0;
      std::printf("%-14s processor time a request: ours %.1f us, nginx %.1f us, ratio %.2f\n", "",
                  a.cpu_us_per_request, b.cpu_us_per_request, cpu_ratio);
      state.counters[std::string("client ") + path + " cpu_ratio"] = cpu_ratio;
    }
    {
      load_result client_portal;
      if (!forum_only)
        client_portal = run_close_delimited(our_port, "/default.html", seconds, connections, ours);
      std::printf("%-14s %12.0f %12s %8.2fms %10s %8.2fms   (20 domains, 10 servers; target 5000 req/s)\n",
                  "portal", client_portal.requests_per_second, "-", client_portal.p50_ms, "-",
                  client_portal.p99_ms);
      std::printf("%-14s processor time a request: %.1f us\n", "", client_portal.cpu_us_per_request);
      state.counters["client portal rps"] = client_portal.requests_per_second;
      double discussion_db_us = 0, panel_db_us = 0, discussion_cpu_us = 0, panel_cpu_us = 0;
      std::ifstream(folder / "forum_db.txt") >> discussion_db_us >> panel_db_us >>
          discussion_cpu_us >> panel_cpu_us;
      struct forum_target {
        const char* name;
        const char* path;
        double db_us;
        double cpu_us;
        const char* note;
      } forum_targets[] = {
          {"discussion", forum_discussion_path, discussion_db_us, discussion_cpu_us,
           "100 messages of 1 KiB, 20 authors; target 2000 req/s"},
          {"panel", forum_panel_path, panel_db_us, panel_cpu_us,
           "100 discussions; target 3000 req/s"},
      };
      for (const forum_target& t : forum_targets) {
        double cpu_before = cpu_seconds_with_children(ours);
        load_result r = run_wrk(our_port, t.path, seconds, connections);
        double cpu = cpu_seconds_with_children(ours) - cpu_before;
        double requests = r.requests_per_second * seconds;
        double cpu_us_per_request = requests > 0 ? cpu * 1e6 / requests : 0;
        std::printf("%-14s %12.0f %12s %8.2fms %10s %8.2fms   (%s; database %.3f ms a page, "
                    "processor %.3f ms there)\n",
                    t.name, r.requests_per_second, "-", r.p50_ms, "-", r.p99_ms, t.note,
                    t.db_us / 1000.0, t.cpu_us / 1000.0);
        std::printf("%-14s processor time a request under load: %.1f us\n", "",
                    cpu_us_per_request);
        state.counters[std::string(t.name) + " rps"] = r.requests_per_second;
        state.counters[std::string(t.name) + " db ms"] = t.db_us / 1000.0;
        state.counters[std::string(t.name) + " page cpu ms"] = t.cpu_us / 1000.0;
        state.counters[std::string(t.name) + " cpu us/request"] = cpu_us_per_request;
      }
      double probe_us = 0, samples = 0;
      std::ifstream(folder / "probe.txt") >> probe_us >> samples;
      std::printf("database lock wait of a 16 ms probe: p99 %.2f ms over %.0f samples (target 5 ms)\n",
                  probe_us / 1000.0, samples);
      state.counters["probe p99 ms"] = probe_us / 1000.0;
    }
    if (!forum_only) {
      wait_for_file(folder / "cabin_hold.txt");
      cabin_hold_histogram before = read_hold_file(folder / "cabin_hold.txt");
      minichat_result m = run_minichat_load(our_port, seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer's next turn
      cabin_hold_histogram during = hold_difference(read_hold_file(folder / "cabin_hold.txt"), before);
      std::printf("%-14s %12.0f %12s %8.2fms %10s %8.2fms   (200 clients, a line every 100 ms: "
                  "%llu lines, %llu received, %llu errors; target 5000 polls/s)\n",
                  "mini-chat", m.polls_per_second, "-", m.p50_ms, "-", m.p99_ms,
                  static_cast<unsigned long long>(m.lines_posted),
                  static_cast<unsigned long long>(m.lines_received),
                  static_cast<unsigned long long>(m.errors));
      double hold_p99_us = cabin_hold_percentile_us(during, 990);
      std::printf("cabin lock held: p99 %.3f ms over %llu holds, longest since start %.3f ms "
                  "(target p99 1 ms)\n",
                  hold_p99_us / 1000.0, static_cast<unsigned long long>(during.holds),
                  double(during.longest_ns) / 1e6);
      state.counters["minichat polls/s"] = m.polls_per_second;
      state.counters["cabin hold p99 ms"] = hold_p99_us / 1000.0;
    }
    uint64_t cost = forum_only ? 0 : sniff_cost_kib(ours, our_port);
    std::printf("512 connections in the sniff: %.1f MiB resident\n", double(cost) / 1024.0);
    state.counters["sniff_512_MiB"] = double(cost) / 1024.0;
    end_process(ours);
    end_process(nginx);
  }
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK(web_load)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
