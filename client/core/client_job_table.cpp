/*
 * Decides for each received job whether it may run, and runs its handler. The rows are sorted once
 * by channel; a job is then looked up by channel and type, and its sender and size are compared
 * with the row before the handler sees it. The outcome goes back to the channel thread, which
 * drops the connection unless the job was handled. Channel 1 and channel 6 take paths of their own
 * and do not use these rows.
 */
#include "client/core/client_job_table.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "client/core/channel2_events.h"
#include "client/core/channel3_events.h"
#include "client/core/channel4_events.h"
#include "client/core/my_roles.h"
#include "client/core/backup_download.h"
#include "client/core/executable_exchange.h"
#include "client/core/lag_report.h"
#include "client/core/money_sync.h"
#include "client/core/server_list_exchange.h"
#include "client/core/client_login.h"
#include "client/core/cnet6_job_table.h"
#include "client/core/container_download_queue.h"
#include "client/core/not_handled_yet.h"
#include "client/core/own_moves.h"
#include "client/core/server_connection.h"
#include "client/core/voice_seam.h"
#include "client/core/media_hooks.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Handlers whose result the channel thread ignores.
template <client_job_handler handler>
int32_t result_ignored(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  handler(channel, session, job, size);
  return 0;
}

// Applied to each entry of the not-handled list. The trailing comma lets the rows follow one
// another inside the array, and the name argument is not used.
#define TAVRIN_NOT_HANDLED_ROW_OF(channel_value, type, size, name) \
  {channel_value, {type, size, not_handled_yet, job_sender::server}},

// A row together with its channel, so that one flat list can serve all channels.
struct channel_row {
  uint8_t channel;
  client_job_row row;
};

constexpr job_sender from_server = job_sender::server;

