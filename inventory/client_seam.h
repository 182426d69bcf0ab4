// inventory/client_seam.h: what the inventory asks of the client core,
// which lies above it. The client start fills the calls once, before any
// inventory step runs; an empty call answers "no" (no keys, no valid name,
// male, zero signature, no server) and sends or fetches nothing, so that
// the inventory's steps run in tests without a client core.
//
// Threads: set on the window thread at start; read by any thread after.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

struct inventory_client_calls {
  // KEYS record 0 exists (and is consistent: the client core checks it).
  std::function<bool()> has_installation_keys;
  // The profile holds a valid avatar name.
  std::function<bool()> has_valid_avatar_name;
  // 0 male, any other value female.
  std::function<uint8_t()> profile_gender;
  // The user's own account signature.
  std::function<std::array<uint8_t, 16>()> own_signature;
  // The server_id of the connected server.
  std::function<uint64_t()> connected_server_id;
  // Sends a job to the connected server.
  std::function<void(uint8_t channel, const uint8_t* job, uint32_t size)> send_server_job;
  // Makes a picture container (kind 11) available in the client cache.
  std::function<void(const uint8_t signature[16])> fetch_cached_picture;
  // The wearing code's calls. Shows the message window: title, then text.
  std::function<void(std::u16string_view title, std::u16string_view text)> show_message;
  // Queues the attach request of a worn object for the attachment sender,
  // with the containers the object names, and asks channel 6 for room.
  std::function<void(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32])>
      queue_attach;
  // Cancels the slot's queued attach requests, queues the request that
  // takes the slot's object off, and asks channel 6 for room.
  std::function<void(uint32_t slot)> queue_detach;
  // Copies a container into the client cache under kind and signature.
  std::function<void(uint8_t kind, const uint8_t signature[16], const uint8_t* content, uint32_t length)>
      cache_container;
  // Queues a client event about the own avatar (the own session number is
  // the client core's).
  std::function<void(int32_t kind, std::vector<uint8_t> data)> own_avatar_event;
  // The inventory window's toggle (it closes an open window).
  std::function<void()> toggle_inventory_window;
  // Notifies a dialog with a value.
  std::function<void(int32_t dialog, int32_t value)> note_dialog;
  // Received items. The content of a container in the client cache at the
  // highest level not above `level`, in a cache transaction of its own;
  // none when it is not cached.
  std::function<std::optional<std::vector<uint8_t>>(uint8_t kind, const uint8_t signature[16], uint8_t level)>
      cached_container;
  // Opens the info window (dialog 28) or, when it is open, tells it that a
  // new text waits; starts its display countdown. Called without locks.
  std::function<void()> show_info_window;
  // The milliseconds tick count (object copies that stop progressing).
  std::function<uint32_t()> tick_count;
};

void set_inventory_client_calls(inventory_client_calls calls);

// Each call, or its "no" answer when the call is empty.
bool client_has_installation_keys();
bool client_has_valid_avatar_name();
uint8_t client_profile_gender();
std::array<uint8_t, 16> client_own_signature();
uint64_t client_connected_server_id();
void client_send_server_job(uint8_t channel, const uint8_t* job, uint32_t size);
void client_fetch_cached_picture(const uint8_t signature[16]);
void client_show_message(std::u16string_view title, std::u16string_view text);
void client_queue_attach(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]);
void client_queue_detach(uint32_t slot);
void client_cache_container(uint8_t kind, const uint8_t signature[16], const uint8_t* content, uint32_t length);
void client_own_avatar_event(int32_t kind, std::vector<uint8_t> data);
void client_toggle_inventory_window();
void client_note_dialog(int32_t dialog, int32_t value);
std::optional<std::vector<uint8_t>> client_cached_container(uint8_t kind, const uint8_t signature[16], uint8_t level);
void client_show_info_window();
uint32_t client_tick_count();  // 0 without a clock

}  // namespace tavrin
