// server/core/tables/layout_forum.h: the rows of the domains' forums: panels
// (TOPIC), discussions, messages, signals, message text pages (MSG_DATA),
// numbered picture links (FORUM_LINK) and picture pages (FORUM_IMAGE).
//
// Stamps are 14-character UTC texts "%04d%02d%02d%02d%02d%02d" without a
// zero; names and subjects are UTF-16, zero-filled. A web user number is
// an i64 naming a GROUPUSER2 row (0: nobody).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

// Four year digits and five two-digit groups make the 14 characters, and no terminator follows:
// last_post of a topic fills bytes 176 to 189 and view_level starts at 190, so a read that waits
// for a zero would run into the next field. With fixed width and the year first, comparing two
// stamps byte by byte also orders them in time. The field lists below repeat 14 as a literal and
// do not follow this constant.
constexpr uint32_t forum_stamp_size = 14;
// 80 units of two bytes give the 160 bytes of a topic name, a discussion subject and a signal
// reason. A text of the full 80 units leaves no zero at its end, so a reader has to stop at this
// count as well as at a zero unit.
constexpr uint32_t forum_name_units = 80;

// Each entry gives the constant's name, the byte offset, the size in bytes and the column's text
// name. Here every field starts where the one before it ends, for example 12 + 160 = 172 for
// message_count, so a changed size moves all later offsets and no longer matches rows already
// stored.
#define TAVRIN_TOPIC_FIELDS(FIELD)                                    \
  FIELD(topic_domain, 0, 4, "domain_id")                              \
  FIELD(topic_id, 4, 4, "topic_id")                                   \
  FIELD(topic_order, 8, 4, "order")                                   \
  FIELD(topic_name, 12, 160, "name") /* 80 units */                   \
  FIELD(topic_message_count, 172, 4, "message_count") /* u32 */       \
  FIELD(topic_last_post, 176, 14, "last_post") /* stamp */            \
  FIELD(topic_view_level, 190, 1, "view_level")                       \
  FIELD(topic_post_level, 191, 1, "post_level")
// The row size is stated by itself and is not the sum of the fields: the named ones end at 192,
// which leaves 240 of the 432 bytes without a name.
TAVRIN_ROW_LAYOUT(topic, table_topic, topic_row_size, 432, TAVRIN_TOPIC_FIELDS)

#define TAVRIN_DISCUSSION_FIELDS(FIELD)                                    \
  FIELD(discussion_domain, 0, 4, "domain_id")                              \
  FIELD(discussion_id, 4, 4, "discussion_id")                              \
  FIELD(discussion_topic, 8, 4, "topic_id")                                \
  FIELD(discussion_dtf, 12, 14, "dtf") /* stamp */                         \
  FIELD(discussion_subject, 26, 160, "subject") /* 80 units */             \
  FIELD(discussion_author, 186, 8, "author") /* i64 */                     \
  FIELD(discussion_last_message_nr, 194, 4, "last_message_nr") /* u32 */   \
  FIELD(discussion_closed, 198, 1, "closed")
TAVRIN_ROW_LAYOUT(discussion, table_discussion, discussion_row_size, 442, TAVRIN_DISCUSSION_FIELDS)

#define TAVRIN_MESSAGE_FIELDS(FIELD)                                       \
  FIELD(message_domain, 0, 4, "domain_id")                                 \
  FIELD(message_discussion, 4, 4, "discussion_id")                         \
  FIELD(message_nr, 8, 4, "message_nr")                                    \
  FIELD(message_topic, 12, 4, "topic_id")                                  \
  FIELD(message_author, 16, 8, "author") /* i64 */                         \
  FIELD(message_posted, 24, 14, "posted") /* stamp */                      \
  FIELD(message_text_id, 38, 8, "msg_id") /* u64 */                        \
  FIELD(message_signaled, 46, 1, "signaled")                               \
  FIELD(message_signaled_by, 47, 8, "signaled_by") /* i64 */               \
  FIELD(message_signal_reason, 55, 160, "signal_reason") /* 80 units */    \
  FIELD(message_signal_time, 215, 14, "signal_time") /* stamp */           \
  FIELD(message_deleted, 229, 1, "deleted")                                \
  FIELD(message_deleted_by, 230, 8, "deleted_by") /* i64 */                \
  FIELD(message_background_kind, 238, 4, "background_kind") /* u32 */      \
  FIELD(message_background_color, 242, 4, "background_color") /* u32 */    \
  FIELD(message_background_seq, 246, 8, "background_seq") /* u64 */
