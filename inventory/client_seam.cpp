#include "inventory/client_seam.h"

#include <utility>

namespace tavrin {

namespace {
inventory_client_calls the_calls;
}  // namespace

void set_inventory_client_calls(inventory_client_calls calls) { the_calls = std::move(calls); }

bool client_has_installation_keys() {
  return the_calls.has_installation_keys && the_calls.has_installation_keys();
}

bool client_has_valid_avatar_name() {
  return the_calls.has_valid_avatar_name && the_calls.has_valid_avatar_name();
}

uint8_t client_profile_gender() { return the_calls.profile_gender ? the_calls.profile_gender() : 0; }

std::array<uint8_t, 16> client_own_signature() {
  return the_calls.own_signature ? the_calls.own_signature() : std::array<uint8_t, 16>{};
}

uint64_t client_connected_server_id() {
  return the_calls.connected_server_id ? the_calls.connected_server_id() : 0;
}

void client_send_server_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  if (the_calls.send_server_job) the_calls.send_server_job(channel, job, size);
}

void client_fetch_cached_picture(const uint8_t signature[16]) {
  if (the_calls.fetch_cached_picture) the_calls.fetch_cached_picture(signature);
}

}  // namespace tavrin
