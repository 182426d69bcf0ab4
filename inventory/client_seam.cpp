/*
 * Keeps the one set of client core callbacks and passes the inventory's questions and requests on
 * to it. Each function tests its own callback before the call, because calling an empty
 * std::function throws std::bad_function_call. Questions then fall back to a fixed answer, and
 * requests do nothing.
 */
#include "inventory/client_seam.h"

#include <utility>

namespace tavrin {

namespace {
// Shared by all threads without a lock, so it must be filled before other threads read it and not
// be replaced while they run.
inventory_client_calls the_calls;
}  // namespace

// Replaces the whole set: a callback left empty in the new set is empty afterwards, even if the
// old set had it.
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

// The pointer is handed on as it is, as in the other calls that take one; nothing here copies the
// bytes or extends their life.
void client_fetch_cached_picture(const uint8_t signature[16]) {
  if (the_calls.fetch_cached_picture) the_calls.fetch_cached_picture(signature);
}

void client_show_message(std::u16string_view title, std::u16string_view text) {
  if (the_calls.show_message) the_calls.show_message(title, text);
}

void client_queue_attach(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]) {
  if (the_calls.queue_attach) the_calls.queue_attach(slot, signature, state, name);
}

void client_queue_detach(uint32_t slot) {
  if (the_calls.queue_detach) the_calls.queue_detach(slot);
}

void client_cache_container(uint8_t kind, const uint8_t signature[16], const uint8_t* content, uint32_t length) {
  if (the_calls.cache_container) the_calls.cache_container(kind, signature, content, length);
}

void client_own_avatar_event(int32_t kind, std::vector<uint8_t> data) {
  if (the_calls.own_avatar_event) the_calls.own_avatar_event(kind, std::move(data));
}

void client_toggle_inventory_window() {
  if (the_calls.toggle_inventory_window) the_calls.toggle_inventory_window();
}

void client_note_dialog(int32_t dialog, int32_t value) {
  if (the_calls.note_dialog) the_calls.note_dialog(dialog, value);
}

// An empty result means either that no callback is set or that the callback found no container;
// the caller cannot tell which.
std::optional<std::vector<uint8_t>> client_cached_container(uint8_t kind, const uint8_t signature[16], uint8_t level) {
  if (!the_calls.cached_container) return std::nullopt;
  return the_calls.cached_container(kind, signature, level);
}

void client_show_info_window() {
  if (the_calls.show_info_window) the_calls.show_info_window();
}

uint32_t client_tick_count() { return the_calls.tick_count ? the_calls.tick_count() : 0; }

}  // namespace tavrin
