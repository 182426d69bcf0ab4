// client/core/avatar_info_cache.h: what the server told about avatars (by
// session number: names, signature, gender byte) and users (by 16-byte key:
// current and previous names), asked once and delivered to every asker, the
// expiry of both, and the three lists of awaited domain short information
// (lights 1, particles 2, sounds 3) with their change counters.
//
// A record is pending (flags not 0) from the request until the reply; a
// second asker adds its flags, and the reply delivers them all at once.
// Delivery flags of avatars: 1 people event, 2 the conversation window,
// 4 a client event of kind 2. Of users: 8 object editing window, 16 object
// list window, 32/64/128 list refresh 1/2/3, 256 money window (once until
// it clears the flag), 512 the payment questions in state 1 or 2.
//
// Expiry: an avatar's record goes 60 s after the avatar left; a user's two
// hours after it was last stored (a record stored again meanwhile waits
// another two hours).
//
// Threads: the information lock guards both trees and both expiry queues;
// each list has its own lock; no call holds two of them.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tavrin {

constexpr uint32_t avatar_info_expiry_ms = 60000;
constexpr uint32_t user_info_expiry_ms = 7200000;

struct avatar_info {
  uint8_t gender = 0;
  std::array<uint8_t, 16> signature{};
  std::array<uint8_t, 104> names{};
};

struct avatar_info_record {
  uint16_t avatar = 0;
  uint32_t pending = 0;
  avatar_info info;
};

struct user_info_record {
  std::array<uint8_t, 16> key{};
  uint32_t pending = 0;
  std::array<uint8_t, 104> names{};
  uint32_t version = 0;
};

enum : uint32_t {
  deliver_people_event = 1,
  deliver_conversation = 2,
  deliver_client_event = 4,
  deliver_object_editor = 8,
  deliver_object_list = 16,
  deliver_list_1 = 32,
  deliver_list_2 = 64,
  deliver_list_3 = 128,
  deliver_money_window = 256,
  deliver_payment_questions = 512,
};

// Flags 0 is a program error.
void send_get_avatar_basic_info(uint16_t avatar, uint32_t flags);
// The reply: stores the information and delivers the pending flags.
void store_avatar_basic_info(uint16_t avatar, const avatar_info& info);

// The caller holds the information lock (avatar_info_lock()).
void update_avatar_info_record(const avatar_info_record& record);
void insert_avatar_info_record(const avatar_info_record& record);
void update_user_info_record(const user_info_record& record);
void insert_user_info_record(const user_info_record& record);
std::optional<avatar_info_record> find_avatar_info_record(uint16_t avatar);
std::optional<user_info_record> find_user_info_record(const std::array<uint8_t, 16>& key);
std::mutex& info_cache_lock();

void deliver_avatar_info(uint32_t flags, uint16_t avatar, const avatar_info& info);
void deliver_user_info(uint32_t flags);

// Expiry (the state machine's steps in the world, once per tick).
void schedule_avatar_info_expiry(uint16_t avatar);
void schedule_user_info_expiry(const user_info_record& record);
void expire_avatar_infos();
void expire_user_infos();

// Lists 1..3.
struct domain_short_info_slot {
  uint32_t domain_id = 0;
  uint8_t ready = 0;
  std::array<uint8_t, 64> info{};
};
void add_domain_short_info_slot(uint32_t list, uint32_t domain_id);
std::optional<domain_short_info_slot> get_domain_short_info_slot(uint32_t list, uint32_t domain_id);
// entry: a reply entry, the domain id at 8 and 64 bytes at 12.
void fill_domain_short_info_slot(uint32_t list, const uint8_t* entry);
void notify_list_refresh(uint32_t list);
uint32_t list_change_count(uint32_t list);

// The money window clears the flag when it handles the note.
void clear_money_window_flag();

// Module reset.
void clear_info_caches();

}  // namespace tavrin
