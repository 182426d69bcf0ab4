// web/forum_display_rules.h: the rules every forum page shares: which
// panels a web user may read or write in, whose writing is hidden from a
// visitor without an account, when a signal has expired (the message then
// shows as removed), which discussions are masked, and whether a moderator
// has signals waiting.
//
// Inside the page's transaction; connection threads.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "server/core/tables/layout_forum.h"
#include "web/web_user_memo.h"

namespace tavrin {

// Hours a signal stays shown before the message counts as removed.
constexpr int32_t signal_expiry_hours = 3;

// True when exactly one panel of the domain is readable; its id in `panel`.
bool find_single_visible_panel(uint32_t handler, uint32_t domain_id, uint32_t& panel);
// The panel row exists and its post level admits the web user.
bool may_post_in_panel(uint32_t handler, uint32_t domain_id, uint32_t topic);
// A signal of the domain lies in a panel the web user may write in.
bool has_signals_to_moderate(uint32_t handler, uint32_t domain_id);
// The author is someone else, the viewer has no account, and the author has
// no account or is no member of the domain. An author without a row counts
// as a guest.
bool is_hidden_from_viewer(uint32_t handler, uint32_t domain_id, int64_t author);
// The same, the rows read through a page's memo.
bool is_hidden_from_viewer(uint32_t handler, web_user_memo& people, uint32_t domain_id,
                           int64_t author);
// Whole hours from the stamp (UTC, by minute) to now; 0 for a text that is
// no stamp.
int32_t stamp_age_hours(str_desc stamp);
// The message is signaled and its signal is three hours old or more.
bool is_signal_expired(const uint8_t* message);
// A discussion of an author without account that is banned, or whose first
// message was deleted or has an expired signal.
bool is_discussion_masked(const uint8_t* discussion);
bool is_discussion_masked(web_user_memo& people, const uint8_t* discussion);

}  // namespace tavrin
