/*
 * Connects job types and server hooks to the functions of the service modules; no job is handled
 * here. bind_services_rows fills the dispatch table, so that an incoming job of a listed type
 * reaches its handler, and bind_services_hooks fills the structure through which other code calls
 * the services. Both write into objects the caller passes in and take no lock, so they have to
 * finish before other threads read those objects. A new job type needs a row here as well as its
 * handler.
 */
#include "server/services/services_bindings.h"

#include "server/services/avatar_requests.h"
#include "server/services/ban_list.h"
#include "server/services/chat_relay.h"
#include "server/services/crash_report_store.h"
#include "server/services/domain_export.h"
#include "server/services/domain_requests.h"
#include "server/services/executable_distribution.h"
#include "server/services/home_servers.h"
#include "server/services/intertavrin_messages.h"
#include "server/services/intertavrin_queue.h"
#include "server/services/lag_report.h"
#include "server/services/listeners.h"
#include "server/services/log_fetch.h"
#include "server/services/login_handshake.h"
#include "server/services/money_history.h"
#include "server/services/remote_backup.h"
#include "server/services/server_links.h"
#include "server/services/traffic_decay.h"
#include "server/services/url_list.h"
#include "server/services/webcam_relay.h"
#include "server/services/website_pages.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_services_rows(dispatch_table& table) {
  // The replies of a polled server come on the connection its poll opened.
  table.bind_peer_check(dispatch_peer::server, is_polled_server_connection);
  // Both login job types share one handler, so a change to treat_request_client_login affects the
  // logins of the 32-bit version too.
  table.bind(REQUEST_TYPE_CLIENT_LOGIN, treat_request_client_login);
  table.bind(REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, treat_request_client_login);
  table.bind(REQUEST_TYPE_PUBLIC_KEY, treat_request_public_key);
  table.bind(REQUEST_TYPE_RESPONSE, treat_request_response);
  table.bind(REQUEST_TYPE_LEAVE_AREAS, treat_request_leave_areas);
  table.bind(REQUEST_TYPE_ENTER_DOMAIN, treat_request_enter_domain);
  table.bind(REQUEST_TYPE_LEAVE_DOMAIN, treat_request_leave_domain);
  // EVENT and REPLY types that this server receives get rows in the same table as the requests.
  table.bind(EVENT_TYPE_GET_CRASH_REPORT, store_crash_report);
  table.bind(REQUEST_TYPE_GET_CLIENT_EXECUTABLE, treat_request_get_client_executable);
  table.bind(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, treat_request_get_client_executable2);
  table.bind(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE, treat_request_put_client_executable);
  table.bind(REQUEST_TYPE_CHEATOUT, treat_request_cheatout);
  table.bind(REQUEST_TYPE_CANCEL_BLOCKING, treat_request_cancel_blocking);
  table.bind(REQUEST_TYPE_PUT_PHOTO2, treat_request_put_photo2);
  table.bind(REQUEST_TYPE_VOICE_VOLUME, treat_request_voice_volume);
  table.bind(REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME, treat_request_set_voice_broadcaster_volume);
  table.bind(REQUEST_TYPE_EVENT_TOUCH, treat_request_event_touch);
  table.bind(REQUEST_TYPE_EVENT_CLICK_AVATAR, treat_request_event_click_avatar);
  table.bind(REQUEST_TYPE_EVENT_COLLISION, treat_request_event_collision);
  table.bind(REQUEST_TYPE_MENU_SELECTED, treat_request_menu_selected);
  table.bind(REQUEST_TYPE_CONTROL_KEYS, treat_request_control_keys);
  table.bind(REQUEST_TYPE_CAMERA_FOCUS, treat_request_camera_focus);
  table.bind(REQUEST_TYPE_SEND_BAN_LIST, treat_request_send_ban_list);
  table.bind(REQUEST_TYPE_ASK_RELAY_IMAGE, treat_request_ask_relay_image);
  // The image exchange takes two rows, because the answer to the ask above comes back as a job of
  // its own type.
  table.bind(REPLY_TYPE_RELAY_IMAGE, treat_reply_relay_image);
  table.bind(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, treat_request_send_public_chat_line);
  table.bind(REQUEST_TYPE_GET_AREA_INFO, treat_request_get_area_info);
  table.bind(REQUEST_TYPE_GET_MY_DOMAINS, treat_request_get_my_domains);
  table.bind(REQUEST_TYPE_RENT_AREA, treat_request_rent_area);
  table.bind(REQUEST_TYPE_GET_DOMAIN_INFO, treat_request_get_domain_info);
  table.bind(REQUEST_TYPE_PUT_DOMAIN_INFO, treat_request_put_domain_info);
  table.bind(REQUEST_TYPE_CHANGE_MEMBER_RANK, treat_request_change_member_rank);
  table.bind(REQUEST_TYPE_ADD_MEMBER, treat_request_add_member);
  table.bind(REQUEST_TYPE_DELETE_MEMBER, treat_request_delete_member);
  table.bind(REQUEST_TYPE_PAY_RENT, treat_request_pay_rent);
  // The handler does not check the login itself: it counts on the row of this type to admit
  // logged-in sessions only.
  table.bind(REQUEST_TYPE_URL_LIST, treat_request_url_list);
  // The REQUEST and EVENT forms of one name are separate types with separate handlers, here and
  // for GET_WEBSITE_UPDATE below, so each function must stay with its own prefix.
  table.bind(REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, treat_request_obtain_export_domain_list);
  table.bind(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, treat_event_obtain_export_domain_list);
  table.bind(REQUEST_TYPE_INTERTAVRIN_MESSAGE, treat_request_intertavrin_message);
  // Asking and answering are both bound, so the same program can take either side of this
  // exchange.
  table.bind(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, treat_request_ask_changed_home_servers);
  table.bind(REPLY_TYPE_CHANGED_HOME_SERVERS, treat_reply_changed_home_servers);
  table.bind(REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, treat_request_get_website_page_info);
  table.bind(REQUEST_TYPE_PUT_WEBSITE_PAGE, treat_request_put_website_page);
  table.bind(REQUEST_TYPE_GET_WEBSITE_UPDATE, treat_request_get_website_update);
  table.bind(EVENT_TYPE_GET_WEBSITE_UPDATE, treat_event_get_website_update);
  table.bind(REQUEST_TYPE_GET_SERVER_BACKUP, treat_request_get_server_backup);
  table.bind(REQUEST_TYPE_GET_LOD_CHALLENGE, treat_request_get_lod_challenge);
  table.bind(REQUEST_TYPE_GET_LODS, treat_request_get_lods);
  table.bind(REQUEST_TYPE_MONEY_TRIM1, treat_request_money_trim1);
  table.bind(REQUEST_TYPE_MONEY_TRANS2, treat_request_money_trans2);
  table.bind(REQUEST_TYPE_MONEY_TRANS_ACK1, treat_request_money_trans_ack1);
  table.bind(REQUEST_TYPE_GET_LAG_INFO, treat_request_get_lag_info);
}

