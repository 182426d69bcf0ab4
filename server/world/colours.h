// server/world/colours.h: the world's colour set and each domain's, and
// the switch of the web service's settings.
//
// The world's set is 164 bytes (two picture signatures, a u32 mode, 32
// f32 colour and light values) kept at the start of the data of the
// PARAMETER row of kind 6; a world without that row has the default set. A
// domain's set is 167 bytes at DOMAIN5 offset 456 (the same 164 bytes and
// 3 more). The pictures of both are texture containers (kind 1) and each
// named one holds a reference.
//
// Handlers: channel-6 thread, each in one transaction of its own; -1 for a
// session that must be disconnected. build_world_colours_event and
// set_domain_colours: inside the caller's transaction (the script machine
// calls set_domain_colours too).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t world_colours_size = 164;
constexpr uint32_t domain_colours_size = 167;
constexpr uint32_t domain_options_size = 11;
constexpr uint32_t world_colours_event_size = 168;
constexpr uint32_t domain_colours_event_size = 179;
constexpr uint32_t parameter_kind_world_colours = 6;

// The default set: no pictures, mode 2 and the default values.
void default_world_colours(uint8_t out[world_colours_size]);

// EVENT_TYPE_GET_TAVRIN_COLORS with the stored set, or the default one.
void build_world_colours_event(uint8_t out[world_colours_event_size]);

// Replaces the domain's colours and its 11 option bytes and tells the
// sessions inside the domain: 0, or 1 when the domain does not exist (and
// 2, changing nothing, when a picture it names is not stored).
int32_t set_domain_colours(const uint8_t options[domain_options_size],
                           const uint8_t colours[domain_colours_size], uint32_t domain_id);

int32_t treat_request_get_tavrin_colors(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_tavrin_colors(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_domain_colors(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_domain_colors(uint8_t channel, uint32_t session, const uint8_t* job);
// Taken only from an administrator (server/services/admin_tool_access.h).
int32_t treat_request_change_settings(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
