#include "chat/chat_facts.h"

#include <utility>

#include "client/core/avatar_info_cache.h"
#include "client/core/client_login.h"
#include "client/core/lookup_lock.h"
#include "client/core/my_domains.h"

namespace tavrin {

namespace {

std::optional<avatar_basic_info> cached_avatar_info(uint16_t session) {
  lookup_lock_guard hold(info_cache_lock());
  std::optional<avatar_info_record> record = find_avatar_info_record(session);
  if (!record || record->pending != 0) return std::nullopt;
  return avatar_basic_info{record->info.signature, record->info.names};
}

chat_facts client_core_facts() {
  return {
      [] { return own_session_id.load(); },
      [] { return my_rights_mask(); },
      cached_avatar_info,
      [](uint16_t session) { send_get_avatar_basic_info(session, deliver_conversation); },
  };
}

chat_facts facts = client_core_facts();

}  // namespace

const chat_facts& current_chat_facts() { return facts; }

void set_chat_facts(chat_facts replacement) {
  chat_facts defaults = client_core_facts();
  facts.own_session = replacement.own_session ? std::move(replacement.own_session) : defaults.own_session;
  facts.rights_and_powers =
      replacement.rights_and_powers ? std::move(replacement.rights_and_powers) : defaults.rights_and_powers;
  facts.avatar_info = replacement.avatar_info ? std::move(replacement.avatar_info) : defaults.avatar_info;
  facts.request_avatar_info =
      replacement.request_avatar_info ? std::move(replacement.request_avatar_info) : defaults.request_avatar_info;
}

}  // namespace tavrin
