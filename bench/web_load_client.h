// A load client that opens a new connection for every request and reads
// each reply until the server closes it, as a browser reads a reply without
// Content-Length ("Connection: close"). Used beside wrk, which handles such
// a reply badly: at the close it counts a read error and opens two
// connections, closing the first at once; those early closes leave the
// client's ports in TIME_WAIT and cap any server at about 14,000 requests/s
// on loopback (nginx too, when its reply has no Content-Length).
//
// run_close_delimited_load: `threads` threads (pinned to cores
// `first_core`.. ), `connections` connections spread over them, for
// `seconds`; connection i comes from 127.0.0.(1 + i % sources). A request
// counts when its reply starts with "HTTP/1.1 200" and ends with the
// close; anything else (refused, reset, other status) is an error. Latency
// runs from the connect to the close.
//
// run_close_delimited_requests is the same with a request of the caller's
// for every connection: `next_request(i, reply)` gives connection i's next
// request from the bytes of its previous reply (empty before the first;
// the first 4 KiB).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace web_load_client {

struct result {
  double requests_per_second = 0, p50_ms = 0, p99_ms = 0;
  uint64_t requests = 0, errors = 0;
};

using clock_type = std::chrono::steady_clock;
using request_source = std::function<std::string(size_t connection, const std::string& reply)>;
constexpr size_t kept_reply_bytes = 4096;

struct connection {
  int socket = -1;
  size_t index = 0;
  uint32_t source = 0;
  size_t sent = 0;
  bool status_checked = false, status_ok = false;
  std::string request;
  std::string reply;  // the reply's first bytes
  clock_type::time_point begin;
};

struct worker {
  std::vector<double> latencies_ms;
  uint64_t requests = 0, errors = 0;
};

inline void pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

inline bool open_connection(connection& c, int epoll, uint16_t port,
                            const request_source& next_request) {
  c.request = next_request(c.index, c.reply);
  c.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (c.socket < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000000u + c.source);
  ::bind(c.socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  c.sent = 0;
  c.status_checked = c.status_ok = false;
  c.reply.clear();
  c.begin = clock_type::now();
  ::connect(c.socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT;
  ev.data.ptr = &c;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.socket, &ev) == 0;
}

inline void finish(connection& c, worker& w, bool ok) {
  ::close(c.socket);
  c.socket = -1;
  if (ok) {
    ++w.requests;
    w.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(clock_type::now() - c.begin).count());
  } else {
    ++w.errors;
  }
}

// Sends the request, reads the reply; true when the connection is done.
inline bool on_event(connection& c, int epoll, uint32_t events, worker& w) {
  const std::string& request = c.request;
  if (c.sent < request.size() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    ssize_t n = ::send(c.socket, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) {
      finish(c, w, false);
      return true;
    }
    if (n > 0) c.sent += size_t(n);
    if (c.sent == request.size()) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &c;
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.socket, &ev);
    }
  }
  if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP))) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(c.socket, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.reply.size() < kept_reply_bytes)
        c.reply.append(buffer, std::min(size_t(n), kept_reply_bytes - c.reply.size()));
      if (!c.status_checked && c.reply.size() >= 12) {
        c.status_checked = true;
        c.status_ok = c.reply.compare(0, 12, "HTTP/1.1 200") == 0;
      }
      continue;
    }
    if (n == 0) {
      finish(c, w, c.status_ok && c.sent == request.size());
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    finish(c, w, false);
    return true;
  }
}

inline void run_worker(int core, uint16_t port, const request_source& next_request,
                       std::vector<connection>& connections, clock_type::time_point end,
                       worker& w) {
  pin(core);
  int epoll = ::epoll_create1(0);
  for (connection& c : connections)
    if (!open_connection(c, epoll, port, next_request)) ++w.errors;
  epoll_event events[256];
  while (clock_type::now() < end) {
    int n = ::epoll_wait(epoll, events, 256, 100);
    for (int i = 0; i < n; ++i) {
      connection& c = *static_cast<connection*>(events[i].data.ptr);
      if (on_event(c, epoll, events[i].events, w) && clock_type::now() < end)
        if (!open_connection(c, epoll, port, next_request)) ++w.errors;
    }
  }
  for (connection& c : connections)
    if (c.socket >= 0) ::close(c.socket);
  ::close(epoll);
}

inline result run_close_delimited_requests(uint16_t port, const request_source& next_request,
                                           int seconds, int connections, int threads,
                                           int first_core, uint32_t sources) {
  std::vector<std::vector<connection>> groups(static_cast<size_t>(threads));
  for (int i = 0; i < connections; ++i) {
    connection c;
    c.index = size_t(i);
    c.source = 1 + uint32_t(i) % sources;
    groups[size_t(i % threads)].push_back(c);
  }
  std::vector<worker> workers(static_cast<size_t>(threads));
  auto end = clock_type::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back(run_worker, first_core + t, port, std::cref(next_request),
                         std::ref(groups[size_t(t)]), end, std::ref(workers[size_t(t)]));
  for (std::thread& t : running) t.join();
  result r;
  std::vector<double> all;
  for (const worker& w : workers) {
    r.requests += w.requests;
    r.errors += w.errors;
    all.insert(all.end(), w.latencies_ms.begin(), w.latencies_ms.end());
  }
  r.requests_per_second = double(r.requests) / seconds;
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[all.size() * 99 / 100];
  }
  return r;
}

inline result run_close_delimited_load(uint16_t port, const std::string& path, int seconds,
                                       int connections, int threads, int first_core,
                                       uint32_t sources) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  return run_close_delimited_requests(
      port, [&request](size_t, const std::string&) { return request; }, seconds, connections,
      threads, first_core, sources);
}

}  // namespace web_load_client
