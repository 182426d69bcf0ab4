// server/world/container_loading.h: streaming stored containers to clients.
//
// A client lists the containers it wants (LOAD_CONTAINERS on channel 6,
// LOAD_CONTAINERS_SLOW on channel 7); the list is queued per session and
// sent back in REPLY_TYPE_CONTAINERS(_SLOW) jobs, one bounded turn on each
// READY_TO_SEND of the session's channel: a turn stops at a new request
// tag, past 256 KiB, after 500 ms (channel 6) or when another thread waits
// for the database (channel 7). When the level asked for is not stored the
// largest stored level below it is sent, and the queued entry keeps that
// level. A container that is not stored at all aborts the turn and the
// session is disconnected. A container too long for any reply is dropped
// from the queue with a trace line.
//
// WAIT_THEN_LOAD_CONTAINER asks for a container that may not be stored yet:
// the wish waits 20 s (kept until an upload finds it expired) and is served
// by the next upload of that signature (serve_container_waiters).
//
// Threads: the channel-6 queue and the waiters belong to the channel-6
// thread, the channel-7 queue to the channel-7 thread; no lock. Each turn
// reads inside one transaction of its own.
#pragma once
#include <cstdint>

namespace tavrin {

// Job handlers (the kind_byte form: the request tag, then the entries).
int32_t treat_request_load_containers(uint8_t channel, uint32_t session, uint8_t tag,
                                      uint32_t size, const uint8_t* entries);
int32_t treat_request_load_containers_slow(uint8_t channel, uint32_t session, uint8_t tag,
                                           uint32_t size, const uint8_t* entries);
int32_t treat_request_wait_then_load_container(uint8_t channel, uint32_t session,
                                               const uint8_t* job);

// One READY_TO_SEND turn; 0 (more: entries remain) or -1.
int32_t reply_load_containers(uint8_t channel, uint32_t session, bool& more);
int32_t reply_load_containers_slow(uint8_t channel, uint32_t session, bool& more);

// Appends one entry to the session's channel-6 queue and asks for output
// room on `channel`.
void queue_container_for_session(const uint8_t signature[16], uint8_t level, uint8_t kind,
                                 uint8_t tag, uint32_t session, uint8_t channel);

// After an upload of `signature`: queues the matching waiters of live
// sessions and removes them; removes the expired others.
void serve_container_waiters(const uint8_t signature[16]);
// The number of waiting wishes.
uint32_t container_waiter_count();

// The connection of the session ended on channel 7: its queue is freed.
void release_session_container_queue(uint32_t session);

// Reply limits.
constexpr uint32_t container_reply_capacity = 10485760;  // entry bytes of one reply
constexpr uint32_t container_turn_threshold = 262144;
constexpr uint32_t container_turn_time_ms = 500;
constexpr uint32_t container_waiter_lifetime_ms = 20000;

#ifdef TAVRIN_TEST_HOOKS
// Tests: the count of threads in or waiting for the database (nullptr: the
// database's own count).
void set_lock_waiter_source(int32_t (*source)());
#endif

}  // namespace tavrin
