/*
 * Carries out the forum's moderation commands on discussions, messages and guests. The commands
 * load rows into byte buffers, test the web user's rights and the row's state, and only then
 * change fields, write the rows back and journal the act. The message commands share
 * message_target, which read_message_target fills. A signaled message is recorded in three places
 * that must change together: its flag and signaller in the message row, a row in the signaled
 * table, and the signaller's reference count. Bad requests return silently, whereas a row that
 * other rows refer to but which is absent ends in program_error.
 */
#include "web/moderation.h"

#include <cstring>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_forum.h"
#include "web/action_parameters.h"
#include "web/forum_journal.h"
#include "web/forum_messages.h"
#include "web/forum_model.h"
#include "web/forum_rows.h"
#include "web/handler_state.h"
#include "web/web_clock.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

constexpr size_t number_capacity = 32;

// The level byte comes from the stored row and is checked against access_level_count before it is
// used as a level; a value out of range makes nobody a moderator of that topic.
bool is_moderator(uint32_t handler, uint32_t domain_id, const uint8_t* topic) {
  return get_web_user_rank(handler, domain_id) >= moderator_rank &&
         topic[topic_post_level] < access_level_count &&
         may_web_user_see(handler, domain_id, topic[topic_post_level]);
}

// The topic number comes from a stored discussion, not from the request, so an absent topic means
// inconsistent tables and not a mistaken visitor.
void must_read_topic(uint32_t domain_id, uint32_t topic, uint8_t* row) {
  if (!read_topic_row(domain_id, topic, row)) program_error("forum action: the panel is missing");
}

std::u16string subject_of(const uint8_t* discussion) {
  return get_utf16_field(discussion + discussion_subject, forum_name_units);
}

// The rows a message action works on, after its parameter checks.
struct message_target {
  uint32_t discussion = 0;
  uint32_t number = 0;
  // The buffers start with undefined contents and may be read only after read_message_target has
  // returned true.
  uint8_t thread[discussion_row_size];
  uint8_t topic[topic_row_size];
  uint8_t message[message_row_size];
};

bool read_message_target(uint32_t domain_id, const http_request& request, message_target& t) {
  t.discussion = post_unsigned(request, "discussion_id", number_capacity);
  t.number = post_unsigned(request, "message_nr", number_capacity);
  if (t.discussion == 0 || t.number == 0) return false;
  if (!read_discussion_row(domain_id, t.discussion, t.thread)) return false;
  // Message numbers run from 1 to the discussion's last number. If the last is 5, number 6 is a
  // bad request and returns false, but number 3 without a row is a program error, because deleting
  // a message only marks its row.
  if (t.number > get_u32le(t.thread + discussion_last_message_nr)) return false;
  must_read_topic(domain_id, get_u32le(t.thread + discussion_topic), t.topic);
  if (!read_message_row(domain_id, t.discussion, t.number, t.message))
    program_error("forum action: the message is missing");
  return true;
}

void journal_message(uint32_t handler, const char16_t* verb, uint32_t domain_id,
                     const message_target& t) {
  write_forum_journal(handler, std::u16string(verb) + u" MESSAGE " + journal_number(domain_id) +
                                   u"/" + journal_number(t.discussion) + u"/" +
                                   journal_number(t.number) + u" SUBJECT '" +
                                   subject_of(t.thread) + u"'");
}

// Finds the row by domain, discussion and message number, the fields signal_message filled in when
// it inserted the row. A message flagged as signaled must have one, so its absence stops the
// action.
void delete_signal_row(uint32_t domain_id, const message_target& t) {
  uint8_t row[signaled_row_size] = {};
  put_u32le(row + signaled_domain, domain_id);
  put_u32le(row + signaled_discussion, t.discussion);
  put_u32le(row + signaled_message_nr, t.number);
  if (!find_row(server_tables[table_signaled], row, sizeof row, search_equal, "msg"))
    program_error("forum action: the signal row is missing");
  delete_row(server_tables[table_signaled], row, sizeof row, "msg");
}

// The signal withdrawn from the message row (the caller updates it).
void withdraw_signal(uint32_t domain_id, message_target& t) {
  delete_signal_row(domain_id, t);
  t.message[message_signaled] = 0;
  // The signaller has to be read before the next line clears it, or the count of the wrong user
  // would be lowered.
  change_web_user_references(-1, get_i64le(t.message + message_signaled_by));
  put_i64le(t.message + message_signaled_by, 0);
  // The reason is a UTF-16 field, two bytes for each unit.
  std::memset(t.message + message_signal_reason, 0, 2 * forum_name_units);
}

