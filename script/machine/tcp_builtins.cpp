// The TCP built-ins: tcp_open, tcp_send and tcp_close hand the script's
// one outgoing connection to the slot service (script/machine/tcp_slots.h);
// what arrives comes back as TCP_RECEIVED and TCP_DISCONNECTED events.
#include <string>

#include "foundation/bytes.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/server_builtins.h"
#include "script/machine/tcp_events.h"
#include "script/machine/tcp_slots.h"

namespace tavrin::script {

namespace {

script_key key_of(const builtin_call& call) {
  return uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32;
}

std::u16string units_of(const string_in_place& text) {
  std::u16string units(text.length, u'\0');
  for (uint32_t i = 0; i < text.length; i++) units[i] = static_cast<char16_t>(get_u16le(text.units + 2 * i));
  return units;
}

// tcp_open(string ip, int port). A connection the service refuses keeps the
// status 0, and the script is told at once that nothing is connected.
int32_t tcp_open(builtin_call& call) {
  const std::u16string ip = units_of(call.string_at(0));
  const int32_t port = call.int_at(0);
  char host[tcp_host_size];
  if (port < 1 || port > 65535 || ip.empty() ||
      !narrow_host_text(host, sizeof host, ip.data(), static_cast<uint32_t>(ip.size())))
    return report_failure(call, "bad arguments");
  owner_rank here;
  if (!script_owner_rank_here(call.event(), here)) return report_script_object_gone(call);
  if (here.rank < 0) return -1;
  const script_key key = key_of(call);
  if (open_tcp_slot(static_cast<uint16_t>(port), host, here.domain_id, key) != 0)
    append_tcp_input({key, true, {}});
  return 0;
}

int32_t tcp_send(builtin_call& call) {
  const std::u16string message = units_of(call.string_at(0));
  queue_tcp_text(message.data(), static_cast<uint32_t>(message.size()), key_of(call));
  return 0;
}

int32_t tcp_close(builtin_call& call) {
  close_script_tcp_slot(key_of(call));
  return 0;
}

}  // namespace

void add_tcp_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_TCP_OPEN)] = status_builtin<tcp_open>;
  table.bodies[slot_of_opcode(P_TCP_SEND)] = status_builtin<tcp_send>;
  table.bodies[slot_of_opcode(P_TCP_CLOSE)] = status_builtin<tcp_close>;
}

}  // namespace tavrin::script