// A type is accepted only on the channels it is listed for. The size is that of the whole job with
// its 4-byte type, so a size of 4 means a job without data. With any_job_size the length is not
// compared, and the handler has to judge it from its size argument. Within a channel the first row
// of a type wins, so the not-handled rows at the end cannot hide a real handler.
const channel_row all_rows[] = {
    {0, {EVENT_TYPE_MY_AVATAR_MOVE_ACK, 8, treat_event_my_avatar_move_ack, from_server}},
    {0, {EVENT_TYPE_AVATAR_MOVED, any_job_size, result_ignored<treat_event_avatar_moved>, from_server}},
    {0, {EVENT_TYPE_MY_VEHICLE_MOVE_ACK, 8, treat_event_my_vehicle_move_ack, from_server}},
    {0, {EVENT_TYPE_VEHICLE_MOVED, any_job_size, treat_event_vehicle_moved, from_server}},
    {0, {EVENT_TYPE_FORCE_DISCONNECT_CLIENT, any_job_size, treat_event_force_disconnect_client, from_server}},
    {0, {EVENT_TYPE_PUSH_AVATAR, 33, result_ignored<treat_event_push_avatar>, from_server}},
    {0, {EVENT_TYPE_PUSH_VEHICLE, 28, result_ignored<treat_event_push_vehicle>, from_server}},
    {0, {EVENT_TYPE_VOICE_DATA, any_job_size, treat_event_voice_data_job, from_server}},
    {0, {EVENT_TYPE_VOICE_DATA_DETAIL, any_job_size, treat_event_voice_data_detail_job, from_server}},
    {2, {REPLY_TYPE_CLIENT_UPGRADE_NEEDED, 8, treat_reply_client_upgrade_needed, from_server}},
    {2, {REPLY_TYPE_LEGACY_SERVER_UPGRADE_NEEDED, 4, treat_reply_legacy_server_upgrade_needed, from_server}},
    {2, {REPLY_TYPE_SERVER_UPGRADE_NEEDED, 6, treat_reply_server_upgrade_needed, from_server}},
    {2, {REPLY_TYPE_PUBLIC_KEY_NEEDED, any_job_size, send_public_key, from_server}},
    {2, {REPLY_TYPE_CHALLENGE, 318, treat_reply_challenge, from_server}},
    {2, {REPLY_TYPE_PROCEED, 604, treat_reply_proceed, from_server}},
    {2, {EVENT_TYPE_GET_AREA_INFO, 93, treat_event_get_area_info, from_server}},
    {2, {EVENT_TYPE_GET_MY_DOMAINS, 4624, treat_event_get_my_domains, from_server}},
    {2, {EVENT_TYPE_RENT_AREA, 8, treat_event_rent_area, from_server}},
    {2, {EVENT_TYPE_START_STOP_ANIMATION, 23, treat_event_start_stop_animation, from_server}},
    {2, {EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION, 138, treat_event_start_stop_attachment_animation, from_server}},
    {2, {EVENT_TYPE_STOP_ALL_ANIMATIONS, 6, treat_event_stop_all_animations, from_server}},
    {2, {EVENT_TYPE_SIT, 34, treat_event_sit, from_server}},
    {2, {EVENT_TYPE_CONTROL_VEHICLE, 948, treat_event_control_vehicle, from_server}},
    {2, {EVENT_TYPE_SET_CAMERA_STABILITY, 8, treat_event_set_camera_stability, from_server}},
    {2, {EVENT_TYPE_UNSIT, 4, treat_event_unsit, from_server}},
    {2, {EVENT_TYPE_NEW_SKIN, 26, treat_event_new_skin, from_server}},
    {2, {EVENT_TYPE_NEW_SHAPE, 22, treat_event_new_shape, from_server}},
    {2, {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, 26, treat_event_new_animation_override, from_server}},
    {2, {EVENT_TYPE_NEW_ATTACHMENT, 26, treat_event_new_attachment, from_server}},
    {2, {EVENT_TYPE_ATTACHMENT_CHANGE, 93, treat_event_attachment_change, from_server}},
    {2, {EVENT_TYPE_BLOCKINGS, any_job_size, treat_event_blockings, from_server}},
    {2, {EVENT_TYPE_WEBCAM_AVAILABLE, 7, treat_event_webcam_available, from_server}},
    {2, {EVENT_TYPE_DISPLAY_MENU, any_job_size, treat_event_display_menu, from_server}},
    {7, {REPLY_TYPE_CONTAINERS_SLOW, any_job_size, treat_reply_containers_slow, from_server}},
    // Chat and the information replies.
    {3, {EVENT_TYPE_AVATAR_DISCONNECTED, 6, treat_event_avatar_disconnected, from_server}},
    {3, {EVENT_TYPE_RECEIVE_CHAT_LINE, any_job_size, treat_event_receive_chat_line, from_server}},
    {3, {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, any_job_size, treat_event_receive_chat_line_from_object, from_server}},
    {3, {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, any_job_size, treat_event_receive_chat_line_from_attachment, from_server}},
    {3, {EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, any_job_size, treat_event_receive_chat_flooding_complaint, from_server}},
    {3, {EVENT_TYPE_START_EARTHQUAKE, 12, treat_event_start_earthquake, from_server}},
    {4, {REPLY_TYPE_AVATAR_BASIC_INFO, 127, treat_reply_avatar_basic_info, from_server}},
    {4, {REPLY_TYPE_USER_BASIC_INFO, 124, treat_reply_user_basic_info, from_server}},
    {4, {EVENT_TYPE_GET_MEMBERS, any_job_size, treat_event_get_members, from_server}},
    {4, {EVENT_TYPE_GET_AREAS, any_job_size, treat_event_get_areas, from_server}},
    {4, {EVENT_TYPE_GET_NEARBY_MEMBERS, any_job_size, treat_event_get_nearby_members, from_server}},
    {4, {EVENT_TYPE_SEARCH_DOMAINS, any_job_size, treat_event_search_domains, from_server}},
    {4, {EVENT_TYPE_GET_DOMAINS_SHORT_INFO, any_job_size, treat_event_get_domains_short_info, from_server}},
    {4, {EVENT_TYPE_GET_DOMAIN_INFORMATION, 396, treat_event_get_domain_information, from_server}},
    {4, {EVENT_TYPE_EXTERN_ACTION, 278, treat_event_extern_action, from_server}},
    {4, {EVENT_TYPE_TELEPORT_TO_TAVRIN, 260, treat_event_teleport_to_tavrin, from_server}},
    {4, {EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12, treat_event_add_experience_to_profile, from_server}},
    {4, {EVENT_TYPE_GET_DISPLAY_PROFILE, 707, treat_event_get_display_profile, from_server}},
    {4, {REPLY_TYPE_GET_PHOTO, any_job_size, treat_reply_get_photo, from_server}},
    {4, {EVENT_TYPE_SENDME_PHOTO, 20, treat_event_sendme_photo, from_server}},
    {4, {EVENT_TYPE_GET_MY_ROLES, any_job_size, treat_event_get_my_roles, from_server}},
    {4, {EVENT_TYPE_TELEPORT, 18, treat_event_teleport, from_server}},
    {4, {EVENT_TYPE_GET_FREE_AREA_LIST, any_job_size, treat_event_get_free_area_list, from_server}},
    {4, {EVENT_TYPE_WALLPAPER_CHANGED, 24, treat_event_wallpaper_changed, from_server}},
    // Webcam sessions (the frame request and reply come from other clients).
    {4, {EVENT_TYPE_VIEW_WEBCAM, 26, treat_event_view_webcam_job, from_server}},
    {7, {REQUEST_TYPE_WEBCAM_IMAGE, 19, treat_request_webcam_image_job, from_server}},
    {7, {REPLY_TYPE_WEBCAM_IMAGE, any_job_size, treat_reply_webcam_image_job, from_server}},
    {7, {REPLY_TYPE_ASK_RELAY_IMAGE, any_job_size, treat_reply_ask_relay_image_job, from_server}},
    {7, {REQUEST_TYPE_RELAY_IMAGE, 4, treat_request_relay_image_job, from_server}},
    // Media streams on surfaces.
    {4, {EVENT_TYPE_MEDIA_PLAY, 2056, treat_event_media_play_job, from_server}},
    {4, {EVENT_TYPE_MEDIA_ACTION, 17, treat_event_media_action_job, from_server}},
    // Transfers.
    {7, {REPLY_TYPE_GET_CLIENT_EXECUTABLE2, 1048584, treat_reply_get_client_executable2, from_server}},
    {7, {REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 8, treat_reply_put_client_executable, from_server}},
    {7, {EVENT_TYPE_URL_LIST, any_job_size, treat_event_url_list, from_server}},
    {7, {EVENT_TYPE_GET_SERVER_BACKUP_DATA, any_job_size, treat_event_get_server_backup_data, from_server}},
    {7, {EVENT_TYPE_MONEY_TRIM2, any_job_size, treat_event_money_trim2, from_server}},
    {7, {EVENT_TYPE_MONEY_TRANS_ACK2, 4, treat_event_money_trans_ack2, from_server}},
    {7, {EVENT_TYPE_MONEY_TRANS1, any_job_size, treat_event_money_trans1, from_server}},
    {7, {EVENT_TYPE_GET_LAG_INFO, any_job_size, treat_event_get_lag_info, from_server}},
    TAVRIN_CLIENT_NOT_HANDLED_ROWS(TAVRIN_NOT_HANDLED_ROW_OF)
};

