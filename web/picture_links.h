// web/picture_links.h: who may use a forum picture link, and how a new
// message takes a picture over. An upload (typ 0) is usable by its
// uploader only; a message picture (typ 2) by whoever may read the panel
// of its message; other links by nobody. Taking a picture over inserts a
// typ 2 link of the new message (its template's next number) that holds
// one more reference on the stored picture.
//
// Inside the caller's server transaction; connection threads.
#pragma once
#include <cstdint>

namespace tavrin {

// The panel exists, its domain's group is visible and the web user passes
// the panel's view level.
bool may_view_link_panel(uint32_t handler, uint32_t domain_id, uint32_t topic);

// The FORUM_LINK row of `seq` (into `row`); false when there is none.
bool read_forum_link_row(uint64_t seq, uint8_t* row);
// The FORUM_LINK row of `seq` (into `row`) when this web user may use it.
bool read_usable_forum_link(uint32_t handler, uint64_t seq, uint8_t* row);

// The template (a typ 2 row of the new message) gets nr + 1 and the
// picture's signature, and is inserted: its new seq.
uint64_t take_over_forum_picture(uint8_t* link_template, const uint8_t* usable_link);

}  // namespace tavrin
