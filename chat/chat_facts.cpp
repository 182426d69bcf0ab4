/*
 * Supplies the chat's questions about the client as a set of replaceable functions. The defaults
 * look their values up in the client core at each call, so nothing read here goes stale between
 * calls. current_chat_facts hands out a reference to the one shared set, which set_chat_facts
 * changes in place.
 */
#include "chat/chat_facts.h"

#include <utility>

#include "client/core/avatar_info_cache.h"
#include "client/core/client_login.h"
#include "client/core/lookup_lock.h"
#include "client/core/my_domains.h"
#include "client/core/area_info_table.h"
#include "client/core/domain_table.h"
#include "client/core/own_position.h"
#include "foundation/bytes.h"
#include "ui/purchase_stand_in.h"

namespace tavrin {

namespace {

std::optional<avatar_basic_info> cached_avatar_info(uint16_t session) {
  // Held until the function returns, so the record is looked up and copied under the same lock.
  lookup_lock_guard hold(info_cache_lock());
  std::optional<avatar_info_record> record = find_avatar_info_record(session);
  // A record with a non-zero pending counts as unknown, just like a missing one.
  if (!record || record->pending != 0) return std::nullopt;
  return avatar_basic_info{record->info.signature, record->info.names};
}

// The domain of the own area is the current domain; others come from the
// areas' short information.
int32_t client_domain_state(uint16_t area) {
  own_position_record own = copy_own_position().current;
  uint32_t domain = 0;
  uint8_t info[9] = {};
  // Puts area_x in the low byte and area_z in the high byte: x 5 and z 2 give 0x0205, the form
  // area_of_world_position returns.
  if (area == uint16_t(own.area_x | (own.area_z << 8))) {
    domain = get_u32le(current_domain().data());
  } else if (get_area_short_info(area, info)) {
    // The domain is the first four bytes of the information, low byte first.
    domain = get_u32le(info);
  } else {
    return 0;
  }
  int8_t rank = 0;
  // Without a known rank the answer is 0, the same as for an unknown domain.
  if (!get_domain_rank(domain, rank)) return 0;
  return rank < 0 ? 1 : 2;
}

people_range_facts client_people_range() {
  return {login_state().nearness_range, my_rights_mask(), worn_powers(), worn_sight_value()};
}

chat_facts client_core_facts() {
  return {
      [] { return own_session_id.load(); },
      [] { return my_rights_mask(); },
      cached_avatar_info,
      [](uint16_t session, info_asker asker) {
        // The callback decides who gets the answer: the people list for its own requests, the
        // conversation for the rest.
        send_get_avatar_basic_info(session,
                                   asker == info_asker::people_list ? deliver_people_event : deliver_conversation);
      },
      client_domain_state,
      client_people_range,
  };
}

chat_facts facts = client_core_facts();

}  // namespace

const chat_facts& current_chat_facts() { return facts; }

void set_chat_facts(chat_facts replacement) {
  // An empty member goes back to the default, even when an earlier call had replaced it; passing
  // an empty chat_facts therefore restores all of them.
  chat_facts defaults = client_core_facts();
  facts.own_session = replacement.own_session ? std::move(replacement.own_session) : defaults.own_session;
  facts.rights_and_powers =
      replacement.rights_and_powers ? std::move(replacement.rights_and_powers) : defaults.rights_and_powers;
  facts.avatar_info = replacement.avatar_info ? std::move(replacement.avatar_info) : defaults.avatar_info;
  facts.request_avatar_info =
      replacement.request_avatar_info ? std::move(replacement.request_avatar_info) : defaults.request_avatar_info;
  facts.domain_state_of_area =
      replacement.domain_state_of_area ? std::move(replacement.domain_state_of_area) : defaults.domain_state_of_area;
  facts.people_range = replacement.people_range ? std::move(replacement.people_range) : defaults.people_range;
}

uint16_t area_of_world_position(const std::array<uint32_t, 3>& position) {
  // Takes the top byte of the first two words: 0x12000000 and 0x03000000 give area 0x0312. The
  // third word plays no part.
  return uint16_t((position[0] >> 24) | ((position[1] >> 24) << 8));
}

}  // namespace tavrin
