// platform/tcp_socket.h: TCP stream sockets: a listener on IPv6 and IPv4 at
// once, accepted connections, and the stream calls on them (receive, send,
// wait with a time-out, close).
//
// The listener owns up to two sockets (IPv6 with IPV6_V6ONLY set, IPv4) and
// one poller that wakes on either and on tcp_wake_listener. Accepted sockets
// are non-blocking; receive and send move at most what the system takes at
// once and never block.
//
// Results: 0 (or a byte count) on success, the negated system error, or one
// of the socket_* codes of platform/net_address.h and below.
//
// Threads: a listener belongs to its loop's thread (wake_tcp_listener may be
// called from any thread), except that any number of threads may wait with
// wait_tcp_listener_shared (or wait_tcp_listener_turn) and accept at once;
// an accepted socket belongs to
// the thread that holds it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net_address.h"
#include "platform/poller.h"

namespace tavrin {

constexpr int socket_connection_broken = -20013;  // reset, aborted or closed by the peer

enum class tcp_families : uint8_t { ipv6_only = 0, ipv4_only = 1, both = 2 };

struct tcp_listener {
  int ipv6 = -1;
  int ipv4 = -1;
  poller events;
};

// Opens the listening sockets on the port (backlog 64). With `both`, a
// failure to open the IPv6 socket is passed over; a bind or listen failure
// of either closes everything. 0, socket_port_zero, socket_port_in_use or
// the error of the last socket that failed when none could be opened.
int open_tcp_listener(tcp_listener& listener, uint16_t port, tcp_families families);
void close_tcp_listener(tcp_listener& listener);
// The port the listener is bound to (host order), 0 when none is open.
uint16_t tcp_listener_port(const tcp_listener& listener);
// 1 when a connection may be waiting or the listener was woken, 0 on time-out.
int wait_tcp_listener(tcp_listener& listener, uint32_t timeout_ms);
// The same for any number of threads at once: a pending call wakes one of
// them (another while calls remain), and after wake_tcp_listener every wait
// returns at once until the listener is closed.
int wait_tcp_listener_shared(tcp_listener& listener, uint32_t timeout_ms);
void wake_tcp_listener(tcp_listener& listener);

// Calls handed out one at a time to many waiting threads. After
// share_tcp_listener, a pending call wakes a single thread waiting in
// wait_tcp_listener_turn, which gets the turn on that listening socket (its
// descriptor; -1 for a wake or a time-out): the socket stays quiet for every
// other waiter until the turn's holder has accepted with
// accept_tcp_connection_turn, which hands the turn on (the next pending
// call then wakes the next thread). A turn that is never handed on leaves
// that socket's calls waiting in its backlog. Results as the calls above.
int share_tcp_listener(tcp_listener& listener);
int wait_tcp_listener_turn(tcp_listener& listener, uint32_t timeout_ms, int& turn);

// Accepts one pending connection, asking the IPv6 socket first: 0 with the
// socket, socket_nothing_received when none is pending, else the error.
int accept_tcp_connection(tcp_listener& listener, int& socket, bool& is_ipv6);
// accept_tcp_connection by the holder of a turn, which it then hands on
// (turn -1: none held, a plain accept).
int accept_tcp_connection_turn(tcp_listener& listener, int turn, int& socket, bool& is_ipv6);

// 4 MiB send and receive buffers, keep-alive after 300 s idle, probes every
// 5 s, and small writes sent at once (no coalescing delay).
int set_socket_buffers(int socket);
// The peer's address (IPv4 peers in the mapped form) and port (host order).
int tcp_peer_address(int socket, net_address& address, uint16_t& port);

// Receives up to `capacity` bytes: the count (0 when nothing is waiting),
// socket_connection_broken when the peer closed or reset, or the error.
int tcp_receive_some(int socket, uint8_t* buffer, size_t capacity);
// Sends up to `size` bytes: the count (0 when the send buffer is full),
// socket_connection_broken, or the error. Never raises SIGPIPE.
int tcp_send_some(int socket, const uint8_t* data, size_t size);
enum class tcp_wait_for : uint8_t { readable, readable_or_writable, writable };
// Waits until the socket is ready as asked (a closed or failed socket is
// ready for everything): 1 ready, 0 time-out.
int wait_tcp_socket(int socket, tcp_wait_for what, uint32_t timeout_ms);
void close_tcp_socket(int socket);
// Ends a connection this side chose to end without a reset: sends what is
// queued and then the end of the stream, reads and drops what the peer
// still sends (a request after the one answered, the rest of a body) until
// the peer ends its side too, at most `discard_limit` bytes or `wait_ms`
// milliseconds, then closes. Without it, a close with unread bytes sends a
// reset, which drops what was still queued for the peer. When the peer has
// acknowledged every byte and nothing is unread, it closes at once.
void close_tcp_socket_after_peer(int socket, size_t discard_limit, uint32_t wait_ms);
// While held, sends fill whole segments: a reply sent in several calls
// leaves in as few segments as its size needs. Releasing sends what is
// left at once.
int hold_tcp_segments(int socket, bool hold);

// Opens a client connection to a loopback or literal address (blocking
// connect; the socket stays blocking): the socket or the error. Used by tests and
// tools that talk to a local listener.
int connect_tcp(const net_address& address, uint16_t port);

// Outgoing connections with a time-out.
constexpr int socket_connect_timed_out = -20009;   // also: the name did not resolve
constexpr int socket_connect_test_failed = -20008; // the zero-length send after the connect
constexpr int socket_address_refused = -20014;     // address not available, in use, invalid
constexpr int socket_peer_unreachable = -20015;    // refused, unreachable, down, timed out
// Connects to the address (IPv4 for mapped addresses) within `timeout_ms`
// (0xFFFFFFFF: no limit): 0 with a non-blocking socket, socket_port_zero,
// one of the codes above, or the negated system error.
int connect_tcp_within(const net_address& address, uint16_t port, uint32_t timeout_ms, int& socket);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: makes opening IPv6 listeners fail, as on a machine without IPv6.
void set_tcp_ipv6_fault(bool on);
#endif

}  // namespace tavrin
