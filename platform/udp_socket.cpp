#include "platform/udp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_bind.h"

namespace tavrin {

static int negated_errno() { return errno ? -errno : -1; }

constexpr int socket_buffer_size = 4194304;

#ifdef TAVRIN_TEST_HOOKS
static std::atomic<bool> offload_refused{false};
void set_udp_offload_refused(bool on) { offload_refused = on; }
static bool offload_faulted() { return offload_refused.load(); }
#else
static bool offload_faulted() { return false; }
#endif

// Asks the socket to coalesce received datagrams; whether it agreed.
static bool ask_coalescing(int s) {
  if (offload_faulted()) return false;
  int on = 1;
  return ::setsockopt(s, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

static int set_udp_socket_options(int s, bool ipv6) {
  int size = socket_buffer_size;
  if (::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return negated_errno();
  if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return negated_errno();
  int on = 1;
  if (ipv6) {
    // Explicit, so that the IPv4 socket can bind the same port.
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return negated_errno();
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0)
      return negated_errno();
  } else {
    if (::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return negated_errno();
  }
  return 0;
}

static int open_one(udp_socket_set& set, bool ipv6, uint16_t port, uint32_t ipv4_address,
                    int& out) {
  int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return negated_errno();
  int rc = set_udp_socket_options(s, ipv6);
  if (rc == 0) rc = bind_socket_to_port(s, ipv6, port, ipv4_address);
  if (rc == 0) rc = set.events.watch(s, false);
  if (rc < 0) {
    ::close(s);
    return rc;
  }
  out = s;
  (ipv6 ? set.ipv6_coalesces : set.ipv4_coalesces) = ask_coalescing(s);
  return 0;
}

static uint16_t bound_port(int s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (s < 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return 0;
}

uint16_t udp_local_port(const udp_socket_set& set) {
  uint16_t port = bound_port(set.ipv6);
  return port ? port : bound_port(set.ipv4);
}

int open_udp_sockets(udp_socket_set& set, uint16_t port, udp_families families,
                     uint32_t ipv4_address) {
  close_udp_sockets(set);
  set.segmentation_off = offload_faulted();
  int rc = set.events.open();
  if (rc < 0) return rc;
  int ipv6_error = 0;
  if (families != udp_families::ipv4_only) {
    ipv6_error = open_one(set, true, port, 0, set.ipv6);
    // A machine without IPv6 goes on with IPv4 alone; a taken port does not.
    if (ipv6_error == socket_port_in_use) {
      close_udp_sockets(set);
      return ipv6_error;
    }
  }
  if (families != udp_families::ipv6_only) {
    uint16_t ipv4_port = port;
    if (ipv4_port == 0 && set.ipv6 >= 0) ipv4_port = bound_port(set.ipv6);
    rc = open_one(set, false, ipv4_port, ipv4_address, set.ipv4);
    if (rc < 0) {
      close_udp_sockets(set);
      return rc;
    }
  }
  if (set.ipv6 < 0 && set.ipv4 < 0) {
    close_udp_sockets(set);
    return ipv6_error < 0 ? ipv6_error : -1;
  }
  return 0;
}

void close_udp_sockets(udp_socket_set& set) {
  if (set.ipv6 >= 0) ::close(set.ipv6);
  if (set.ipv4 >= 0) ::close(set.ipv4);
  set.ipv6 = -1;
  set.ipv4 = -1;
  set.events.close();
  set.would_block = false;
  set.destination_info.length = 0;
  set.ipv6_coalesces = false;
  set.ipv4_coalesces = false;
  set.coalesced.first = 0;
  set.coalesced.count = 0;
}

// The sender and packet info of a received message.
static void take_sender(const sockaddr_storage& from, const msghdr& m, const uint8_t* control,
                        net_address& sender, uint16_t& sender_port, packet_info& info) {
  if (from.ss_family == AF_INET6) {
    auto a = reinterpret_cast<const sockaddr_in6*>(&from);
    std::memcpy(sender.bytes, &a->sin6_addr, 16);
    sender_port = ntohs(a->sin6_port);
  } else if (from.ss_family == AF_INET) {
    auto a = reinterpret_cast<const sockaddr_in*>(&from);
    uint8_t v4[4];
    std::memcpy(v4, &a->sin_addr, 4);
    sender = make_ipv4_mapped(v4[0], v4[1], v4[2], v4[3]);
    sender_port = ntohs(a->sin_port);
  } else {
    sender = net_address{};
    sender_port = 0;
  }
  info.length = 0;
  if (!(m.msg_flags & MSG_CTRUNC) && m.msg_controllen <= sizeof info.data) {
    std::memcpy(info.data, control, m.msg_controllen);
    info.length = uint32_t(m.msg_controllen);
  }
}

static int receive_on(int s, uint8_t* buffer, size_t capacity, size_t& length,
                      net_address& sender, uint16_t& sender_port, packet_info& info) {
  sockaddr_storage from{};
  iovec io{buffer, capacity};
  alignas(cmsghdr) uint8_t control[64];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(s, &m, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return socket_nothing_received;
    return negated_errno();
  }
  // A datagram longer than the buffer is cut; the caller sees at most capacity.
  length = size_t(n) > capacity ? capacity : size_t(n);
  take_sender(from, m, control, sender, sender_port, info);
  return 0;
}

// Receives up to `count` messages on one socket without waiting, message i
// into io[i] with its sender in from[i] and its control data in the i-th
// `control_size` bytes of `control`: how many, or socket_nothing_received,
// or the error.
static int receive_messages(int s, mmsghdr* messages, iovec* io, sockaddr_storage* from, uint8_t* control,
                            size_t control_size, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    msghdr& m = messages[i].msg_hdr;
    m = msghdr{};
    m.msg_name = &from[i];
    m.msg_namelen = sizeof from[i];
    m.msg_iov = &io[i];
    m.msg_iovlen = 1;
    m.msg_control = control + i * control_size;
    m.msg_controllen = control_size;
    messages[i].msg_len = 0;
  }
  int n;
  do {
    n = ::recvmmsg(s, messages, count, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? socket_nothing_received : negated_errno();
  return n == 0 ? socket_nothing_received : n;
}

static bool coalesces(const udp_socket_set& set, int s) {
  return s >= 0 && ((s == set.ipv6 && set.ipv6_coalesces) || (s == set.ipv4 && set.ipv4_coalesces));
}

// Hands on the datagrams of the waiting coalesced messages, in order, into
// up to `count` slots: how many.
static uint32_t hand_waiting(coalesced_receive& c, datagram_slot* slots, uint32_t count) {
  uint32_t n = 0;
  while (n < count && c.count > 0) {
    coalesced_message& m = c.waiting[c.first];
    uint32_t piece = m.segment && m.segment < m.length ? m.segment : m.length;
    datagram_slot& d = slots[n++];
    // A datagram longer than the buffer is cut, as when received alone.
    d.length = piece > d.capacity ? d.capacity : piece;
    std::memcpy(d.bytes, c.storage.get() + m.offset, d.length);
    d.peer = m.peer;
    d.peer_port = m.peer_port;
    d.info = m.info;
    m.offset += piece;
    m.length -= piece;
    if (m.length == 0) {
      c.first = (c.first + 1) % coalesced_message_slots;
      --c.count;
    }
  }
  return n;
}

// The segment size of a coalesced message (0 when it is one datagram), and
// its control data without that record: the packet info the datagrams would
// have come with alone.
static uint32_t take_segment_size(msghdr& m, uint8_t* control) {
  alignas(cmsghdr) uint8_t copy[128];
  size_t total = m.msg_controllen < sizeof copy ? m.msg_controllen : sizeof copy;
  std::memcpy(copy, control, total);
  msghdr read{};
  read.msg_control = copy;
  read.msg_controllen = total;
  uint32_t segment = 0;
  size_t kept = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&read); c; c = CMSG_NXTHDR(&read, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO &&
        c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int size;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      segment = size > 0 ? uint32_t(size) : 0;
      continue;
    }
    size_t at = size_t(reinterpret_cast<uint8_t*>(c) - copy);
    size_t space = CMSG_SPACE(c->cmsg_len - CMSG_LEN(0));
    if (at + space > total) space = total - at;
    std::memcpy(control + kept, c, space);
    kept += space;
  }
  m.msg_controllen = kept;
  return segment;
}

// Receives up to count messages on a coalescing socket into the waiting
// storage (which must be empty), and hands on up to count datagrams of
// them: how many, or socket_nothing_received, or the error.
static int receive_coalesced_on(udp_socket_set& set, int s, datagram_slot* slots, uint32_t count) {
  coalesced_receive& c = set.coalesced;
  if (!c.storage)
    c.storage.reset(new uint8_t[coalesced_message_capacity * coalesced_message_slots]);
  if (count > coalesced_message_slots) count = coalesced_message_slots;
  mmsghdr messages[coalesced_message_slots];
  iovec io[coalesced_message_slots];
  sockaddr_storage from[coalesced_message_slots];
  alignas(cmsghdr) uint8_t control[coalesced_message_slots][128];
  for (uint32_t i = 0; i < count; ++i)
    io[i] = iovec{c.storage.get() + i * coalesced_message_capacity, coalesced_message_capacity};
  const int n = receive_messages(s, messages, io, from, &control[0][0], sizeof control[0], count);
  if (n < 0) return n;
  c.first = 0;
  c.count = uint32_t(n);
  for (int i = 0; i < n; ++i) {
    coalesced_message& w = c.waiting[i];
    msghdr& m = messages[i].msg_hdr;
    w.offset = uint32_t(i) * uint32_t(coalesced_message_capacity);
    w.length = messages[i].msg_len > coalesced_message_capacity
                   ? uint32_t(coalesced_message_capacity)
                   : messages[i].msg_len;
    w.segment = take_segment_size(m, control[i]);
    take_sender(from[i], m, control[i], w.peer, w.peer_port, w.info);
  }
  uint32_t handed = hand_waiting(c, slots, count);
  return handed == 0 ? socket_nothing_received : int(handed);
}

int receive_datagram(udp_socket_set& set, uint8_t* buffer, size_t capacity, size_t& length,
                     net_address& sender, uint16_t& sender_port, packet_info& info) {
  datagram_slot slot;
  slot.bytes = buffer;
  slot.capacity = capacity;
  int rc = socket_nothing_received;
  if (hand_waiting(set.coalesced, &slot, 1) == 1) {
    rc = 0;
  } else {
    int order[2] = {set.ipv4, set.ipv6};
    if (set.receive_turn++ & 1) std::swap(order[0], order[1]);
    for (int s : order) {
      if (s < 0) continue;
      if (coalesces(set, s)) {
        rc = receive_coalesced_on(set, s, &slot, 1);
        if (rc != socket_nothing_received) break;
        continue;
      }
      rc = receive_on(s, buffer, capacity, length, sender, sender_port, info);
      if (rc != socket_nothing_received) return rc;
    }
  }
  if (rc < 0) return rc;
  length = slot.length;
  sender = slot.peer;
  sender_port = slot.peer_port;
  info = slot.info;
  return 0;
}

constexpr uint32_t batch_limit = 64;

// Receives up to count datagrams on one socket: how many, or
// socket_nothing_received, or the error.
static int receive_batch_on(int s, datagram_slot* slots, uint32_t count) {
  if (count > batch_limit) count = batch_limit;
  mmsghdr messages[batch_limit];
  iovec io[batch_limit];
  sockaddr_storage from[batch_limit];
  alignas(cmsghdr) uint8_t control[batch_limit][64];
  for (uint32_t i = 0; i < count; ++i) io[i] = iovec{slots[i].bytes, slots[i].capacity};
  const int n = receive_messages(s, messages, io, from, &control[0][0], sizeof control[0], count);
  if (n < 0) return n;
  for (int i = 0; i < n; ++i) {
    datagram_slot& d = slots[i];
    d.length = messages[i].msg_len > d.capacity ? d.capacity : messages[i].msg_len;
    take_sender(from[i], messages[i].msg_hdr, control[i], d.peer, d.peer_port, d.info);
  }
  return n;
}

int receive_datagram_batch(udp_socket_set& set, datagram_slot* slots, uint32_t count) {
  int order[2] = {set.ipv4, set.ipv6};
  if (set.receive_turn++ & 1) std::swap(order[0], order[1]);
  uint32_t received = hand_waiting(set.coalesced, slots, count);
  bool ready_only = set.ask_ready_only;
  set.ask_ready_only = false;
  for (int s : order) {
    if (s < 0 || received == count) continue;
    if (ready_only && !set.events.was_ready(s)) continue;
    int rc = coalesces(set, s) ? receive_coalesced_on(set, s, slots + received, count - received)
                               : receive_batch_on(s, slots + received, count - received);
    if (rc == socket_nothing_received) continue;
    if (rc < 0) return received ? int(received) : rc;
    received += uint32_t(rc);
  }
  return received ? int(received) : socket_nothing_received;
}

static bool is_mapped(const net_address& a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a.bytes, prefix, 12) == 0;
}

int set_send_destination(udp_socket_set& set, const net_address& address, uint16_t port,
                         const packet_info& info) {
  if (port == 0) return socket_port_zero;
  bool ipv6 = !is_mapped(address);
  if (ipv6 && set.ipv6 < 0) return socket_no_ipv6;
  if (!ipv6 && set.ipv4 < 0) return socket_no_ipv4;
  set.destination_is_ipv6 = ipv6;
  set.destination = address;
  set.destination_port = port;
  set.destination_info = info;
  if (set.destination_info.length > sizeof set.destination_info.data)
    set.destination_info.length = 0;
  return 0;
}

// The control data to send with: the packet info kept from the peer's
// datagram, reduced to the one header of the destination's family so that a
// stale or foreign record never reaches the system.
static size_t build_send_control(const udp_socket_set& set, uint8_t* out, size_t capacity) {
  if (set.destination_info.length == 0) return 0;
  alignas(cmsghdr) uint8_t copy[sizeof set.destination_info.data];
  std::memcpy(copy, set.destination_info.data, set.destination_info.length);
  msghdr m{};
  m.msg_control = copy;
  m.msg_controllen = set.destination_info.length;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    bool match = set.destination_is_ipv6
                     ? (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                        c->cmsg_len == CMSG_LEN(sizeof(in6_pktinfo)))
                     : (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
                        c->cmsg_len == CMSG_LEN(sizeof(in_pktinfo)));
    if (!match) continue;
    size_t space = set.destination_is_ipv6 ? CMSG_SPACE(sizeof(in6_pktinfo))
                                           : CMSG_SPACE(sizeof(in_pktinfo));
    if (space > capacity) return 0;
    std::memset(out, 0, space);
    std::memcpy(out, c, c->cmsg_len);
    return space;
  }
  return 0;
}

// The control data's room for the packet info; a segmented message's
// segment size follows it.
constexpr size_t packet_info_room = 64;

// A datagram's message: its destination, bytes and control data, in the
// caller's storage. The socket it goes on, or the socket_* error.
struct outgoing_message {
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  iovec io{};
  alignas(cmsghdr) uint8_t control[packet_info_room + CMSG_SPACE(sizeof(uint16_t))];
};

static int build_message(const udp_socket_set& set, const uint8_t* bytes, size_t length,
                         outgoing_message& out, msghdr& m) {
  m = msghdr{};
  int s;
  if (set.destination_is_ipv6) {
    s = set.ipv6;
    out.a6 = sockaddr_in6{};
    out.a6.sin6_family = AF_INET6;
    std::memcpy(&out.a6.sin6_addr, set.destination.bytes, 16);
    out.a6.sin6_port = htons(set.destination_port);
    m.msg_name = &out.a6;
    m.msg_namelen = sizeof out.a6;
  } else {
    s = set.ipv4;
    out.a4 = sockaddr_in{};
    out.a4.sin_family = AF_INET;
    std::memcpy(&out.a4.sin_addr, set.destination.bytes + 12, 4);
    out.a4.sin_port = htons(set.destination_port);
    m.msg_name = &out.a4;
    m.msg_namelen = sizeof out.a4;
  }
  if (s < 0) return set.destination_is_ipv6 ? socket_no_ipv6 : socket_no_ipv4;
  if (set.destination_port == 0) return socket_port_zero;
  out.io = iovec{const_cast<uint8_t*>(bytes), length};
  m.msg_iov = &out.io;
  m.msg_iovlen = 1;
  size_t control_length = build_send_control(set, out.control, packet_info_room);
  if (control_length) {
    m.msg_control = out.control;
    m.msg_controllen = control_length;
  }
  return s;
}

// After a send: a blocked one makes the poller watch for room; the first
// one that goes through again stops that.
static int note_send_result(udp_socket_set& set, int s, bool blocked) {
  if (blocked) {
    if (!set.would_block) set.events.watch(s, true);
    set.would_block = true;
    return socket_nothing_received;
  }
  if (set.would_block) {
    if (set.ipv6 >= 0) set.events.watch(set.ipv6, false);
    if (set.ipv4 >= 0) set.events.watch(set.ipv4, false);
  }
  set.would_block = false;
  return 0;
}

int send_datagram(udp_socket_set& set, const uint8_t* bytes, size_t length) {
  outgoing_message out;
  msghdr m;
  int s = build_message(set, bytes, length, out, m);
  if (s < 0) return s;
  ssize_t n;
  do {
    n = ::sendmsg(s, &m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  bool blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  int error = n < 0 ? negated_errno() : 0;
  int rc = note_send_result(set, s, blocked);
  return blocked ? rc : error;
}

// A segmented message: at most this many datagrams, and this many bytes in
// all (well within the largest UDP payload of either family).
constexpr uint32_t segment_limit = 8;
constexpr size_t segmented_bytes_limit = 61440;

static bool same_peer(const datagram_slot& a, const datagram_slot& b) {
  return a.peer == b.peer && a.peer_port == b.peer_port && a.info.length == b.info.length &&
         (a.info.length > sizeof a.info.data ||
          std::memcmp(a.info.data, b.info.data, a.info.length) == 0);
}

// How many of the `count` datagrams from `slots` on may go as one segmented
// message: a row to the first's peer with the first's packet info and
// length, of which only the last may be shorter.
static uint32_t segment_run(const datagram_slot* slots, uint32_t count) {
  const datagram_slot& head = slots[0];
  size_t total = head.length;
  uint32_t n = 1;
  if (head.length == 0) return n;
  while (n < count && n < segment_limit) {
    const datagram_slot& d = slots[n];
    if (d.length == 0 || d.length > head.length || total + d.length > segmented_bytes_limit ||
        !same_peer(head, d))
      break;
    total += d.length;
    ++n;
    if (d.length < head.length) break;
  }
  return n;
}

// Makes the message built for the first of `n` datagrams carry all of
// them, each its own piece, and the segment size (the first's length).
static void add_segments(outgoing_message& out, msghdr& m, const datagram_slot* slots, uint32_t n,
                         iovec* pieces) {
  for (uint32_t i = 0; i < n; ++i)
    pieces[i] = iovec{const_cast<uint8_t*>(slots[i].bytes), slots[i].length};
  m.msg_iov = pieces;
  m.msg_iovlen = n;
  size_t used = m.msg_controllen;
  cmsghdr* c = reinterpret_cast<cmsghdr*>(out.control + used);
  std::memset(c, 0, CMSG_SPACE(sizeof(uint16_t)));
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  uint16_t size = uint16_t(slots[0].length);
  std::memcpy(CMSG_DATA(c), &size, sizeof size);
  m.msg_control = out.control;
  m.msg_controllen = used + CMSG_SPACE(sizeof(uint16_t));
}

// The errors with which a system or a path without segmentation offload
// refuses a segmented message that would go as single datagrams.
static bool segmentation_refused(int error) {
  return error == EIO || error == EINVAL || error == EMSGSIZE || error == ENOPROTOOPT ||
         error == EOPNOTSUPP;
}

int send_datagram_batch(udp_socket_set& set, const datagram_slot* slots, uint32_t count) {
  uint32_t sent = 0;
  while (sent < count) {
    // One system call per run of datagrams that go on the same socket.
    outgoing_message out[batch_limit];
    mmsghdr messages[batch_limit];
    iovec pieces[batch_limit];
    uint32_t datagrams[batch_limit];  // per message
    uint32_t run = 0, taken = 0;      // messages, datagrams
    int socket = -1;
    while (sent + taken < count && taken < batch_limit) {
      const datagram_slot& d = slots[sent + taken];
      int rc = set_send_destination(set, d.peer, d.peer_port, d.info);
      if (rc >= 0) rc = build_message(set, d.bytes, d.length, out[run], messages[run].msg_hdr);
      if (rc < 0) {
        if (run == 0) return sent ? int(sent) : rc;
        break;
      }
      if (run > 0 && rc != socket) break;
      socket = rc;
      uint32_t n = set.segmentation_off
                       ? 1
                       : segment_run(&d, std::min(count - sent - taken, batch_limit - taken));
      if (n > 1) add_segments(out[run], messages[run].msg_hdr, &d, n, pieces + taken);
      datagrams[run] = n;
      messages[run].msg_len = 0;
      ++run;
      taken += n;
    }
    int n;
    do {
      n = ::sendmmsg(socket, messages, run, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && datagrams[0] > 1 && segmentation_refused(errno)) {
      set.segmentation_off = true;  // the same datagrams again, one message each
      continue;
    }
    bool blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    int error = n < 0 ? negated_errno() : 0;
    note_send_result(set, socket, blocked);
    if (n < 0) return sent ? int(sent) : (blocked ? socket_nothing_received : error);
    // A short count: the next call reports why the rest did not go.
    for (int i = 0; i < n; ++i) sent += datagrams[i];
  }
  return int(sent);
}

// Datagrams of a coalesced message wait to be handed on: nothing to sleep for.
void udp_wait(udp_socket_set& set, uint32_t timeout_ms) {
  set.events.wait(set.coalesced.count > 0 ? 0 : timeout_ms);
  set.ask_ready_only = true;
}

bool udp_look(udp_socket_set& set) {
  bool ready = set.events.wait(0) != 0 || set.coalesced.count > 0;
  set.ask_ready_only = true;
  return ready;
}

void udp_wake(udp_socket_set& set) {
  if (!set.would_block) set.events.wake();
}

}  // namespace tavrin