TAVRIN_ROW_LAYOUT(message, table_message, message_row_size, 488, TAVRIN_MESSAGE_FIELDS)

#define TAVRIN_SIGNALED_FIELDS(FIELD)                   \
  FIELD(signaled_domain, 0, 4, "domain_id")             \
  FIELD(signaled_discussion, 4, 4, "discussion_id")     \
  FIELD(signaled_message_nr, 8, 4, "message_nr")        \
  FIELD(signaled_dtf, 12, 14, "dtf") /* stamp */        \
  FIELD(signaled_topic, 26, 4, "topic_id")
TAVRIN_ROW_LAYOUT(signaled, table_signaled, signaled_row_size, 230, TAVRIN_SIGNALED_FIELDS)

#define TAVRIN_MSG_DATA_FIELDS(FIELD)                  \
  FIELD(msg_data_id, 0, 8, "msg_id") /* u64 */         \
  FIELD(msg_data_page, 8, 4, "page")                   \
  FIELD(msg_data_length, 12, 4, "length") /* u32 */    \
  FIELD(msg_data_bytes, 16, 484, "data")
TAVRIN_ROW_LAYOUT(msg_data, table_msg_data, msg_data_row_size, 500, TAVRIN_MSG_DATA_FIELDS)
constexpr uint32_t msg_data_page_bytes = 484;

// The typ byte decides which owner field has meaning: user for 0, topic_id for 2. The two have
// separate offsets and do not overlap. After the single typ byte the numbers fall on odd offsets
// (nr at 21, user at 41, topic_id at 49), so they must be copied out bytewise and not read through
// a cast pointer.
#define TAVRIN_FORUM_LINK_FIELDS(FIELD)                     \
  FIELD(forum_link_seq, 0, 8, "seq") /* u64 */              \
  FIELD(forum_link_typ, 8, 1, "typ")                        \
  FIELD(forum_link_link, 9, 12, "link")                     \
  FIELD(forum_link_nr, 21, 4, "nr")                         \
  FIELD(forum_link_sig, 25, 16, "sig")                      \
  FIELD(forum_link_user, 41, 8, "user") /* i64, typ 0 */    \
  FIELD(forum_link_topic, 49, 4, "topic_id") /* typ 2 */
// The named fields end at 53 of 117 bytes. The enum below has uint8_t as its base to match the
// one-byte typ field, where 255 still fits.
TAVRIN_ROW_LAYOUT(forum_link, table_forum_link, forum_link_row_size, 117, TAVRIN_FORUM_LINK_FIELDS)
// Kinds of link.
enum : uint8_t { forum_link_upload = 0, forum_link_message = 2, forum_link_keeper = 255 };

// Pages of one picture share sig and differ in page. At 32768 bytes a page, a picture of 40000
// bytes takes two rows, holding 32768 and 7232 bytes.
#define TAVRIN_FORUM_IMAGE_FIELDS(FIELD)                     \
  FIELD(forum_image_sig, 0, 16, "sig")                       \
  FIELD(forum_image_page, 16, 4, "page")                     \
  FIELD(forum_image_ref_count, 20, 4, "ref_count") /* u32 */ \
  FIELD(forum_image_size, 24, 4, "size") /* u32 */           \
  FIELD(forum_image_bytes, 28, 32768, "data")
// A head of 28 bytes plus 32768 data bytes fills the row exactly, with nothing spare. A different
// page size means changing the field size, this total and forum_image_page_bytes together.
TAVRIN_ROW_LAYOUT(forum_image, table_forum_image, forum_image_row_size, 32796,
                  TAVRIN_FORUM_IMAGE_FIELDS)
constexpr uint32_t forum_image_page_bytes = 32768;

}  // namespace tavrin
