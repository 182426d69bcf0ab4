// server/services/cabins.h: the tables that join a domain's mini-chat members
// outside the 3D world (cabins on the web port, browsers on the mini-chat
// page), their line lists, and the cabin thread that once a second marks
// cabins active or inactive and expires participants that stopped polling.
//
// Every access to the tables and their line lists is made under
// cabin_lock(); the journal's lock is taken after it. Lines are UTF-8.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace tavrin {

constexpr uint32_t cabin_line_max_units = 11285;
constexpr uint32_t cabin_line_buffer_bytes = 33856;
constexpr uint32_t participant_name_units = 34;
constexpr uint32_t participant_poll_ms = 10000;
constexpr uint32_t cabin_confirm_passes = 5;

using line_list = std::vector<std::string>;

struct cabin_record {
  uint32_t domain_id = 0;
  uint32_t confirmed = 0;
  uint32_t activity_count = 0;
  char16_t status_letter = 0;  // 'A', 'I', or 0 before the first change
  line_list pending;
};

// A web participant: key = the visitor's 16-byte address, number = the
// page's session number; the reserved bytes hold the page's next line
// sequence number.
struct participant_record {
  uint8_t key[16] = {};
  uint32_t number = 0;
  uint32_t deadline = 0;  // millisecond tick
  char16_t name[participant_name_units] = {};
  uint32_t domain_id = 0;
  line_list pending;
  uint64_t next_seq = 0;  // the reserved bytes
};

critical_section& cabin_lock();
std::vector<cabin_record>& cabin_table();              // under cabin_lock
std::vector<participant_record>& participant_table();  // under cabin_lock

// Holds cabin_lock() for the life of a scope and counts how long the
// outermost hold of each thread lasted in the hold-time histogram.
class cabin_guard {
 public:
  cabin_guard();
  ~cabin_guard();
  cabin_guard(const cabin_guard&) = delete;
  cabin_guard& operator=(const cabin_guard&) = delete;

 private:
  std::chrono::steady_clock::time_point taken_;
  bool outermost_;
};

// Hold times of cabin_lock() taken through cabin_guard, in buckets of
// 10 microseconds; the last bucket holds every hold of 10 ms or more.
constexpr uint32_t cabin_hold_bucket_us = 10;
constexpr uint32_t cabin_hold_buckets = 1001;
struct cabin_hold_histogram {
  uint64_t counts[cabin_hold_buckets] = {};
  uint64_t holds = 0;
  uint64_t longest_ns = 0;
};
cabin_hold_histogram read_cabin_hold_histogram();
void clear_cabin_hold_histogram();
// The hold time (microseconds, a bucket's upper edge) that `per_mille`
// thousandths of the holds do not exceed; 0 without holds.
double cabin_hold_percentile_us(const cabin_hold_histogram& h, uint32_t per_mille);

// UTF-16 (up to the first zero unit or `capacity` units) to UTF-8; a unit
// that cannot be converted (lone surrogate, 0xFFFE, 0xFFFF) becomes '?'.
std::string utf8_of_units(const char16_t* text, uint32_t capacity);

// Appends the UTF-8 form of the text to the pending lines of every
// participant of the domain; false (and a trace line) for a text longer
// than 11285 units, which is dropped. Caller holds the cabin lock.
bool post_cabin_line(uint32_t domain_id, uint32_t capacity, const char16_t* text);

void line_list_append(line_list& list, std::string text);
void release_line_list(line_list& list);
// Participants with the same key, name and domain (this one included).
uint32_t count_participant_entries(const participant_record& p);
void remove_participant(std::vector<participant_record>& table, size_t index);

// One pass of the cabin thread at tick `now` (takes the cabin lock).
void run_cabin_pass(uint32_t now);
// Starts the cabin thread: a pass, then a sleep of 1000 ms, forever. A
// thread that cannot be started is a program error.
void start_cabin_thread();

}  // namespace tavrin
