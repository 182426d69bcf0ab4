// server/world/land_requests.h: a domain owner gives an area up or moves it
// to another domain he owns (channel 6, no reply: the clients learn the
// result from the area events).
//
// Each request runs in one transaction on the world thread; its events are
// held in a job batch until the commit. A request from a session that is
// not logged in disconnects it (-1); one from a user who is not the owner
// (rank 6) changes nothing and gets no answer.
#pragma once
#include <cstdint>

namespace tavrin {

// The most area allowances an installation gets back by abandoning land.
constexpr int32_t max_areas_allowed_returned = 128;

// REQUEST_TYPE_ABANDON_AREA {type, x, y}: frees the area and gives the
// requester's installation one area allowance back (up to 128).
int32_t treat_request_abandon_area(uint8_t channel, uint32_t session, const uint8_t* job);

// REQUEST_TYPE_REASSIGN_AREA {type, x, y, u32 new domain}: the area, with
// its objects, weights and bought weight limit, passes to the new domain;
// the requester must own both domains.
int32_t treat_request_reassign_area(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
