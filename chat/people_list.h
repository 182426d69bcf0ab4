// chat/people_list.h: the people around the user, as the people window
// lists them: one entry per avatar the client was told about, with its
// position, its distance to the own avatar, its name once known and its
// webcam flag; entries of avatars that left stay 60 seconds.
//
// The client and the scene hand changes over as people events through a
// locked queue (push_people_event, any thread; the client core reaches it as
// queue_people_event through its chat hooks); the window applies them
// on the window thread (apply_people_events) and keeps the entries sorted
// by distance, equal distances in the order they were added.
//
//   variant 0 move      session u16, position 12 bytes, one u16
//   variant 1 left      session u16
//   variant 2 own       2 bytes ignored, position 12 bytes, one u16
//   variant 3 names     session u16, two 52-byte name records, key 16
//   variant 4 webcam    session u16, flag byte
//
// Positions are 24.8 world positions (x, z, up); distances are whole
// centimetres. The table holds at most 2048 entries.
//
// Threads: the queue has its own lock; the entries and the own position
// live under the table's lock, which position_of_session also takes from
// the conversation's accept step.
#pragma once
#include "chat/chat_facts.h"
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

constexpr size_t people_capacity = 2048;
constexpr int32_t gone_distance = 6553600;
constexpr int32_t gone_countdown_seconds = 60;
constexpr int32_t people_queue_wake_every = 1024;

enum people_variant : int32_t {
  people_moved = 0,
  people_left = 1,
  people_own_position = 2,
  people_names = 3,
  people_webcam = 4,
};

struct person_entry {
  uint16_t session = 0;
  std::array<uint32_t, 3> position{};
  uint16_t position_extra = 0;
  int32_t distance = gone_distance;
  bool gone = false;
  int32_t domain_state = 0;  // 0 not known, 1 hides names, 2 otherwise
  int32_t countdown = 0;
  bool name_requested = false;
  bool has_name = false;
  std::u16string name = u"???";
  std::array<uint8_t, 16> key{};
  bool webcam = false;
};

// What applying a batch of events changed.
struct people_changes {
  bool visible = false;  // an entry came or went, a name, webcam or near distance changed
  bool cleanup = false;  // an entry left
};

// Any thread: queues one event; notifies the people window (dialog 5) with
// 100 when it is the first event since the window last took the queue (and
// every 1024 events after it).
void push_people_event(int32_t variant, const std::vector<uint8_t>& data);

// Window thread: takes every queued event and applies it; the entries are
// sorted by distance when something visible changed. near_limit is the
// distance up to which a changed distance counts as visible.
people_changes apply_people_events(int32_t near_limit);

// Counts down the gone entries by one second; those at 0 are removed.
// true while a gone entry remains.
bool count_down_gone_people();

// A copy of the entries in their order.
std::vector<person_entry> people_entries();
// The number of leading entries within range (-1: nobody).
int32_t count_people_within(int32_t range);
// How far the list reaches (centimetres; -1: nobody is listed): the login
// reply's range, cut to the worn items' sight value when they have the
// range power (0x800), and nobody when a role has that right.
int32_t people_listing_range(const people_range_facts& facts);

// 0 and the session's position (the own position for the own session), or
// -1 and zeros when the session is not listed.
int32_t position_of_session(uint16_t session, uint16_t own_session, std::array<uint32_t, 3>& position);
std::array<uint32_t, 3> own_people_position();

// Window thread: the domain state of every entry back to 0.
void reset_people_domain_states();
void set_person_domain_state(uint16_t session, int32_t state);
void mark_person_name_requested(uint16_t session);

// Set when an entry left, cleared by the cleanup tick; the people window
// sets it again while gone entries remain.
bool people_cleanup_pending();
void clear_people_cleanup();
void set_people_cleanup();

// Empties the table and the queue (the window's close, the module reset).
void clear_people_list();

}  // namespace tavrin