struct channel_tables {
  // Indexed by the row's channel without a check, so each channel in the list must be below 8.
  std::vector<client_job_row> rows[8];
  channel_tables() {
    for (const channel_row& r : all_rows) {
      client_job_row row = r.row;
      // The two webcam image types also come from other clients. Their rows above say from_server,
      // but this line has the last word, so a change of sender there would have no effect for
      // them.
      if (row.type == REQUEST_TYPE_WEBCAM_IMAGE || row.type == REPLY_TYPE_WEBCAM_IMAGE) row.sender = job_sender::anyone;
      rows[r.channel].push_back(row);
    }
  }
};

const channel_tables& tables() {
  // Built on the first call; the language makes that happen once even if several channel threads
  // arrive together. Afterwards the tables are only read, so lookups need no lock and pointers to
  // rows stay valid while the channels run.
  static const channel_tables built;
  return built;
}

std::mutex traced_mutex;
// Types already reported, shared by all channels: a type traced on channel 2 is not traced again
// on channel 7.
std::set<uint32_t> traced_types;  // guarded by traced_mutex

// The server's own session may send everything. On channel 7 a further session also counts as the
// server when its address and port equal the server's; for example, such a session may send a URL
// list there, but the same connection is refused on channel 4.
bool sender_allowed(uint8_t channel, uint32_t session, job_sender sender) {
  if (sender == job_sender::anyone || is_server_session(session)) return true;
  // Without a server session there is nothing to compare with, so the job is refused before any
  // address is fetched.
  if (channel != 7 || server_session.load() < 0) return false;
  net_address address{};
  uint16_t port = 0;
  client_io().get_connection_address(connection_number{session}, address, port);
  server_place server = get_server_address();
  return address == server.address && port == server.port;
}

