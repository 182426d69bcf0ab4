// chat/chat_facts.h: what the chat windows read of the client: the own
// session, the rights of the user's roles and the powers of the worn items,
// the cache of avatar information (asked of the server once when a session
// is unknown) and the name-hiding state of an area's domain.
//
// The default facts read the client core; tests set their own.
//
// Threads: set before the windows open; read on the window thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin {

struct avatar_basic_info {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 104> names{};  // two 52-byte name records
};

// What limits how far the people list reaches: the range the login reply
// granted (centimetres: 25600, or unlimited), the rights of the user's roles,
// and the powers of the worn items with their sight value (metres).
struct people_range_facts {
  int32_t login_range = 25600;
  uint32_t role_rights = 0;
  uint32_t worn_powers = 0;
  double worn_sight_value = 0;
};

// Who asks for an avatar's basic information: the answer is delivered to it.
enum class info_asker : uint8_t { conversation, people_list };

struct chat_facts {
  std::function<uint16_t()> own_session;
  // The rights of the roles OR the powers of the worn items.
  std::function<uint32_t()> rights_and_powers;
  std::function<std::optional<avatar_basic_info>(uint16_t session)> avatar_info;
  std::function<void(uint16_t session, info_asker asker)> request_avatar_info;
  // 0 when the area's domain is not known yet, 1 when the domain hides
  // names (the user's rank there is negative), 2 otherwise.
  std::function<int32_t(uint16_t area)> domain_state_of_area;
  std::function<people_range_facts()> people_range;
};

// The area (x byte | z byte << 8) of a 24.8 world position.
uint16_t area_of_world_position(const std::array<uint32_t, 3>& position);

const chat_facts& current_chat_facts();
// An empty member keeps the client core's answer.
void set_chat_facts(chat_facts facts);

}  // namespace tavrin
