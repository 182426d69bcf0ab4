/*
 * Keeps one atomic flag that says whether webcams may be used where the avatar stands. Once bound,
 * the client core's land refresh runs update_avatar_domain, which applies the rule to the current
 * area key and the owner's option bytes. Only a definite answer reaches set_webcams_allowed.
 */
#include "ui/place_permissions.h"

#include <atomic>
#include <utility>

#include "client/core/domain_table.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "ui/webcam_controls.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr uint8_t land_kind = 1;
// Offsets in the 11 option bytes (bytes 5..15 of a domain's entry).
constexpr size_t allow_webcams_option = 7 - 5, blocked_option = 14 - 5;

std::atomic<bool> webcams_here{false};

uint32_t owner_of(const std::array<uint8_t, 9>& area_key) { return get_u32le(area_key.data()); }

uint32_t avatar_area_owner() { return owner_of(current_domain()); }

}  // namespace

bool webcams_allowed_here() { return webcams_here.load(); }

void set_webcams_allowed(bool allowed) {
  if (!allowed && user_webcam_on()) reset_webcam_module();
  // The exchange returns the old value in one step, so when two threads set the same new value,
  // just one sees a change and notifies the toolbar.
  bool before = webcams_here.exchange(allowed);
  if (before != allowed && process_role == role_chat) notify_dialog(chat_toolbar_window, 100);
}

std::optional<bool> webcams_allowed_by(const std::array<uint8_t, 9>& area_key, const uint8_t* options) {
  // This no needs no option bytes, so it comes before the null test.
  if (area_key[8] != land_kind || owner_of(area_key) == 0) return false;
  if (!options) return std::nullopt;
  return options[allow_webcams_option] != 0 && options[blocked_option] == 0;
}

void update_avatar_domain() {
  std::array<uint8_t, 9> area_key = current_domain();
  uint8_t options[11];
  bool known = get_domain_bytes(owner_of(area_key), options);
  std::optional<bool> allowed = webcams_allowed_by(area_key, known ? options : nullptr);
  if (allowed) set_webcams_allowed(*allowed);
}

void bind_place_permissions() {
  land_window_hooks hooks;
  hooks.refresh_land_information = update_avatar_domain;
  hooks.refresh_land_purchase = [] {};
  hooks.land_information_domain = avatar_area_owner;
  hooks.land_purchase_domains = [] { return std::array<uint32_t, 2>{}; };
  set_land_window_hooks(std::move(hooks));
}

}  // namespace tavrin
