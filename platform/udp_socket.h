// platform/udp_socket.h: the UDP socket pair of a process.
//
// One IPv6 socket (IPv6 traffic only) and one IPv4 socket bound to the same
// port, one poller that wakes on either of them and on an explicit wake. Every
// datagram is received with the local address it was sent to (packet info)
// and every datagram can be sent from a chosen local address by passing that
// packet info back, so a multi-homed host answers from the address the peer
// used.
//
// Results are 0 (or a count) on success, the negated system error, or one of
// the socket_* codes of platform/net_address.h.
//
// Threads: the set belongs to one thread (the net thread); only
// udp_wake may be called from any thread.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/net_address.h"
#include "platform/poller.h"

namespace tavrin {

// The control data received with a datagram (the local address it was sent
// to) as the system returns it, followed by its length (0 = none).
struct packet_info {
  uint8_t data[40];
  uint32_t length;
};

// Receive offload: a socket that agrees hands several datagrams of one
// sender, of one size (the last possibly shorter), as one coalesced message.
// Such messages wait here until each of their datagrams has been handed on,
// one by one, as if they had come separately.
constexpr size_t coalesced_message_capacity = 65536;
constexpr uint32_t coalesced_message_slots = 16;

struct coalesced_message {
  uint32_t offset = 0;   // of the next datagram in the storage
  uint32_t length = 0;   // bytes not yet handed on
  uint32_t segment = 0;  // the length of each datagram; 0: the message is one datagram
  net_address peer{};
  uint16_t peer_port = 0;
  packet_info info{};
};

struct coalesced_receive {
  std::unique_ptr<uint8_t[]> storage;  // one slot of the capacity per message, made on first use
  coalesced_message waiting[coalesced_message_slots];
  uint32_t first = 0;
  uint32_t count = 0;
};

enum class udp_families : uint8_t { ipv6_only = 0, ipv4_only = 1, both = 2 };

struct udp_socket_set {
  int ipv6 = -1;
  int ipv4 = -1;
  poller events;
  bool destination_is_ipv6 = false;
  net_address destination{};
  uint16_t destination_port = 0;
  std::atomic<bool> would_block{false};  // the last send would have blocked; read by udp_wake
  packet_info destination_info{};
  uint32_t receive_turn = 0;  // which socket is asked first
  // Set by udp_wait: the next receive_datagram_batch asks only the sockets
  // that wait found ready (the others have nothing; what came since is
  // reported by the next wait, which then returns at once).
  bool ask_ready_only = false;
  // The system refused a segmented send once (no offload for the path or
  // the kernel): every later batch sends each datagram as its own message.
  bool segmentation_off = false;
  // Which sockets agreed to coalesce received datagrams.
  bool ipv6_coalesces = false;
  bool ipv4_coalesces = false;
  coalesced_receive coalesced;
};

// Opens the sockets on the port (0 = chosen by the system; both sockets then
// share the number the first one obtained). -20003 when the port is in use.
// ipv4_address (host order) is the local address of the IPv4 socket, 0 for
// every address (the transport's choice; others serve tests that need many
// distinct peers on one machine, 127.x.y.z).
int open_udp_sockets(udp_socket_set& set, uint16_t port, udp_families families,
                     uint32_t ipv4_address = 0);
void close_udp_sockets(udp_socket_set& set);
// The port the sockets are bound to (host order), 0 when none is open.
uint16_t udp_local_port(const udp_socket_set& set);

// Receives one datagram (a datagram of a coalesced message that waits
// first): 0 with its length, sender and packet info,
// -20000 when nothing is waiting on either socket, else an error.
int receive_datagram(udp_socket_set& set, uint8_t* buffer, size_t capacity, size_t& length,
                     net_address& sender, uint16_t& sender_port, packet_info& info);

// One datagram of a batch: the buffer to receive into (or the bytes to
// send) and the peer with its packet info.
struct datagram_slot {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;  // receiving: the buffer's size
  size_t length = 0;    // received length, or the length to send
  net_address peer{};
  uint16_t peer_port = 0;
  packet_info info{};
};

// Receives up to `count` datagrams with as few system calls as the system
// allows (one per socket that has some): how many were received, or, when
// none was, socket_nothing_received or the error. The socket asked first
// alternates between calls, as with receive_datagram. Right after udp_wait,
// only the sockets it found ready are asked.
int receive_datagram_batch(udp_socket_set& set, datagram_slot* slots, uint32_t count);

// Sends the datagrams in order, each to its own peer with its own packet
// info, with as few system calls as the system allows: how many were sent
// (the rest wait, as after a blocked send_datagram: would_block is set), or
// the error of the first. Datagrams in a row to one peer with one packet
// info and one length (the last of the row may be shorter) go as one
// message that the system cuts back into the same datagrams, when it can;
// such a row is sent whole or not at all.
int send_datagram_batch(udp_socket_set& set, const datagram_slot* slots, uint32_t count);

int set_send_destination(udp_socket_set& set, const net_address& address, uint16_t port,
                         const packet_info& info);
// Sends to the destination; -20000 (and would_block set) when the socket's
// buffers are full.
int send_datagram(udp_socket_set& set, const uint8_t* bytes, size_t length);

// Sleeps until a datagram arrives, the socket becomes writable after a
// blocked send, udp_wake is called, or the time-out passes.
void udp_wait(udp_socket_set& set, uint32_t timeout_ms);
// udp_wait without sleeping: true when a datagram has arrived, the socket
// became writable or a wake was pending (taken).
bool udp_look(udp_socket_set& set);
void udp_wake(udp_socket_set& set);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: sockets opened while this is on act as on a system that
// refuses both offloads (no coalesced receive, no segmented send).
void set_udp_offload_refused(bool on);
#endif

}  // namespace tavrin