void update_message(const message_target& t) {
  update_row(server_tables[table_message], t.message, message_row_size, "msg");
}

// The author is a member (rank 1 or more) of the domain.
bool is_member_author(const uint8_t* author, uint32_t domain_id) {
  // The account flag is tested first, so the signature of a guest's row is never used for a
  // membership lookup.
  return author[web_user_has_account] &&
         is_domain_member(author + web_user_signature, domain_id) >= 1;
}

}  // namespace

void delete_discussion(uint32_t handler, uint32_t domain_id, const http_request& request) {
  uint32_t discussion = post_unsigned(request, "discussion_id", number_capacity);
  uint8_t thread[discussion_row_size];
  if (discussion == 0 || !read_discussion_row(domain_id, discussion, thread)) return;
  uint8_t topic[topic_row_size];
  must_read_topic(domain_id, get_u32le(thread + discussion_topic), topic);
  uint32_t last = get_u32le(thread + discussion_last_message_nr);
  int64_t author = get_i64le(thread + discussion_author);
  // The author's right ends with the second message, even one the author wrote, since only the
  // last number is compared. same_web_person rather than plain equality decides who the author is.
  bool allowed = is_moderator(handler, domain_id, topic) ||
                 (last == 1 && same_web_person(handler_state(handler).user_number, author));
  if (!allowed) return;
  // The messages go before the discussion row, which holds the last number needed to reach them
  // all. Messages already marked deleted still have rows and are included.
  for (uint32_t number = 1; number <= last; ++number)
    delete_message(domain_id, discussion, number);
  write_forum_journal(handler, u"DELETE DISCUSSION=" + journal_number(domain_id) + u"/" +
                                   journal_number(discussion) + u" SUBJECT '" +
                                   subject_of(thread) + u"'");
  uint32_t count = get_u32le(topic + topic_message_count);
  // The topic's count falls by the discussion's message total and stops at zero: with count 3 and
  // last 5 the plain difference would wrap round to 4294967294.
  put_u32le(topic + topic_message_count, count > last ? count - last : 0);
  update_row(server_tables[table_topic], topic, sizeof topic, "topic");
  // The discussion row refers to its author, so that reference is given back when the row goes.
  change_web_user_references(-1, author);
  delete_row(server_tables[table_discussion], thread, sizeof thread, "discussion");
}

void set_discussion_closed(uint32_t handler, uint32_t domain_id, const http_request& request,
                           uint8_t closed) {
  if (get_web_user_rank(handler, domain_id) < moderator_rank) return;
  uint32_t discussion = post_unsigned(request, "discussion_id", number_capacity);
  uint8_t thread[discussion_row_size];
  if (discussion == 0 || !read_discussion_row(domain_id, discussion, thread)) return;
  uint8_t topic[topic_row_size];
  must_read_topic(domain_id, get_u32le(thread + discussion_topic), topic);
  // Both level bytes are range-checked before either is used, and the user must be able to see the
  // view level as well as the post level; is_moderator tests only the latter.
  if (topic[topic_view_level] >= access_level_count ||
      topic[topic_post_level] >= access_level_count ||
      !may_web_user_see(handler, domain_id, topic[topic_view_level]) ||
      !may_web_user_see(handler, domain_id, topic[topic_post_level]))
    return;
  // Asking for the state the discussion already has is no change, so it is neither journaled nor
  // written.
  if (thread[discussion_closed] == closed) return;
  write_forum_journal(handler, std::u16string(closed ? u"CLOSE" : u"REOPEN") + u" DISCUSSION " +
                                   journal_number(domain_id) + u"/" + journal_number(discussion) +
                                   u" SUBJECT '" + subject_of(thread) + u"'");
  thread[discussion_closed] = closed;
  update_row(server_tables[table_discussion], thread, sizeof thread, "discussion");
}

void delete_forum_message(uint32_t handler, uint32_t domain_id, const http_request& request) {
  message_target t;
  if (!read_message_target(domain_id, request, t)) return;
  int64_t user = handler_state(handler).user_number;
  bool allowed = is_moderator(handler, domain_id, t.topic) ||
                 same_web_person(user, get_i64le(t.message + message_author));
  // Stopping at a message already marked deleted keeps deleted_by at the first user and keeps a
  // second reference from being counted.
  if (!allowed || t.message[message_deleted]) return;
  // The row stays and is only marked, which keeps the numbers from 1 to the last without gaps for
  // read_message_target.
  t.message[message_deleted] = 1;
  put_i64le(t.message + message_deleted_by, user);
  change_web_user_references(+1, user);
  // The signal is withdrawn in the buffer before update_message, so a single write stores the
  // deletion and the cleared signal together.
  if (t.message[message_signaled]) withdraw_signal(domain_id, t);
  update_message(t);
  journal_message(handler, u"DELETE", domain_id, t);
}

