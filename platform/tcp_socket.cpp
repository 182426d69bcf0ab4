/*
 * Opens TCP listeners, accepts and makes connections, moves bytes and closes sockets without
 * losing the last data sent. A listener holds up to one IPv6 and one IPv4 socket, both watched by
 * its events object; threads wait on that object and then ask for a connection. Errors come back
 * as a named socket_ code or a negated errno. Sending and receiving report a socket that is not
 * ready as zero bytes, so a caller waits with wait_tcp_socket and tries again.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/socket_bind.h"

namespace tavrin {

// Falls back to -1 when errno is 0, so that a failure cannot be mistaken for the 0 that means
// success.
static int negated_errno() { return errno ? -errno : -1; }

constexpr int tcp_buffer_size = 4194304;
// Probing starts after 300 seconds of silence and repeats every 5 seconds; the number of
// unanswered probes allowed stays at the system's setting.
constexpr int tcp_keepalive_idle_s = 300;
constexpr int tcp_keepalive_interval_s = 5;
constexpr int tcp_backlog = 64;

#ifdef TAVRIN_TEST_HOOKS
static std::atomic<bool> ipv6_fault{false};
// Makes opening an IPv6 listening socket fail as if the machine had no IPv6, so that tests can
// reach the fallback to IPv4.
void set_tcp_ipv6_fault(bool on) { ipv6_fault = on; }
static bool ipv6_faulted() { return ipv6_fault.load(); }
#else
static bool ipv6_faulted() { return false; }
#endif

// Stops at the first option the system refuses. Options set before it stay in force and the socket
// stays open, since closing it is left to the caller.
int set_socket_buffers(int s) {
  int size = tcp_buffer_size;
  if (::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return negated_errno();
  if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return negated_errno();
  int on = 1, idle = tcp_keepalive_idle_s, interval = tcp_keepalive_interval_s;
  if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return negated_errno();
  if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) return negated_errno();
  if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
    return negated_errno();
  // Replies go out as a header and then a body: without this the body
  // waits for the peer's delayed acknowledgement of the header.
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return negated_errno();
  return 0;
}

// Binds and listens one socket of the family: 0 with the socket, or the
// code (the socket closed).
static int open_listening_socket(bool ipv6, uint16_t port, int& out) {
  if (ipv6 && ipv6_faulted()) return -EAFNOSUPPORT;
  int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return negated_errno();
  int on = 1;
  int rc = 0;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) rc = negated_errno();
  // Without this an IPv6 wildcard socket would by default take the port for IPv4 as well, and the
  // separate IPv4 socket could not be bound to it.
  if (rc == 0 && ipv6 && ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    rc = negated_errno();
  if (rc == 0) rc = bind_socket_to_port(s, ipv6, port, INADDR_ANY);
  if (rc == 0 && ::listen(s, tcp_backlog) != 0) rc = negated_errno();
  if (rc < 0) {
    ::close(s);
    return rc;
  }
  out = s;
  return 0;
}

// A family that cannot be had at all on this machine (as opposed to a
// bind or listen failure on it).
static bool family_missing(int rc) {
  return rc == -EAFNOSUPPORT || rc == -EPROTONOSUPPORT || rc == -EADDRNOTAVAIL;
}

int open_tcp_listener(tcp_listener& listener, uint16_t port, tcp_families families) {
  // Lets one listener object be opened again. Its descriptors must therefore be -1 or valid on
  // entry, because those not negative are closed here.
  close_tcp_listener(listener);
  if (port == 0) return socket_port_zero;
  int rc = listener.events.open();
  if (rc < 0) return rc;
  int last_error = 0;
  if (families != tcp_families::ipv4_only) {
    rc = open_listening_socket(true, port, listener.ipv6);
    // A missing IPv6 is passed over only when both families are wanted; listener.ipv6 then stays
    // -1 and IPv4 serves alone. Another kind of IPv6 failure ends the opening, and what was opened
    // so far is closed.
    if (rc < 0 && !(families == tcp_families::both && family_missing(rc))) {
      close_tcp_listener(listener);
      return rc;
    }
    if (rc < 0) last_error = rc;
  }
  if (families != tcp_families::ipv6_only) {
    rc = open_listening_socket(false, port, listener.ipv4);
    if (rc < 0) {
      close_tcp_listener(listener);
      return rc;
    }
  }
  if (listener.ipv6 < 0 && listener.ipv4 < 0) {
    close_tcp_listener(listener);
    return last_error ? last_error : -1;
  }
  for (int s : {listener.ipv6, listener.ipv4}) {
    if (s < 0) continue;
    rc = listener.events.watch(s, false);
    if (rc < 0) {
      close_tcp_listener(listener);
      return rc;
    }
  }
  return 0;
}

void close_tcp_listener(tcp_listener& listener) {
  if (listener.ipv6 >= 0) ::close(listener.ipv6);
  if (listener.ipv4 >= 0) ::close(listener.ipv4);
  // Reset so that a second close cannot hit a descriptor number the system has since given to
  // something else.
  listener.ipv6 = -1;
  listener.ipv4 = -1;
  listener.events.close();
}

// Gives 0 for a socket that is not open, which lets tcp_listener_port go on to the IPv4 socket.
static uint16_t bound_port(int s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (s < 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return 0;
}

uint16_t tcp_listener_port(const tcp_listener& listener) {
  uint16_t port = bound_port(listener.ipv6);
  return port ? port : bound_port(listener.ipv4);
}

int wait_tcp_listener(tcp_listener& listener, uint32_t timeout_ms) {
  return listener.events.wait(timeout_ms);
}

int wait_tcp_listener_shared(tcp_listener& listener, uint32_t timeout_ms) {
  return listener.events.wait_shared(timeout_ms);
}

void wake_tcp_listener(tcp_listener& listener) {
  if (listener.events.is_open()) listener.events.wake();
}

// Puts each open socket under watch_once, the call that accept_tcp_connection_turn repeats for its
// turn. The first refusal ends the loop and leaves an earlier socket already changed over.
int share_tcp_listener(tcp_listener& listener) {
  for (int s : {listener.ipv6, listener.ipv4}) {
    if (s < 0) continue;
    int rc = listener.events.watch_once(s);
    if (rc < 0) return rc;
  }
  return 0;
}

// The turn obtained here is meant for accept_tcp_connection_turn, which passes it to watch_once as
// the socket to watch again.
int wait_tcp_listener_turn(tcp_listener& listener, uint32_t timeout_ms, int& turn) {
  return listener.events.wait_shared_for(timeout_ms, turn);
}

static int accept_one(int listening, int& socket) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking state, so both
    // flags are asked for again.
    int s = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      socket = s;
      return 0;
    }
    // ECONNABORTED means that one caller gave up while still queued. It says nothing about the
    // listener, so the next in the queue is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return socket_nothing_received;
    return negated_errno();
  }
}

int accept_tcp_connection(tcp_listener& listener, int& socket, bool& is_ipv6) {
  socket = -1;
  is_ipv6 = false;
  if (listener.ipv6 >= 0) {
    int rc = accept_one(listener.ipv6, socket);
    // IPv4 is asked only when no IPv6 connection is waiting. An IPv6 error is returned at once,
    // with is_ipv6 left false because there is no socket to describe.
    if (rc != socket_nothing_received) {
      is_ipv6 = rc == 0;
      return rc;
    }
  }
  if (listener.ipv4 >= 0) return accept_one(listener.ipv4, socket);
  return socket_nothing_received;
}

// The turn is handed on whatever the accept gave, including an error or nothing, and the returned
// code is that of the accept. A negative turn means there is none to hand on.
int accept_tcp_connection_turn(tcp_listener& listener, int turn, int& socket, bool& is_ipv6) {
  int rc = accept_tcp_connection(listener, socket, is_ipv6);
  // Handed on after the accept, so that the next thread woken finds the
  // next call rather than this one.
  if (turn >= 0) listener.events.watch_once(turn);
  return rc;
}

int tcp_peer_address(int socket, net_address& address, uint16_t& port) {
  // Both outputs are cleared first, so a failure leaves no earlier peer's address in them.
  address = net_address{};
  port = 0;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return negated_errno();
  if (a.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&a);
    std::memcpy(address.bytes, &six->sin6_addr, 16);
    port = ntohs(six->sin6_port);
    return 0;
  }
  if (a.ss_family == AF_INET) {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&a);
    // The address is stored in network order, so b[0] is the first number of the dotted form on
    // any host.
    const auto* b = reinterpret_cast<const uint8_t*>(&four->sin_addr);
    address = make_ipv4_mapped(b[0], b[1], b[2], b[3]);
    port = ntohs(four->sin_port);
    return 0;
  }
  return -EAFNOSUPPORT;
}

// Errors after which the connection, or the way to the peer, is gone. Receiving and sending fold
// them into one code, so callers need not know the list.
static bool broken_connection_error(int error) {
  return error == ECONNRESET || error == ECONNABORTED || error == ENETRESET || error == ENETDOWN ||
         error == ENETUNREACH || error == EPIPE || error == ETIMEDOUT || error == EHOSTUNREACH;
}

// Here 0 means nothing to read for now, unlike recv itself, where it marks the end of the stream;
// that end is reported as socket_connection_broken.
int tcp_receive_some(int socket, uint8_t* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(socket, buffer, capacity, 0);
    if (n > 0) return int(n);
    // recv also returns 0 for an empty buffer, so the capacity decides whether the peer really
    // ended its side.
    if (n == 0) return capacity == 0 ? 0 : socket_connection_broken;
    if (errno == EINTR) continue;
    // A shortage of memory is treated as passing, like an empty queue, and does not end the
    // connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOMEM) return 0;
    if (broken_connection_error(errno)) return socket_connection_broken;
    return negated_errno();
  }
}

// May take fewer bytes than offered; the caller goes on from the returned count. A full send
// buffer gives 0.
int tcp_send_some(int socket, const uint8_t* data, size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE, which by default
    // ends the process, instead of returning EPIPE.
    ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
    if (broken_connection_error(errno)) return socket_connection_broken;
    return negated_errno();
  }
}

int wait_tcp_socket(int socket, tcp_wait_for what, uint32_t timeout_ms) {
  pollfd p{};
  p.fd = socket;
  p.events = what == tcp_wait_for::readable   ? short(POLLIN)
             : what == tcp_wait_for::writable ? short(POLLOUT)
                                              : short(POLLIN | POLLOUT);
  // poll takes a signed int, so a value beyond its range, such as 0xFFFFFFFF, becomes -1 and waits
  // without limit.
  int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : int(timeout_ms);
  int n;
  do {
    n = ::poll(&p, 1, timeout);
  } while (n < 0 && errno == EINTR);
  // poll reports errors and hang-ups unasked, so 1 can also mean a broken connection; the next
  // send or receive tells. A failed poll gives 0, like a timeout.
  return n > 0 ? 1 : 0;
}

void close_tcp_socket(int socket) {
  if (socket >= 0) ::close(socket);
}

// Closing a socket with unread data makes Linux send a reset, which can destroy bytes the peer has
// not read yet. So unless nothing is outstanding, only the sending side is ended first; then
// incoming bytes are read and dropped until the peer ends its side, the discard limit is reached
// or the peer stays silent past the deadline. The calling thread blocks meanwhile.
void close_tcp_socket_after_peer(int socket, size_t discard_limit, uint32_t wait_ms) {
  if (socket < 0) return;
  // The peer has acknowledged every byte and sent none unread: a plain
  // close ends the stream, and a reset that later bytes of the peer might
  // cause can no longer drop anything.
  int unacknowledged = 0, unread = 0;
  if (::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
      ::ioctl(socket, SIOCINQ, &unread) == 0 && unread == 0) {
    ::close(socket);
    return;
  }
  if (::shutdown(socket, SHUT_WR) == 0) {
    const uint64_t deadline = monotonic_ms() + wait_ms;
    uint8_t scratch[4096];
    size_t dropped = 0;
    for (;;) {
      // MSG_DONTWAIT keeps a blocking socket, such as one from connect_tcp, from sleeping here
      // past the deadline.
      ssize_t n = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) {
        dropped += size_t(n);
        // Tested after each read, so the total may pass the limit by part of a buffer: a limit of
        // 10000 with full reads stops at 12288.
        if (dropped >= discard_limit) break;
        continue;
      }
      if (n == 0) break;  // the peer ended its side
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      const uint64_t now = monotonic_ms();
      // Must come before the poll below, where deadline - now would wrap once the deadline has
      // passed.
      if (now >= deadline) break;
      pollfd p{};
      p.fd = socket;
      p.events = POLLIN;
      // Only 0, a timeout, ends the wait. After a signal poll returns -1 and the loop goes round
      // with the remaining time worked out afresh.
      if (::poll(&p, 1, int(deadline - now)) == 0) break;
    }
  }
  ::close(socket);
}

// While held, the kernel keeps back partial segments, for at most about 200 ms, so that separate
// small writes can share one. Releasing sends what is left at once.
int hold_tcp_segments(int socket, bool hold) {
  int on = hold ? 1 : 0;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) return negated_errno();
  return 0;
}

// Returns the connected socket itself, or a negative code. It waits as long as the system's own
// connect timeout, and the socket stays blocking, unlike those from connect_tcp_within.
int connect_tcp(const net_address& address, uint16_t port) {
  // Ten zero bytes and two of 0xFF mark an IPv4 address in IPv6 form. The last four bytes are then
  // the IPv4 address, already in network order, so they are copied without htonl.
  static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  bool four = std::memcmp(address.bytes, mapped_prefix, 12) == 0;
  int s = ::socket(four ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return negated_errno();
  int rc;
  if (four) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, address.bytes + 12, 4);
    a.sin_port = htons(port);
    rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.bytes, 16);
    a.sin6_port = htons(port);
    rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    rc = negated_errno();
    ::close(s);
    return rc;
  }
  return s;
}

namespace {

// Sorts connect errors into a peer that cannot be reached, which includes a refused connection, an
// address that cannot be used, and the rest as negated errno.
int connect_error_code(int error) {
  switch (error) {
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case ENETDOWN: return socket_peer_unreachable;
    case EADDRNOTAVAIL:
    case EADDRINUSE:
    case EDESTADDRREQ:
    case EINVAL: return socket_address_refused;
    default: return error ? -error : -1;
  }
}

}  // namespace

int connect_tcp_within(const net_address& address, uint16_t port, uint32_t timeout_ms, int& socket) {
  // Stays -1 unless every step succeeds, so after a failure the caller has nothing to close.
  socket = -1;
  if (port == 0) return socket_port_zero;
  static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool four = std::memcmp(address.bytes, mapped_prefix, 12) == 0;
  const int s = ::socket(four ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return negated_errno();
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (four) {
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, address.bytes + 12, 4);
    a->sin_port = htons(port);
    length = sizeof *a;
  } else {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, address.bytes, 16);
    a->sin6_port = htons(port);
    length = sizeof *a;
  }
  int error = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // A non-blocking connect makes the socket writable when the attempt is over, whether it
      // succeeded or not.
      if (wait_tcp_socket(s, tcp_wait_for::writable, timeout_ms) == 0) {
        ::close(s);
        return socket_connect_timed_out;
      }
      socklen_t size = sizeof error;
      // Fetches the outcome of the attempt, 0 for success, and replaces the EINPROGRESS still held
      // in error.
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(s);
    return connect_error_code(error);
  }
  // Sends no bytes, but fails when the connection has already broken, so that such a socket is not
  // handed out.
  if (::send(s, "", 0, MSG_NOSIGNAL) < 0) {
    ::close(s);
    return socket_connect_test_failed;
  }
  // The socket is handed over still non-blocking, ready for tcp_send_some, tcp_receive_some and
  // wait_tcp_socket.
  socket = s;
  return 0;
}

}  // namespace tavrin