// Gives the poll_peer_servers hook one function for two steps: on each call the domain list polls
// run first and the keep-alive polls after them.
static void poll_peer_servers() {
  poll_peer_domain_lists();
  poll_peer_keep_alive();
}

void bind_services_hooks(server_hooks& hooks) {
  // The second macro argument names the hook and the third the function; most pairs are spelled
  // alike, but they need not be.
  TAVRIN_BIND_HOOK(hooks, expire_member_bans, expire_member_bans);
  TAVRIN_BIND_HOOK(hooks, relay_webcam_step, relay_webcam_step);
  TAVRIN_BIND_HOOK(hooks, send_event_get_backup, send_event_get_backup);
  // count_area_traffic opens no transaction of its own, so whoever runs this hook must already be
  // inside one.
  TAVRIN_BIND_HOOK(hooks, count_area_traffic, count_area_traffic);
  // Here the two names differ: the hook announce_app_departure runs queue_app_departure.
  TAVRIN_BIND_HOOK(hooks, announce_app_departure, queue_app_departure);
  TAVRIN_BIND_HOOK(hooks, send_queued_messages_and_timeouts, send_queued_messages_and_timeouts);
  TAVRIN_BIND_HOOK(hooks, poll_peer_servers, poll_peer_servers);
}

}  // namespace tavrin