// Only traces and gives the outcome; the disconnect that the text announces is done by the channel
// loop. A job too short to hold a type shows up as type 0.
client_job_outcome illegal_job(uint8_t channel, uint32_t session, uint32_t type) {
  write_trace("channel=%u  session=%d : received illegal job type %u - disconnect\n", uint32_t(channel),
              int32_t(session), type);
  return client_job_outcome::illegal;
}

}  // namespace

// Reads four bytes without looking at the size; that holds because dispatch finds a row only for a
// job with a nonzero type, which needs at least 4 bytes. The result 0 keeps the connection, so a
// known type without a handler does no more than leave a trace.
int32_t not_handled_yet(uint8_t channel, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t type = get_u32le(job);
  {
    std::lock_guard<std::mutex> hold(traced_mutex);
    // The insert is both test and mark: it fails for a type already in the set, so a frequent job
    // cannot flood the trace. The lock ends before the slower lookup and writing.
    if (!traced_types.insert(type).second) return 0;
  }
  const job_type_row* row = find_job_type(type);
  write_trace("info: channel=%u : job type %u (%s) not handled yet\n", uint32_t(channel), type,
              row ? std::string(row->name) : std::string("?"));
  return 0;
}

std::span<const client_job_row> client_job_table(uint8_t channel) {
  // An unknown channel gets an empty table, so each of its jobs ends as illegal instead of reading
  // past the array.
  if (channel >= 8) return {};
  return tables().rows[channel];
}

const client_job_row* find_client_job_row(uint8_t channel, uint32_t type) {
  for (const client_job_row& row : client_job_table(channel))
    if (row.type == type) return &row;
  return nullptr;
}

// The type is the first four bytes, low byte first: 2C 01 00 00 gives 300. A shorter job gives 0,
// which dispatch treats as having no type.
uint32_t received_job_type(const std::vector<uint8_t>& job) {
  return job.size() >= 4 ? get_u32le(job.data()) : 0;
}

// The checks run in the order type, sender, size, and the first that fails ends the job, so a
// handler with a fixed size in its row can read that many bytes.
client_job_outcome dispatch_client_job(uint8_t channel, uint32_t session, const std::vector<uint8_t>& job) {
  // Accepted without looking at the content, so not even an empty job drops the connection.
  if (channel == 1) return client_job_outcome::handled;
  if (channel == 6) {
    if (run_cnet6_job(session, job.data(), uint32_t(job.size()), false) >= 0) return client_job_outcome::handled;
    // A negative result alone does not tell a refused job from a failed handler. A known type from
    // the server's session counts as failed, all else as illegal; the channel loop drops the
    // connection for both.
    return received_job_type(job) != 0 && find_cnet6_row(received_job_type(job)) && is_server_session(session)
               ? client_job_outcome::failed
               : client_job_outcome::illegal;
  }
  uint32_t type = received_job_type(job);
  const client_job_row* row = type == 0 ? nullptr : find_client_job_row(channel, type);
  // A forbidden sender is traced just like an unknown type.
  if (!row || !sender_allowed(channel, session, row->sender)) return illegal_job(channel, session, type);
  // Longer jobs are refused as well as shorter ones: a type listed with 34 bytes fails with 33 and
  // with 35.
  if (row->size != any_job_size && job.size() != row->size) {
    write_trace("channel=%u  session=%d : received job type %u of %u bytes, not %u - disconnect\n",
                uint32_t(channel), int32_t(session), type, uint32_t(job.size()), row->size);
    return client_job_outcome::illegal;
  }
  // Only negative results fail; 0 and positive values count as handled.
  if (row->handler(channel, session, job.data(), uint32_t(job.size())) < 0) return client_job_outcome::failed;
  return client_job_outcome::handled;
}

}  // namespace tavrin