void signal_message(uint32_t handler, uint32_t domain_id, const http_request& request) {
  message_target t;
  if (!read_message_target(domain_id, request, t)) return;
  int64_t author_number = get_i64le(t.message + message_author);
  uint8_t author[web_user_row_size];
  if (!read_web_user(author_number, author)) program_error("signal_message: no author row");
  int64_t user = handler_state(handler).user_number;
  // same_web_person is applied to the stored author, so users cannot signal their own messages.
  if (same_web_person(user, author_number)) return;
  if (get_web_user_rank(handler, domain_id) < 1) return;
  if (is_member_author(author, domain_id)) return;
  str_desc posted(reinterpret_cast<const char*>(t.message + message_posted), forum_stamp_size);
  if (message_age_in_days(posted) > signal_age_limit_days) return;
  // Refusing a message already signaled keeps one row for each message in the signaled table, and
  // with it one reference to one signaller.
  if (t.message[message_signaled] || t.message[message_deleted]) return;
  // The stamp is taken once and copied into both rows, so the message and its signal row carry the
  // same time.
  std::string stamp = web_stamp_text();
  t.message[message_signaled] = 1;
  put_i64le(t.message + message_signaled_by, user);
  // This reference is balanced by the decrement in withdraw_signal, whether the signal is later
  // withdrawn or the message is deleted.
  change_web_user_references(+1, user);
  // No reason is read from the request; the field is cleared so that no old text remains with the
  // new signal.
  std::memset(t.message + message_signal_reason, 0, 2 * forum_name_units);
  std::memcpy(t.message + message_signal_time, stamp.data(), forum_stamp_size);
  update_message(t);
  uint8_t row[signaled_row_size] = {};
  // Domain, discussion and message number have to be stored just as delete_signal_row builds them,
  // or the signal could not be found again.
  put_u32le(row + signaled_domain, domain_id);
  put_u32le(row + signaled_discussion, t.discussion);
  put_u32le(row + signaled_message_nr, t.number);
  std::memcpy(row + signaled_dtf, stamp.data(), forum_stamp_size);
  put_u32le(row + signaled_topic, get_u32le(t.thread + discussion_topic));
  insert_row(server_tables[table_signaled], row, sizeof row);
  journal_message(handler, u"SIGNAL", domain_id, t);
}

void designal_message(uint32_t handler, uint32_t domain_id, const http_request& request) {
  message_target t;
  if (!read_message_target(domain_id, request, t)) return;
  // Deleting a message has already withdrawn its signal, so a deleted one has nothing left to
  // withdraw.
  if (!t.message[message_signaled] || t.message[message_deleted]) return;
  bool allowed = same_web_person(handler_state(handler).user_number,
                                 get_i64le(t.message + message_signaled_by)) ||
                 is_moderator(handler, domain_id, t.topic);
  if (!allowed) return;
  withdraw_signal(domain_id, t);
  update_message(t);
  journal_message(handler, u"DESIGNAL", domain_id, t);
}

void set_web_user_banned(uint32_t handler, uint32_t domain_id, const http_request& request,
                         uint8_t banned) {
  uint32_t target = post_unsigned(request, "user_id", number_capacity);
  if (target == 0) return;
  uint8_t row[web_user_row_size];
  // The parameter is 32 bits wide and is widened to the 64-bit user number, so only users up to
  // 4294967295 can be named here.
  if (!read_web_user(int64_t(target), row)) return;
  if (get_web_user_rank(handler, domain_id) < moderator_rank) return;
  // Users with an account are left alone whatever the rank of the moderator, for banning and
  // unbanning alike.
  if (row[web_user_has_account]) return;
  row[web_user_banned] = banned;
  update_row(server_tables[table_groupuser2], row, sizeof row, "user");
  // Both directions are journaled under the same word; the number after it tells a ban from its
  // removal.
  write_forum_journal(handler, u"BANN " + journal_number(banned) + u" USER " +
                                   get_utf16_field(row + web_user_display_name,
                                                   web_user_name_units));
}

}  // namespace tavrin
